# The setups: <Exe>-Setup-<version>.exe per role, in build/windows/installers/, built by the
# target `installers` (part of the default build when makensis is there).
#
# Signing is a build setting: VELLAMORIA_SIGN_PKCS12 names the certificate file; its password
# comes from the environment variable named by VELLAMORIA_SIGN_PASSWORD_ENV at build time.

set(VELLAMORIA_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 certificate that signs the executables and setups (empty: nothing is signed)")
set(VELLAMORIA_SIGN_PASSWORD_ENV "VELLAMORIA_SIGN_PASSWORD" CACHE STRING
    "Environment variable holding the certificate's password while building")
set(VELLAMORIA_SIGN_TIMESTAMP "" CACHE STRING
    "RFC 3161 timestamp server used while signing (empty: no timestamp)")

set(VELLAMORIA_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(VELLAMORIA_MAKENSIS makensis)

if(VELLAMORIA_SIGN_PKCS12)
  find_program(VELLAMORIA_OSSLSIGNCODE osslsigncode)
  if(NOT VELLAMORIA_OSSLSIGNCODE)
    message(FATAL_ERROR "VELLAMORIA_SIGN_PKCS12 is set, but osslsigncode is missing (tools/setup installs it)")
  endif()
  set(sign_args --pkcs12 ${VELLAMORIA_SIGN_PKCS12} --password-env ${VELLAMORIA_SIGN_PASSWORD_ENV})
  set(stamp "no timestamp")
  if(VELLAMORIA_SIGN_TIMESTAMP)
    list(APPEND sign_args --timestamp ${VELLAMORIA_SIGN_TIMESTAMP})
    set(stamp "timestamp from ${VELLAMORIA_SIGN_TIMESTAMP}")
  endif()
  message(STATUS "Signing: executables and setups with ${VELLAMORIA_SIGN_PKCS12} (SHA-256, ${stamp}; "
                 "password from \$${VELLAMORIA_SIGN_PASSWORD_ENV})")
else()
  message(STATUS "Signing: off, no certificate (VELLAMORIA_SIGN_PKCS12) - nothing is signed")
  set(sign_args "")
endif()

# One setup for one role from the given executable (a test build may bring its own), named
# as the role table names the role.
function(vellamoria_setup_command out role exe version)
  vellamoria_numeric_version(numbers "${version}")
  list(JOIN numbers "." numeric)
  vellamoria_role(name ${role} windows)
  vellamoria_role(folder ${role} folder)
  vellamoria_role(description ${role} description)
  vellamoria_role_app_id(app_id ${role})
  set(${out} ${VELLAMORIA_PYTHON} ${VELLAMORIA_PACKAGING_DIR}/make-setup
      --name=${name} --folder=${folder} --app-id=${app_id} "--description=${description}"
      --version=${version} --numeric-version=${numeric}
      "--runtime-product=${VELLAMORIA_WEBVIEW2_PRODUCT}" --runtime-oldest=${VELLAMORIA_WEBVIEW2_OLDEST}
      --exe ${exe} --icons ${VELLAMORIA_RESOURCES_DIR}/icons --makensis ${VELLAMORIA_MAKENSIS}
      PARENT_SCOPE)
endfunction()

set(setups "")
foreach(role IN LISTS VELLAMORIA_ROLES)
  vellamoria_role_executable(exe ${role})
  set(setup ${CMAKE_BINARY_DIR}/installers/${exe}-Setup-${VELLAMORIA_VERSION}.exe)
  vellamoria_setup_command(command ${role} $<TARGET_FILE:${exe}> "${VELLAMORIA_VERSION}")
  set(loader_args "")
  if(VELLAMORIA_WEBVIEW2_LOADER)
    set(loader_args --loader ${VELLAMORIA_WEBVIEW2_LOADER})
  endif()
  vellamoria_role_check_executable(check ${role})
  vellamoria_placeholder_warning_command(warn)
  add_custom_command(OUTPUT ${setup}
    COMMAND ${warn}
    COMMAND ${command} ${loader_args} ${sign_args} --check $<TARGET_FILE:${check}> --out ${setup}
    DEPENDS ${exe} ${check} ${VELLAMORIA_PACKAGING_DIR}/setup.nsi ${VELLAMORIA_PACKAGING_DIR}/make-setup
            ${VELLAMORIA_PACKAGING_DIR}/sign ${VELLAMORIA_RESOURCES_DIR}/icons/icon-256.png
            ${VELLAMORIA_WEBVIEW2_LOADER}
    COMMENT "Setup ${exe}-Setup-${VELLAMORIA_VERSION}.exe"
    VERBATIM)
  list(APPEND setups ${setup})
endforeach()

if(VELLAMORIA_MAKENSIS)
  add_custom_target(installers ALL DEPENDS ${setups})
else()
  message(STATUS "makensis not found: the target 'installers' only says so (tools/setup installs NSIS)")
  add_custom_target(installers COMMAND ${CMAKE_COMMAND} -E echo "makensis is missing: run tools/setup" COMMAND false)
endif()

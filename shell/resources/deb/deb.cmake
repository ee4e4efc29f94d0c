# The Debian package of the Linux port: make-deb.py beside this file packs executables that
# are already built, with their menu entries, manual pages, the icons and the copyright file.

set(VELLAMORIA_DEB_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VELLAMORIA_DEB_MAINTAINER "Vellamoria <vellamoria@vellamoria.example>"
    CACHE STRING "Maintainer field of the Debian package (Name <address>)")

# vellamoria_deb(<target> <folder> <out variable> [ALL] <role> <executable target> ...)
# Adds <target>, which writes vellamoria_<version>_<arch>.deb into <folder> holding the given
# executables as /usr/bin/vellamoria-<role>; the package's path goes into <out variable>.
# Does nothing where dpkg is missing (not a Debian system).
function(vellamoria_deb target folder out)
  set(pairs ${ARGN})
  set(all "")
  if(pairs AND "${pairs}" MATCHES "^ALL(;|$)")
    list(POP_FRONT pairs)
    set(all ALL)
  endif()
  find_program(VELLAMORIA_DPKG dpkg)
  if(NOT VELLAMORIA_DPKG)
    message(STATUS "No dpkg here: no '${target}' target")
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(script ${VELLAMORIA_DEB_DIR}/make-deb.py)
  execute_process(COMMAND ${VELLAMORIA_DPKG} --print-architecture
                  OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} --debian-version ${VELLAMORIA_VERSION}
                  OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(deb ${folder}/vellamoria_${version}_${arch}.deb)

  set(role_args "")
  set(executables "")
  while(pairs)
    list(POP_FRONT pairs role exe)
    if(NOT DEFINED VELLAMORIA_DESCRIPTION_${role})
      message(FATAL_ERROR "No description for the role '${role}' (shell/resources/resources.cmake)")
    endif()
    list(APPEND role_args --role ${role} $<TARGET_FILE:${exe}> "${VELLAMORIA_DESCRIPTION_${role}}")
    list(APPEND executables ${exe})
    # The shipped program brings its workstation check along.
    vellamoria_role_executable(shipped ${role})
    vellamoria_role_check_executable(check ${role})
    if(exe STREQUAL shipped AND TARGET ${check})
      list(APPEND role_args --check ${role} $<TARGET_FILE:${check}>)
      list(APPEND executables ${check})
    endif()
  endwhile()

  file(GLOB icons CONFIGURE_DEPENDS ${VELLAMORIA_RESOURCES_DIR}/icons/icon-*.png)
  file(GLOB templates CONFIGURE_DEPENDS ${VELLAMORIA_DEB_DIR}/*.in ${VELLAMORIA_DEB_DIR}/copyright)
  vellamoria_placeholder_warning_command(warn)
  add_custom_command(
    OUTPUT ${deb}
    COMMAND ${warn}
    COMMAND ${Python3_EXECUTABLE} ${script} --out ${folder} --version ${VELLAMORIA_VERSION}
            --maintainer ${VELLAMORIA_DEB_MAINTAINER} --icons ${VELLAMORIA_RESOURCES_DIR}/icons
            ${role_args}
    DEPENDS ${executables} ${script} ${icons} ${templates}
    COMMENT "Packing ${deb}"
    VERBATIM)
  add_custom_target(${target} ${all} DEPENDS ${deb})
  set(${out} ${deb} PARENT_SCOPE)
endfunction()

# The Debian package of the Linux port. Each package is an install component: install() rules
# put the programs, menu entries, manual pages, icons, copyright and changelog under /usr, and
# CPack's DEB generator makes the package of them (stripping, md5sums, sizes, modes, owners,
# dependencies through dpkg-shlibdeps). `cmake --install <build>` installs what the shipped
# package holds.

set(VELLAMORIA_DEB_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VELLAMORIA_DEB_MAINTAINER "Vellamoria <vellamoria@vellamoria.example>"
    CACHE STRING "Maintainer field of the Debian package (Name <address>)")

# Every folder an install makes is 0755, whatever the umask of whoever builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Text for a manual page line: backslashes, hyphens, the en dash and quotes as roff writes them.
function(_vellamoria_roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REPLACE "–" "\\(en" text "${text}")
  string(REPLACE "\"" "\\(dq" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Each of these ends up on one line of a control file, menu entry or changelog.
function(_vellamoria_one_line what text)
  if(text MATCHES "[\n\r\t]")
    message(FATAL_ERROR "${what} holds a line break or tab: '${text}'")
  endif()
endfunction()

# A build step that writes <file>.gz: maximum compression, no name or time in the header, as
# Debian's tools write them.
function(_vellamoria_gzip file)
  add_custom_command(OUTPUT ${file}.gz
                     COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$1.gz\"" gzip ${file}
                     DEPENDS ${file}
                     VERBATIM)
endfunction()

# A stripped install also loses the compiler's comment, as Debian's own stripping does.
function(_vellamoria_drop_comment program component)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()" ${component})
endfunction()

# <template> filled with the variables of the caller's scope (@NAME@), into <out>; gzipped
# (maximum compression, no name or time in the header, as Debian's tools write them) by a
# build step into <out>.gz, whose path goes into <gz variable>.
function(_vellamoria_page template out gz_out)
  configure_file(${VELLAMORIA_DEB_DIR}/${template} ${out} @ONLY)
  _vellamoria_gzip(${out})
  set(${gz_out} ${out}.gz PARENT_SCOPE)
endfunction()

# vellamoria_deb(<target> <folder> <out variable> [ALL] <role> <executable target> ...)
# Adds <target>, which writes vellamoria_<version>_<arch>.deb into <folder> holding the given
# executables as /usr/bin/<the role's Linux program> (shell/profile/roles.tsv); the package's
# path goes into <out variable>. The install component <target> holds the package's files;
# only the component `deb` (the shipped package) is part of a plain `cmake --install`. Does
# nothing where dpkg is missing.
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
  execute_process(COMMAND ${VELLAMORIA_DPKG} --print-architecture
                  OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${VELLAMORIA_PYTHON} ${VELLAMORIA_DEB_DIR}/debian-version.py
                          ${VELLAMORIA_VERSION}
                  OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(deb ${folder}/vellamoria_${version}_${arch}.deb)
  _vellamoria_one_line("The version" "${VELLAMORIA_VERSION}")
  _vellamoria_one_line("The maintainer" "${VELLAMORIA_DEB_MAINTAINER}")

  set(component COMPONENT ${target})
  if(NOT target STREQUAL "deb")
    list(APPEND component EXCLUDE_FROM_ALL)
  endif()
  set(files ${CMAKE_CURRENT_BINARY_DIR}/${target}-files)
  set(generated "")
  set(executables "")
  set(programs "")
  while(pairs)
    list(POP_FRONT pairs role exe)
    # Program, menu name and folder as the role table has them.
    vellamoria_role(ID ${role} linux)
    vellamoria_role(NAME ${role} description)
    vellamoria_role(FOLDER ${role} folder)
    _vellamoria_one_line("The description of '${role}'" "${NAME}")
    # Installed under the name the menu entry runs, whatever the target is called.
    set_target_properties(${exe} PROPERTIES OUTPUT_NAME ${ID})
    install(TARGETS ${exe} RUNTIME DESTINATION bin ${component})
    _vellamoria_drop_comment(${ID} "${component}")
    list(APPEND executables ${exe})
    string(APPEND programs "\n  ${ID}: ${NAME}")

    configure_file(${VELLAMORIA_DEB_DIR}/vellamoria.desktop.in ${files}/${ID}.desktop @ONLY)
    install(FILES ${files}/${ID}.desktop DESTINATION share/applications ${component})
    string(TOUPPER ${ID} upper)
    _vellamoria_roff(UPPER_ID ${upper})
    _vellamoria_roff(ROFF_ID ${ID})
    _vellamoria_roff(ROFF_NAME "${NAME}")
    _vellamoria_roff(VERSION "${VELLAMORIA_VERSION}")
    set(ROLE ${role})
    _vellamoria_page(vellamoria.1.in ${files}/${ID}.1 page)
    install(FILES ${page} DESTINATION share/man/man1 ${component})
    list(APPEND generated ${page})

    # The shipped program brings its workstation check along.
    vellamoria_role_executable(shipped ${role})
    vellamoria_role_check_executable(check ${role})
    if(exe STREQUAL shipped AND TARGET ${check})
      install(TARGETS ${check} RUNTIME DESTINATION bin ${component})
      _vellamoria_drop_comment(${check} "${component}")
      list(APPEND executables ${check})
      string(APPEND programs "\n  ${check}: workstation check of ${ID}")
      _vellamoria_roff(UPPER_ID ${upper}-CHECK)
      _vellamoria_roff(ROFF_ID ${check})
      _vellamoria_roff(ROFF_SHELL ${ID})
      _vellamoria_page(vellamoria-check.1.in ${files}/${check}.1 page)
      install(FILES ${page} DESTINATION share/man/man1 ${component})
      list(APPEND generated ${page})
    endif()
  endwhile()

  # The icons once for all roles, by the size each image holds.
  file(GLOB icons CONFIGURE_DEPENDS ${VELLAMORIA_RESOURCES_DIR}/icons/icon-*.png)
  if(NOT icons)
    message(FATAL_ERROR "No icon-<size>.png in ${VELLAMORIA_RESOURCES_DIR}/icons")
  endif()
  foreach(icon IN LISTS icons)
    get_filename_component(name ${icon} NAME)
    string(REGEX REPLACE "^icon-([0-9]+)\\.png$" "\\1" size ${name})
    file(READ ${icon} head OFFSET 0 LIMIT 24 HEX)
    string(SUBSTRING "${head}" 32 8 w)
    string(SUBSTRING "${head}" 40 8 h)
    math(EXPR w "0x${w}")
    math(EXPR h "0x${h}")
    if(NOT head MATCHES "^89504e470d0a1a0a" OR NOT w EQUAL size OR NOT h EQUAL size)
      message(FATAL_ERROR "${icon} is not a ${size} x ${size} PNG image")
    endif()
    install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps
            RENAME vellamoria.png ${component})
  endforeach()

  set(doc share/doc/vellamoria)
  string(TIMESTAMP YEAR "%Y" UTC)
  configure_file(${VELLAMORIA_DEB_DIR}/copyright ${files}/copyright @ONLY)
  install(FILES ${files}/copyright DESTINATION ${doc} ${component})
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${files}/changelog
       "vellamoria (${version}) unstable; urgency=medium\n\n"
       "  * Vellamoria ${VELLAMORIA_VERSION}.\n\n"
       " -- ${VELLAMORIA_DEB_MAINTAINER}  ${date}\n")
  _vellamoria_gzip(${files}/changelog)
  install(FILES ${files}/changelog.gz DESTINATION ${doc} ${component})
  list(APPEND generated ${files}/changelog.gz)

  # Lines of two leading spaces are shown as they stand: one program per line.
  set(config ${CMAKE_CURRENT_BINARY_DIR}/CPackConfig-${target}.cmake)
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${target}-stage)
  file(WRITE ${config} "\
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALLED_DIRECTORIES \"${stage};/\")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_NAME vellamoria)
set(CPACK_PACKAGE_VERSION \"${version}\")
set(CPACK_PACKAGE_DIRECTORY \"${folder}\")
set(CPACK_PACKAGE_FILE_NAME \"vellamoria_${version}_${arch}\")
set(CPACK_DEBIAN_FILE_NAME \"vellamoria_${version}_${arch}.deb\")
set(CPACK_DEBIAN_PACKAGE_NAME vellamoria)
set(CPACK_DEBIAN_PACKAGE_VERSION \"${version}\")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER \"${VELLAMORIA_DEB_MAINTAINER}\")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"desktop program of the Vellamoria ordering system\")
set(CPACK_PACKAGE_DESCRIPTION \"One window with an embedded browser (WebKitGTK) that finds the
restaurant's Vellamoria server and shows its web application for
the program's role.

Programs:${programs}\n\")
")

  vellamoria_placeholder_warning_command(warn)
  add_custom_command(
    OUTPUT ${deb}
    COMMAND ${warn}
    # The component installed as `cmake --install` does, stripped, then packed by CPack.
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component ${target}
            --prefix ${stage}/usr --strip
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${config}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder}/_CPack_Packages
    DEPENDS ${executables} ${generated} ${icons} ${config}
    COMMENT "Packing ${deb}"
    VERBATIM)
  add_custom_target(${target} ${all} DEPENDS ${deb})
  set(${out} ${deb} PARENT_SCOPE)
endfunction()

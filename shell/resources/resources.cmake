# Windows resources (manifest, version record, icon) for one role's executable.
#
# Each role gets its own .rc and manifest, generated at configure time from the templates
# beside this file. The icon group directory is written as raw data from the PNGs' own
# sizes, so a redrawn icon only needs a rebuild (the PNGs are configure dependencies).

set(VELLAMORIA_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

# Icon ID order is largest first; the group lists them in the same order.
set(VELLAMORIA_ICON_SIZES 256 128 64 48 32 24 16)

# "1.0.0" -> "1;0;0;0": four 16-bit numbers as the version record and manifest need them.
# Missing parts are 0, parts past the fourth are dropped, and a part that is not a plain
# number of at most 65535 becomes 0 rather than wrapping around.
function(vellamoria_numeric_version out text)
  set(rest "${text}")
  set(more TRUE)
  set(numbers "")
  foreach(i RANGE 3)
    set(part "")
    if(more)
      string(FIND "${rest}" "." dot)
      if(dot EQUAL -1)
        set(part "${rest}")
        set(more FALSE)
      else()
        string(SUBSTRING "${rest}" 0 ${dot} part)
        math(EXPR next "${dot} + 1")
        string(SUBSTRING "${rest}" ${next} -1 rest)
      endif()
    endif()
    set(n 0)
    if(part MATCHES "^0*([0-9]+)$")
      string(LENGTH "${CMAKE_MATCH_1}" digits)
      if(digits LESS_EQUAL 5 AND CMAKE_MATCH_1 LESS_EQUAL 65535)
        math(EXPR n "${CMAKE_MATCH_1}")
      endif()
    endif()
    list(APPEND numbers ${n})
  endforeach()
  set(${out} "${numbers}" PARENT_SCOPE)
endfunction()

function(vellamoria_rc_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(vellamoria_xml_text out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(vellamoria_resources target role)
  if(NOT WIN32)
    return()
  endif()
  # What Windows shows as the file's description: the role table's.
  vellamoria_role(description ${role} description)
  vellamoria_role_executable(RES_EXE ${role})

  vellamoria_numeric_version(numbers "${VELLAMORIA_VERSION}")
  list(JOIN numbers "," RES_NUMERIC_COMMAS)
  list(JOIN numbers "." RES_NUMERIC_DOTTED)
  vellamoria_rc_string(RES_VERSION_RC "${VELLAMORIA_VERSION}")
  vellamoria_rc_string(RES_DESCRIPTION_RC "${description}")
  vellamoria_xml_text(RES_DESCRIPTION_XML "${description}")

  set(RES_ICONS "")
  set(RES_GROUP_ENTRIES "")
  set(pngs "")
  set(id 0)
  foreach(size IN LISTS VELLAMORIA_ICON_SIZES)
    math(EXPR id "${id} + 1")
    set(png ${VELLAMORIA_RESOURCES_DIR}/icons/icon-${size}.png)
    list(APPEND pngs ${png})
    # The group states each image's size; check it against the PNG header, which holds
    # width and height as big-endian 32-bit numbers at byte 16.
    file(READ ${png} ihdr OFFSET 16 LIMIT 8 HEX)
    math(EXPR expected "${size}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" expected "${expected}")
    string(LENGTH "${expected}" digits)
    math(EXPR pad "8 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    if(NOT ihdr STREQUAL "${zeros}${expected}${zeros}${expected}")
      message(FATAL_ERROR "${png} is not ${size} x ${size} pixels (tools/make-icons draws it)")
    endif()
    file(SIZE ${png} bytes)
    math(EXPR dim "${size} % 256")  # 256 is written as 0
    math(EXPR wh "${dim} | (${dim} << 8)")
    string(APPEND RES_ICONS "LANGUAGE 0, 0\n${id} 3 \"${png}\"\n")
    # width|height, colours|reserved, planes, bit count, byte size (DWORD), ID
    string(APPEND RES_GROUP_ENTRIES "  , ${wh}, 0, 0, 32, ${bytes}L, ${id}\n")
  endforeach()
  list(LENGTH VELLAMORIA_ICON_SIZES RES_ICON_COUNT)

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/resources/${role})
  set(RES_MANIFEST ${dir}/${RES_EXE}.manifest)
  configure_file(${VELLAMORIA_RESOURCES_DIR}/app.manifest.in ${RES_MANIFEST} @ONLY NEWLINE_STYLE LF)
  configure_file(${VELLAMORIA_RESOURCES_DIR}/resources.rc.in ${dir}/resources.rc @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pngs})
  set_source_files_properties(${dir}/resources.rc PROPERTIES OBJECT_DEPENDS "${pngs};${RES_MANIFEST}")

  # An object library of its own keeps the target's compile definitions (quoted server
  # lists among them) away from windres, which hands them to the preprocessor through a
  # shell.
  add_library(${target}_resources OBJECT ${dir}/resources.rc)
  target_link_libraries(${target} PRIVATE ${target}_resources)
endfunction()

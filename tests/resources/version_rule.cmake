# How VELLAMORIA_VERSION becomes the four numbers of the version record and manifest.
#   cmake -P version_rule.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../shell/resources/resources.cmake)

set(cases
  "1.0.0=1.0.0.0"
  "2=2.0.0.0"
  "=0.0.0.0"
  "1.2.3.4=1.2.3.4"
  "1.2.3.4.5=1.2.3.4"
  "1.0.0-beta=1.0.0.0"
  "1.x.3=1.0.3.0"
  "1..3=1.0.3.0"
  "007.10=7.10.0.0"
  "0.0=0.0.0.0"
  "65535.65536.0000065535=65535.0.65535.0"
  " 1.2=0.2.0.0"
  "-1.2=0.2.0.0"
  "2026.12.17.1=2026.12.17.1")

set(bad 0)
foreach(c IN LISTS cases)
  string(FIND "${c}" "=" eq REVERSE)
  string(SUBSTRING "${c}" 0 ${eq} text)
  math(EXPR at "${eq} + 1")
  string(SUBSTRING "${c}" ${at} -1 want)
  vellamoria_numeric_version(numbers "${text}")
  list(JOIN numbers "." got)
  if(NOT got STREQUAL want)
    message(SEND_ERROR "version '${text}': expected ${want}, got ${got}")
    set(bad 1)
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "version rule broken")
endif()
message(STATUS "all version cases hold")

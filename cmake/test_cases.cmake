# The cases of a Python test program come from the program itself: it answers `--list` with
# its case names, one a line, from the same table it dispatches on. An area registers one test
# per listed name, so a case added to a program is registered without editing CMake, and a
# test naming a case the program does not have cannot be written.

# <var> = the cases `<script> --list` prints. An edit of the script configures again.
function(vellamoria_test_cases var script)
  execute_process(COMMAND ${VELLAMORIA_PYTHON} ${script} --list
                  OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${script} --list failed (${status}):\n${errors}")
  endif()
  string(STRIP "${listed}" listed)
  string(REPLACE "\n" ";" listed "${listed}")
  if(NOT listed)
    message(FATAL_ERROR "${script} --list names no case")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  set(${var} "${listed}" PARENT_SCOPE)
endfunction()

# Stops the configure unless every <case> is in the list <cases> (the name of the variable
# vellamoria_test_cases set): what CMake says about a case is said about one that exists.
function(vellamoria_expect_cases _vl_cases)
  foreach(_vl_case IN LISTS ARGN)
    if(NOT _vl_case IN_LIST ${_vl_cases})
      message(FATAL_ERROR "no case '${_vl_case}' among the listed ones: ${${_vl_cases}}")
    endif()
  endforeach()
endfunction()

# set_tests_properties(<prefix><case> PROPERTIES <property> <value>...) for a listed case:
# the per-case table beside the loop that registers them all. A value may be a list
# (LABELS "gui;quick").
function(vellamoria_case_properties _vl_cases _vl_prefix _vl_case)
  vellamoria_expect_cases(${_vl_cases} ${_vl_case})
  math(EXPR _vl_last "${ARGC} - 1")
  foreach(_vl_i RANGE 3 ${_vl_last} 2)
    math(EXPR _vl_v "${_vl_i} + 1")
    if(_vl_v GREATER _vl_last)
      message(FATAL_ERROR "${_vl_prefix}${_vl_case}: property ${ARGV${_vl_i}} without a value")
    endif()
    set_tests_properties(${_vl_prefix}${_vl_case} PROPERTIES ${ARGV${_vl_i}} "${ARGV${_vl_v}}")
  endforeach()
endfunction()

# The role table (shell/profile/roles.tsv), read here once: targets, resources, the profile's
# code, the setups, the Debian package and the tests all name a role's program, folder, title
# and description, and they must agree, so each name is written in the table and nowhere else
# in the build.
# vellamoria_role(<out> <role> <column>) gives one of them.

set(VELLAMORIA_ROLE_TABLE ${CMAKE_CURRENT_LIST_DIR}/../shell/profile/roles.tsv)
cmake_path(NORMAL_PATH VELLAMORIA_ROLE_TABLE)
set(VELLAMORIA_ROLE_COLUMNS role windows linux folder title description)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELLAMORIA_ROLE_TABLE})

function(_vellamoria_read_role_table)
  file(READ ${VELLAMORIA_ROLE_TABLE} content)
  # Comments say what they like; they are blanked here, keeping the line numbers.
  string(REGEX REPLACE "(^|\n)#[^\n]*" "\\1" content "${content}")
  # A ";" would split a CMake list; "\" and "[" do odd things in one.
  if(content MATCHES "[;\\\\[]")
    message(FATAL_ERROR "${VELLAMORIA_ROLE_TABLE}: no ';', '\\' or '[' in the table")
  endif()
  string(REPLACE "\r" "" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  list(LENGTH VELLAMORIA_ROLE_COLUMNS width)
  set(roles "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line STREQUAL "")
      continue()
    endif()
    string(REPLACE "\t" ";" fields "${line}")
    list(LENGTH fields count)
    set(empty FALSE)
    foreach(field IN LISTS fields)
      if(field STREQUAL "" OR field MATCHES "^ | $")
        set(empty TRUE)
      endif()
    endforeach()
    if(NOT count EQUAL width OR empty)
      list(JOIN VELLAMORIA_ROLE_COLUMNS ", " names)
      message(FATAL_ERROR "${VELLAMORIA_ROLE_TABLE}:${number}: ${width} columns separated by one "
                          "tab each, none empty and none beginning or ending with a space (${names})")
    endif()
    list(GET fields 0 role)
    if(NOT role MATCHES "^[a-z][a-z0-9]*$")
      message(FATAL_ERROR "${VELLAMORIA_ROLE_TABLE}:${number}: '${role}' is not a role name "
                          "(a lower-case letter, then lower-case letters and digits)")
    endif()
    if(role IN_LIST roles)
      message(FATAL_ERROR "${VELLAMORIA_ROLE_TABLE}:${number}: the role '${role}' again")
    endif()
    list(APPEND roles ${role})
    foreach(column IN LISTS VELLAMORIA_ROLE_COLUMNS)
      list(POP_FRONT fields value)
      set_property(GLOBAL PROPERTY VELLAMORIA_ROLE_${role}_${column} "${value}")
    endforeach()
  endforeach()
  if(NOT roles)
    message(FATAL_ERROR "${VELLAMORIA_ROLE_TABLE}: no role")
  endif()
  set_property(GLOBAL PROPERTY VELLAMORIA_TABLE_ROLES "${roles}")
endfunction()
_vellamoria_read_role_table()

# vellamoria_role(<out> <role> <column>): the role's entry in one column of the table.
function(vellamoria_role out role column)
  if(NOT column IN_LIST VELLAMORIA_ROLE_COLUMNS)
    message(FATAL_ERROR "The role table has no column '${column}'")
  endif()
  get_property(roles GLOBAL PROPERTY VELLAMORIA_TABLE_ROLES)
  if(NOT role IN_LIST roles)
    list(JOIN roles ", " names)
    message(FATAL_ERROR "'${role}' is not a role of ${VELLAMORIA_ROLE_TABLE} (${names})")
  endif()
  get_property(value GLOBAL PROPERTY VELLAMORIA_ROLE_${role}_${column})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Every role the build is asked for must be in the table.
function(vellamoria_check_roles setting)
  get_property(roles GLOBAL PROPERTY VELLAMORIA_TABLE_ROLES)
  list(JOIN roles ", " names)
  foreach(role IN LISTS ${setting})
    if(NOT role IN_LIST roles)
      message(FATAL_ERROR "${setting} names '${role}', which is not a role of "
                          "${VELLAMORIA_ROLE_TABLE} (${names})")
    endif()
  endforeach()
endfunction()

# A role's executable name (client: Client_Vellamoria on Windows, vellamoria-client on Linux).
function(vellamoria_role_executable out role)
  if(WIN32)
    vellamoria_role(name ${role} windows)
  else()
    vellamoria_role(name ${role} linux)
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# The workstation check beside a role's shell (client: Client_Vellamoria-Check on Windows,
# vellamoria-client-check on Linux).
function(vellamoria_role_check_executable out role)
  vellamoria_role_executable(exe ${role})
  if(WIN32)
    set(${out} ${exe}-Check PARENT_SCOPE)
  else()
    set(${out} ${exe}-check PARENT_SCOPE)
  endif()
endfunction()

# The name Windows knows a role's shell by, "Vellamoria.<folder>": its AppUserModelID (the
# shell's process and the setup's shortcuts), its window class and, with "Local\\", its
# session lock. Made here only; the profile's code and make-setup are given it.
function(vellamoria_role_app_id out role)
  vellamoria_role(folder ${role} folder)
  set(${out} "Vellamoria.${folder}" PARENT_SCOPE)
endfunction()

# The table as rows of C++ string literals for the profile's code (roles.inc, included by
# shell/profile/profile.cpp into its table): role, title, folder, Linux program, app ID. Every role
# of the table, so that one build can answer for any of them.
function(_vellamoria_cxx_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()
function(_vellamoria_write_role_rows file)
  get_property(roles GLOBAL PROPERTY VELLAMORIA_TABLE_ROLES)
  set(rows "// Made from shell/profile/roles.tsv by cmake/roles.cmake.\n")
  foreach(role IN LISTS roles)
    set(row "")
    foreach(column role title folder linux)
      vellamoria_role(value ${role} ${column})
      _vellamoria_cxx_literal(literal "${value}")
      list(APPEND row "${literal}")
    endforeach()
    vellamoria_role_app_id(app_id ${role})
    _vellamoria_cxx_literal(literal "${app_id}")
    list(APPEND row "${literal}")
    list(JOIN row ", " row)
    string(APPEND rows "{${row}},\n")
  endforeach()
  # Rewritten only when it changes, so that a configure run rebuilds nothing by itself.
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL rows)
    file(WRITE ${file} "${rows}")
  endif()
endfunction()
set(VELLAMORIA_ROLE_ROWS_DIR ${CMAKE_BINARY_DIR}/generated/roles)
_vellamoria_write_role_rows(${VELLAMORIA_ROLE_ROWS_DIR}/roles.inc)

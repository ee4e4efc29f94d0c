# A role's executable name (client: Client_Vellamoria on Windows, vellamoria-client on Linux).
# Targets, resources, setups, the Debian package and the tests all name a role's program, and
# they must agree, so the rule lives here once.
function(vellamoria_role_executable out role)
  if(WIN32)
    string(SUBSTRING ${role} 0 1 first)
    string(SUBSTRING ${role} 1 -1 tail)
    string(TOUPPER ${first} first)
    set(${out} ${first}${tail}_Vellamoria PARENT_SCOPE)
  else()
    set(${out} vellamoria-${role} PARENT_SCOPE)
  endif()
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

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

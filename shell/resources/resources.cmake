# Windows resources (manifest, version record, icon) for one role's executable.
function(vellamoria_resources target role)
endfunction()

# The server candidates a build bakes in. The defaults are placeholders: a reserved example
# domain and a LAN address that only by chance is a restaurant's server. A program built with
# them reaches nobody's server, and nothing in the program says so, so configure and every
# packaging step say it loudly instead.
#
# Also a script: cmake -DSERVERS=<candidates joined by |> -P servers.cmake warns the same way
# while a package or setup is made.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
set(VELLAMORIA_PLACEHOLDER_SERVERS "https://vellamoria.example;http://192.168.1.20:8080")

# The placeholder candidates among <servers>, into <out>.
function(vellamoria_placeholder_servers out servers)
  set(found "")
  foreach(s IN LISTS servers)
    if(s IN_LIST VELLAMORIA_PLACEHOLDER_SERVERS)
      list(APPEND found ${s})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(vellamoria_warn_placeholders what servers)
  vellamoria_placeholder_servers(found "${servers}")
  if(found)
    list(JOIN found ", " shown)
    message(WARNING "${what} the placeholder server addresses (${shown}). A program built so "
                    "reaches no restaurant's server. Configure with "
                    "-DVELLAMORIA_SERVERS=\"https://your-server;http://192.168.x.y:8080\" first.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" servers "${SERVERS}")
  vellamoria_warn_placeholders("This package holds" "${servers}")
  return()
endif()

# Configure says which addresses it bakes in, in the order they are tried.
function(vellamoria_report_servers servers)
  set(i 0)
  message(STATUS "Server candidates, tried in this order:")
  foreach(s IN LISTS servers)
    math(EXPR i "${i} + 1")
    message(STATUS "  ${i}. ${s}")
  endforeach()
  vellamoria_warn_placeholders("VELLAMORIA_SERVERS holds" "${servers}")
endfunction()

# The packaging step that makes <output> warns while it runs when the build holds placeholders.
function(vellamoria_placeholder_warning_command out)
  list(JOIN VELLAMORIA_SERVERS "|" joined)
  set(${out} ${CMAKE_COMMAND} -DSERVERS=${joined} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      PARENT_SCOPE)
endfunction()

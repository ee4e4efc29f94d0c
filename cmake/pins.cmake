# Pinned server keys (VELLAMORIA_TLS_PINS): "<candidate base>=<pin>[,<pin>…]" entries,
# separated by ";" (a CMake list). A pin is "sha256//" and the base64 of the SHA-256 of the
# certificate's SubjectPublicKeyInfo. Everything is checked here, so that a build with a pin
# that can never match, or a pin for an address the shell never asks, fails at configure time
# with the entry named rather than leaving a till without its server.

# Sets `out` to the compile definition that carries the pins into the profile:
# VELLAMORIA_TLS_PINS={"<base>","<pin>"},… (one pair, and a comma, for each pin).
function(vellamoria_pins_definition out servers pins)
  set(pairs "")
  set(seen "")
  foreach(entry IN LISTS pins)
    if(entry STREQUAL "")
      continue()
    endif()
    string(FIND "${entry}" "=" eq)
    if(eq LESS 1)
      message(FATAL_ERROR "VELLAMORIA_TLS_PINS: \"${entry}\" is not <candidate base>=<pin>[,<pin>…]")
    endif()
    string(SUBSTRING "${entry}" 0 ${eq} base)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${entry}" ${from} -1 keys)
    if(NOT base MATCHES "^https://")
      message(FATAL_ERROR "VELLAMORIA_TLS_PINS: \"${entry}\": only https candidates can be pinned")
    endif()
    if(NOT base IN_LIST servers)
      message(FATAL_ERROR "VELLAMORIA_TLS_PINS: \"${entry}\": ${base} is not one of "
                          "VELLAMORIA_SERVERS (${servers})")
    endif()
    if(base IN_LIST seen)
      message(FATAL_ERROR "VELLAMORIA_TLS_PINS: \"${entry}\": ${base} is pinned twice; list "
                          "all its pins in one entry")
    endif()
    list(APPEND seen "${base}")
    string(REPLACE "," ";" keys "${keys}")
    if(keys STREQUAL "")
      message(FATAL_ERROR "VELLAMORIA_TLS_PINS: \"${entry}\" names no pin")
    endif()
    foreach(key IN LISTS keys)
      # 32 bytes in base64: 43 digits, the last with its two spare bits zero, and one "=".
      string(LENGTH "${key}" length)
      set(last "")
      if(length EQUAL 52)
        string(SUBSTRING "${key}" 50 1 last)
      endif()
      if(NOT key MATCHES "^sha256//[A-Za-z0-9+/]+=$" OR NOT last MATCHES "^[AEIMQUYcgkosw048]$")
        set(bad TRUE)
      else()
        set(bad FALSE)
      endif()
      if(bad)
        message(FATAL_ERROR "VELLAMORIA_TLS_PINS: \"${entry}\": \"${key}\" is no pin; a pin is "
                            "sha256// followed by the base64 of 32 bytes (44 characters, ending in "
                            "=), as tools/pin prints it")
      endif()
      list(APPEND pairs "{\"${base}\",\"${key}\"},")
    endforeach()
  endforeach()
  list(JOIN pairs "" joined)
  set(${out} "VELLAMORIA_TLS_PINS=${joined}" PARENT_SCOPE)
endfunction()

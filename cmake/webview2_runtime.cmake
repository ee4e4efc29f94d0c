# Which installed WebView2 runtime counts, for the shell's own loader (shell/host/webview2/
# loader.cpp, when no WebView2Loader.dll is beside it) and for the setups' search
# (packaging/windows/setup.nsi) alike: the Evergreen runtime's product code under
# HKLM (32-bit view) and HKCU SOFTWARE\Microsoft\EdgeUpdate\{ClientState,Clients}\<code>,
# and the oldest version either takes. Both are given these values by the build, so the setup
# never reports a runtime the shell would not use, or the other way round.
set(VELLAMORIA_WEBVIEW2_PRODUCT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")
set(VELLAMORIA_WEBVIEW2_OLDEST 86.0.616.0)

if(NOT VELLAMORIA_WEBVIEW2_OLDEST MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "VELLAMORIA_WEBVIEW2_OLDEST must be four numbers: ${VELLAMORIA_WEBVIEW2_OLDEST}")
endif()
# The same four numbers, comma-separated, for an initializer list in C++.
string(REPLACE "." "," VELLAMORIA_WEBVIEW2_OLDEST_LIST "${VELLAMORIA_WEBVIEW2_OLDEST}")

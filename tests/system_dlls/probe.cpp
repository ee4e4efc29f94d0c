// Uses bcrypt.dll and winhttp.dll the way the shell does (random bytes, a WinHTTP session),
// then prints which file each was loaded from.
//   system_dlls_probe            as the shell
//   system_dlls_probe --control  first loads both by name through the default search, as a
//                                load-time import would be, to show that a planted copy is
//                                found that way
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--control") == 0) {
        LoadLibraryW(L"bcrypt.dll");
        LoadLibraryW(L"winhttp.dll");
    }
    unsigned char bytes[16] = {};
    const bool random = platform::randomBytes(bytes, sizeof bytes);
    (void)platform::httpOffersGzip();  // loads WinHTTP and opens a session; sends nothing
    std::printf("random %s\n", random ? "ok" : "failed");
    for (const wchar_t* name : {L"bcrypt.dll", L"winhttp.dll"}) {
        wchar_t path[MAX_PATH] = L"none";
        if (HMODULE module = GetModuleHandleW(name)) GetModuleFileNameW(module, path, MAX_PATH);
        std::printf("module %ls %ls\n", name, path);
    }
    return 0;
}

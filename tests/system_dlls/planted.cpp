// A DLL left in the program's folder under a system DLL's name, as an attacker would leave
// one in a downloads folder. It exports the names the shell once imported from bcrypt.dll
// and winhttp.dll, so that an import table naming them would be satisfied by it, and says
// so on standard error as soon as it is loaded.
#include <windows.h>

#define STUB(name) \
    extern "C" __declspec(dllexport) LONG_PTR WINAPI name() { return 0; }

#ifdef PLANTED_BCRYPT
#define PLANTED_NAME "bcrypt.dll"
STUB(BCryptGenRandom)
#else
#define PLANTED_NAME "winhttp.dll"
// clang-format off: one definition a line, which it would indent as one statement
STUB(WinHttpCloseHandle)
STUB(WinHttpConnect)
STUB(WinHttpOpen)
STUB(WinHttpOpenRequest)
STUB(WinHttpQueryDataAvailable)
STUB(WinHttpQueryHeaders)
STUB(WinHttpReadData)
STUB(WinHttpReceiveResponse)
STUB(WinHttpSendRequest)
STUB(WinHttpSetOption)
STUB(WinHttpSetStatusCallback)
STUB(WinHttpSetTimeouts)
// clang-format on
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        static const char said[] = "PLANTED " PLANTED_NAME " LOADED\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), said, sizeof said - 1, &written, nullptr);
    }
    return TRUE;
}

// Plays Microsoft's WebView2 runtime installer for the setup tests: records its command line
// and "installs" a runtime the way the real one leaves it for the shell's loader to find
// (the versioned folder with the client library, recorded per machine in the 32-bit view).
//   VL_STUB_LOG      file the command line is appended to (UTF-8, one line)
//   VL_STUB_RUNTIME  versioned runtime folder to create and register (nothing when unset)
//   VL_STUB_SELF_CHECK  when set, also logs whether its own file can be opened for writing
//                    and for deleting while it runs ("open for writing: <error>", 0: it could)
// runtime_setup_stub --trust <certificate.der> instead adds that certificate to the machine's
// trusted roots (of the test's own Wine prefix), so that a test certificate can stand in for
// Microsoft's.
#include <windows.h>
#include <wincrypt.h>
#include <shellapi.h>

#include <string>
#include <utility>

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buffer[4096];
    DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
    return n == 0 || n >= 4096 ? std::wstring() : std::wstring(buffer, n);
}

void append(const std::wstring& path, const std::wstring& line) {
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::wstring text = line + L"\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), n, nullptr,
                        nullptr);
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int trust(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 5;
    BYTE der[8192];
    DWORD size = 0;
    BOOL read = ReadFile(file, der, sizeof der, &size, nullptr);
    CloseHandle(file);
    if (!read || size == 0) return 5;
    return CertAddEncodedCertificateToSystemStoreW(L"Root", der, size) ? 0 : 6;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc == 3 && std::wstring(argv[1]) == L"--trust") return trust(argv[2]);

    std::wstring log = env(L"VL_STUB_LOG");
    if (!log.empty()) append(log, GetCommandLineW());
    if (!log.empty() && !env(L"VL_STUB_SELF_CHECK").empty()) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::pair<const wchar_t*, DWORD> tries[] = {{L"open for writing: ", GENERIC_WRITE},
                                                          {L"open for deleting: ", DELETE}};
        for (const auto& [what, access] : tries) {
            HANDLE file = CreateFileW(self, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
            DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            append(log, what + std::to_wstring(error));
        }
    }

    std::wstring folder = env(L"VL_STUB_RUNTIME");
    if (folder.empty()) return 0;
    std::wstring library = folder + L"\\EBWebView\\x64";
    std::wstring path;
    for (std::size_t at = 0; at != std::wstring::npos;) {
        at = library.find(L'\\', at + 1);
        path = library.substr(0, at);
        CreateDirectoryW(path.c_str(), nullptr);
    }
    HANDLE dll = CreateFileW((library + L"\\EmbeddedBrowserWebView.dll").c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (dll == INVALID_HANDLE_VALUE) return 3;
    CloseHandle(dll);

    HKEY key;
    if (RegCreateKeyExW(
            HKEY_LOCAL_MACHINE,
            L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", 0,
            nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 4;
    RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return 0;
}

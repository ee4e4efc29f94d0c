// Looks at the running shell from outside, as another program of the session would. Prints
// one JSON object.
//   window_probe state <class>          {"found", "windows", "iconic", "foreground"}
//   window_probe minimise <class>       minimises the window first, then the same
//   window_probe exists <mutex>         {"exists"}: the named mutex can be opened
//   window_probe hold <mutex> <seconds> opens the mutex, prints "held", keeps it open
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring wide(const char* text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

struct Count {
    const wchar_t* ClassName;
    int Windows = 0;
};

BOOL CALLBACK countWindow(HWND window, LPARAM param) {
    auto* count = reinterpret_cast<Count*>(param);
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    if (wcscmp(name, count->ClassName) == 0) ++count->Windows;
    return TRUE;
}

const char* flag(bool value) { return value ? "true" : "false"; }

int state(const std::wstring& className, bool minimise) {
    HWND window = FindWindowW(className.c_str(), nullptr);
    if (window && minimise) {
        ShowWindow(window, SW_MINIMIZE);
        for (int i = 0; i < 100 && !IsIconic(window); ++i) Sleep(50);
    }
    Count count{className.c_str()};
    EnumWindows(countWindow, reinterpret_cast<LPARAM>(&count));
    std::printf("{\"found\":%s,\"windows\":%d,\"iconic\":%s,\"foreground\":%s}\n", flag(window != nullptr),
                count.Windows, flag(window && IsIconic(window)),
                flag(window && GetForegroundWindow() == window));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string what = argv[1];
    std::wstring name = wide(argv[2]);
    if (what == "state" || what == "minimise") return state(name, what == "minimise");
    if (what == "exists") {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        std::printf("{\"exists\":%s}\n", flag(mutex != nullptr));
        if (mutex) CloseHandle(mutex);
        return 0;
    }
    if (what == "hold" && argc == 4) {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        if (!mutex) {
            std::printf("not found\n");
            return 1;
        }
        std::printf("held\n");
        std::fflush(stdout);
        Sleep(static_cast<DWORD>(std::atoi(argv[3])) * 1000);
        CloseHandle(mutex);
        return 0;
    }
    return 2;
}

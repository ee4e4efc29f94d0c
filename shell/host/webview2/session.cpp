// One shell per role in the user's session: a named mutex in the session's own namespace
// ("Local\"), owned by the first start for as long as its process lives. A later start finds
// it owned, looks for the first's window by its class and asks it, with a message of our own,
// to come forward. Windows lets the mutex go with the process, however it ends: a crashed
// shell leaves no lock behind.
#include "view.hpp"

namespace host {

namespace webview2 {

UINT bringToFrontMessage() {
    static const UINT message = RegisterWindowMessageW(L"Vellamoria.BringToFront");
    return message;
}

}  // namespace webview2

namespace {

// A first shell just starting may not have made its window yet, and one just ending may let
// the lock go: a later start looks for this long before it gives up and ends all the same.
constexpr DWORD lookForMs = 2000;
constexpr DWORD stepMs = 50;

// Only the process the user just started may bring a window forward; it hands that right to
// the first shell, which then brings itself forward (its own window procedure).
bool askToComeForward(const std::wstring& windowClass) {
    HWND window = FindWindowW(windowClass.c_str(), nullptr);
    if (!window) return false;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process) AllowSetForegroundWindow(process);
    PostMessageW(window, webview2::bringToFrontMessage(), 0, 0);
    return true;
}

}  // namespace

bool bringRunningShellForward(const StartOptions& options) {
    if (options.SessionLock.empty()) return false;
    // Never closed: the lock is the process's until it ends.
    HANDLE lock = CreateMutexW(nullptr, TRUE, webview2::wide(options.SessionLock).c_str());
    DWORD error = GetLastError();
    std::wstring windowClass = webview2::wide(options.WindowClass);
    if (!lock) {
        // Made by a shell of this role running with other rights in this session (as
        // administrator): it runs; anything else is no reason not to start.
        if (error != ERROR_ACCESS_DENIED) return false;
        for (DWORD waited = 0; !askToComeForward(windowClass) && waited < lookForMs; waited += stepMs)
            Sleep(stepMs);
        return true;
    }
    if (error != ERROR_ALREADY_EXISTS) return false;  // made, and owned, by this start
    // It exists: owned by a running shell, or left without an owner by one that has ended
    // while something else still held it open (a program asking whether the role runs).
    for (DWORD waited = 0;; waited += stepMs) {
        DWORD taken = WaitForSingleObject(lock, waited == 0 ? 0 : stepMs);
        if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) return false;
        if (askToComeForward(windowClass) || waited >= lookForMs) {
            CloseHandle(lock);
            return true;
        }
    }
}

}  // namespace host

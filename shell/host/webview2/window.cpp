// The main window, its window procedure, and the message-only window that runs the
// dispatch queue.
#include "view.hpp"

namespace host::webview2 {
namespace {

constexpr wchar_t mainClass[] = L"VellamoriaWindow";  // without a class of the role's
constexpr wchar_t wakerClass[] = L"VellamoriaDispatch";

View* viewOf(HWND window) { return reinterpret_cast<View*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// Both procedures find their view through the creation parameter.
View* attach(HWND window, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return viewOf(window);
}

LRESULT CALLBACK mainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    View* view = attach(window, message, lParam);
    if (!view) return DefWindowProcW(window, message, wParam, lParam);
    if (message == bringToFrontMessage() && message != 0) {
        // A second start of this role: it handed over its right to come forward.
        if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
        return 0;
    }
    switch (message) {
        case WM_MOVE:
        case WM_MOVING:
            if (browserLive(view))
                check("NotifyParentWindowPositionChanged",
                      view->Controller->NotifyParentWindowPositionChanged());
            return 0;
        case WM_SIZE: fitBrowser(view); return 0;
        case WM_ERASEBKGND: {
            // The class has no brush; until the browser covers the client area, the window shows
            // the colour the browser starts with, not whatever was on the screen.
            RECT area;
            GetClientRect(window, &area);
            const unsigned rgb = view->Background;
            HBRUSH brush = CreateSolidBrush(RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff));
            FillRect(reinterpret_cast<HDC>(wParam), &area, brush);
            DeleteObject(brush);
            return 1;
        }
        case WM_ACTIVATE:
            // Any non-zero wParam: an active state, or any state of a minimised window.
            if (wParam != 0 && view->FocusOnActivation) focusBrowser(view);
            return 0;
        case WM_NCLBUTTONDOWN:
            // A click on the frame keeps the keyboard with the window, not the page.
            SetFocus(window);
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_CLOSE:
            // The browser goes first, while the window it draws into still exists.
            closeBrowser(view);
            DestroyWindow(window);
            return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        case WM_DPICHANGED: {
            // Moved to a screen of another scale: the rectangle Windows suggests keeps the window
            // as large to the eye as it was; the browser follows through WM_SIZE.
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_GETMINMAXINFO:
            if (view->MinWidth > 0 && view->MinHeight > 0) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
                info->ptMinTrackSize = {view->MinWidth, view->MinHeight};
            }
            return 0;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Wake-ups go to a window rather than to the thread: a modal loop (moving or sizing the
// window, a message box) dispatches window messages but drops thread messages, which would
// strand the queue until the next wake-up.
LRESULT CALLBACK wakerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    View* view = attach(window, message, lParam);
    if (view && message == wakeMessage) {
        drainQueue(view);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool registerClasses(HINSTANCE instance, const wchar_t* className) {
    static const bool registered = [instance, className] {
        WNDCLASSEXW main{};
        main.cbSize = sizeof main;
        main.lpfnWndProc = mainProc;
        main.hInstance = instance;
        // Icon group 1 of the executable at the system's sizes; without one, no icon.
        main.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                                   LR_DEFAULTCOLOR));
        main.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXSMICON),
                                                     GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
        main.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        main.hbrBackground = nullptr;  // the browser paints the whole client area
        main.lpszClassName = className;

        WNDCLASSEXW waker{};
        waker.cbSize = sizeof waker;
        waker.lpfnWndProc = wakerProc;
        waker.hInstance = instance;
        waker.lpszClassName = wakerClass;
        return RegisterClassExW(&main) != 0 && RegisterClassExW(&waker) != 0;
    }();
    return registered;
}

// Halves towards minus infinity, so a screen smaller than the window gives the same
// offset on both sides.
int floorHalf(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

}  // namespace

bool createWindows(View* view, const StartOptions& options) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    std::wstring className = options.WindowClass.empty() ? mainClass : wide(options.WindowClass);
    if (!registerClasses(instance, className.c_str())) return false;

    int width = options.Width == 0 ? 640 : options.Width;
    int height = options.Height == 0 ? 480 : options.Height;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (options.Centre) {
        x = floorHalf(GetSystemMetrics(SM_CXSCREEN) - width);
        y = floorHalf(GetSystemMetrics(SM_CYSCREEN) - height);
    }
    view->Waker = CreateWindowExW(0, wakerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, view);
    view->Window = CreateWindowExW(0, className.c_str(), wide(options.Title).c_str(), WS_OVERLAPPEDWINDOW, x,
                                   y, width, height, nullptr, nullptr, instance, view);
    // A second start with fewer rights (this one run as administrator) may still ask.
    if (view->Window) ChangeWindowMessageFilterEx(view->Window, bringToFrontMessage(), MSGFLT_ALLOW, nullptr);
    return view->Waker && view->Window;
}

void drainQueue(View* view) {
    // A queued function that opens a modal loop must not have the next one run inside it:
    // the nested wake-ups are left for a fresh one once this round is done.
    if (view->Draining) {
        view->WakeupDeferred = true;
        return;
    }
    view->Draining = true;
    view->WakeupDeferred = false;
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> hold(view->Lock);
        batch.swap(view->Queue);
    }
    for (auto& fn : batch) fn();
    view->Draining = false;
    if (view->WakeupDeferred) PostMessageW(view->Waker, wakeMessage, 0, 0);
}

bool browserLive(View* view) { return view->Controller && !view->Closed; }

void fitBrowser(View* view) {
    if (!browserLive(view)) return;
    RECT bounds{};
    GetClientRect(view->Window, &bounds);
    check("put_Bounds", view->Controller->put_Bounds(bounds));
}

void closeBrowser(View* view) {
    if (!browserLive(view)) return;
    view->Closed = true;
    check("Close", view->Controller->Close());
}

void focusBrowser(View* view) {
    if (view->Closed) return;
    if (view->Ready && view->Controller)
        check("MoveFocus", view->Controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC));
    else
        view->FocusPending = true;
}

}  // namespace host::webview2

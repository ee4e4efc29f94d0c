// The Windows web view host: one Win32 window holding a WebView2 controller, driven from the
// UI thread's message loop. Start-up reads top to bottom in createView; each COM completion
// sits next to the call that triggers it.
#include <cstdio>

#include "../rpc.hpp"
#include "callback.hpp"
#include "pages.hpp"
#include "view.hpp"

namespace host {

View* currentView = nullptr;

namespace {

using namespace webview2;

// Permission kinds with an answer of their own; every other kind is left to the browser.
constexpr struct {
    COREWEBVIEW2_PERMISSION_KIND Kind;
    COREWEBVIEW2_PERMISSION_STATE State;
} permissionTable[] = {
    {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, COREWEBVIEW2_PERMISSION_STATE_ALLOW},
};

COREWEBVIEW2_PERMISSION_STATE permissionAnswer(COREWEBVIEW2_PERMISSION_KIND kind) {
    for (const auto& entry : permissionTable)
        if (entry.Kind == kind) return entry.State;
    return COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
}

unsigned hex(HRESULT hr) { return static_cast<unsigned>(hr); }

[[noreturn]] void fatal(const char* format, HRESULT hr) {
    std::fprintf(stderr, format, hex(hr));
    std::fputc('\n', stderr);
    exitProcess(1);
}

[[noreturn]] void fatalText(HRESULT hr) {
    std::fprintf(stderr, "%s\n", errorText(hr).c_str());
    exitProcess(1);
}

void handleMessage(View* view, MSG& msg) {
    if (msg.hwnd == view->Waker && msg.message == wakeMessage) {
        drainQueue(view);
        return;
    }
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root && IsDialogMessageW(root, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

HRESULT onWebMessage(View* view, ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The transport script only ever posts strings; anything else reaches the bridge as an
    // empty text, which it reports as no valid call.
    LPWSTR text = nullptr, source = nullptr;
    std::string message, sourceUri;
    if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) message = narrow(text);
    if (SUCCEEDED(args->get_Source(&source))) sourceUri = narrow(source);
    CoTaskMemFree(text);
    CoTaskMemFree(source);
    // WebView2 reports a document made from text as about:blank (or a data: address), as it
    // would a blank page that some script navigated to. It counts as the shell's own only
    // while the last page the shell asked for was text.
    if (view->ShowingText && (sourceUri == "about:blank" || sourceUri.rfind("data:", 0) == 0))
        sourceUri = rpc::htmlDocumentUri();
    // Messages from frames arrive on the frame's own interface, never here.
    rpc::onWebMessage(view, message, sourceUri, true);
    return S_OK;
}

HRESULT onPermission(ICoreWebView2PermissionRequestedEventArgs* args) {
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    if (SUCCEEDED(args->get_PermissionKind(&kind))) args->put_State(permissionAnswer(kind));
    return S_OK;
}

void onController(View* view, HRESULT hr, ICoreWebView2Controller* controller) {
    if (SUCCEEDED(hr) && !controller) hr = E_UNEXPECTED;
    if (FAILED(hr)) fatal("Creating controller failed with %08x", hr);
    controller->AddRef();
    view->Controller = controller;
    hr = controller->get_CoreWebView2(&view->WebView);
    if (SUCCEEDED(hr) && !view->WebView) hr = E_UNEXPECTED;
    if (FAILED(hr)) fatal("Creating controller failed with %08x", hr);

    EventRegistrationToken token{};
    ICoreWebView2* web = view->WebView;
    withHandler<WebMessageReceived>(
        [view](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return onWebMessage(view, args); },
        [&](auto* h) { return web->add_WebMessageReceived(h, &token); });
    withHandler<PermissionRequested>(
        [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) { return onPermission(args); },
        [&](auto* h) { return web->add_PermissionRequested(h, &token); });
    // No request filter is registered, so no request is ever reported here.
    withHandler<WebResourceRequested>([](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*) { return S_OK; },
                                      [&](auto* h) { return web->add_WebResourceRequested(h, &token); });
    withHandler<NavigationCompleted>([](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) { return S_OK; },
                                     [&](auto* h) { return web->add_NavigationCompleted(h, &token); });
    // Every key keeps the browser's own handling.
    withHandler<AcceleratorKeyPressed>(
        [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*) { return S_OK; },
        [&](auto* h) { return controller->add_AcceleratorKeyPressed(h, &token); });

    view->Ready = true;
    if (view->FocusPending) {
        view->FocusPending = false;
        controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    addDocumentScript(view, pages::transport_webview2_js);
}

void onEnvironment(View* view, HRESULT hr, ICoreWebView2Environment* environment) {
    if (SUCCEEDED(hr) && !environment) hr = E_UNEXPECTED;
    if (FAILED(hr)) fatal("Creating environment failed with %08x", hr);
    environment->AddRef();
    view->Environment = environment;
    hr = withHandler<ControllerCompleted>(
        [view](HRESULT result, ICoreWebView2Controller* controller) {
            onController(view, result, controller);
            return S_OK;
        },
        [&](auto* h) { return environment->CreateCoreWebView2Controller(view->Window, h); });
    if (FAILED(hr)) fatal("Creating controller failed with %08x", hr);
}

void applySettings(View* view, bool debug) {
    ICoreWebView2Settings* settings = nullptr;
    HRESULT hr = view->WebView->get_Settings(&settings);
    if (SUCCEEDED(hr) && !settings) hr = E_UNEXPECTED;
    if (FAILED(hr)) fatalText(hr);
    hr = settings->put_AreDefaultContextMenusEnabled(debug ? TRUE : FALSE);
    if (SUCCEEDED(hr)) hr = settings->put_AreDevToolsEnabled(debug ? TRUE : FALSE);
    settings->Release();
    if (FAILED(hr)) fatalText(hr);
}

}  // namespace

void initUiThread() {
    // Whatever is loaded by name from here on comes from the application's or the system's
    // folder, never from the current folder or PATH.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) std::fprintf(stderr, "Warning: CoInitializeEx call failed: E=%08x\n", hex(hr));
}

View* createView(const StartOptions& options) {
    auto* view = new View;
    view->UiThread = GetCurrentThreadId();
    view->FocusOnActivation = options.focusOnActivation;
    if (!createWindows(view, options)) {
        std::fprintf(stderr, "Creating the window failed: %s\n", errorText(HRESULT_FROM_WIN32(GetLastError())).c_str());
        return nullptr;
    }
    ShowWindow(view->Window, SW_SHOW);
    UpdateWindow(view->Window);
    SetFocus(view->Window);

    auto* handler = new EnvironmentCompleted([view](HRESULT hr, ICoreWebView2Environment* environment) {
        onEnvironment(view, hr, environment);
        return S_OK;
    });
    std::wstring folder = wide(options.userDataFolder);
    Result<HRESULT> started = startEnvironment(folder, handler);
    handler->Release();
    if (!started.ok()) {
        std::fprintf(stderr, "Error calling Webview2Loader: %s\n", started.error.c_str());
        return nullptr;
    }
    if (started.value != S_OK) {
        std::fprintf(stderr, "Result: %08x\n", hex(started.value));
        return nullptr;
    }

    // The window stays responsive while the browser starts. Closing it now ends the
    // process as an ordinary close would: with status 0, the user asked for it.
    while (!view->Ready) {
        MSG msg;
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) exitProcess(0);
        handleMessage(view, msg);
    }

    fitBrowser(view);
    applySettings(view, options.debug);
    return view;
}

void showStartupFailure() {
    // No owner: the empty main window may stay behind it, but the dialog is the process's own.
    MessageBoxW(nullptr,
                L"WebView2 konnte nicht gestartet werden.\n"
                L"Bitte die Microsoft Edge WebView2 Runtime installieren:\n"
                L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/",
                L"Vellamoria", MB_ICONERROR);
}

void setMinimumSize(View* view, int width, int height) {
    SetWindowLongPtrW(view->Window, GWL_STYLE,
                      GetWindowLongPtrW(view->Window, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX);
    view->MinWidth = width;
    view->MinHeight = height;
}

void setContentSize(View* view, int width, int height) {
    SetWindowLongPtrW(view->Window, GWL_STYLE,
                      GetWindowLongPtrW(view->Window, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX);
    RECT outer{0, 0, width, height};
    AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
    SetWindowPos(view->Window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    fitBrowser(view);
}

void* windowHandle(View* view) { return view->Window; }

void showMaximized(void* windowHandle) { ShowWindow(static_cast<HWND>(windowHandle), SW_MAXIMIZE); }

void addDocumentScript(View* view, std::string_view script) {
    // Called in a row, the runtime keeps the order of registration, which is the order in
    // which documents run the scripts.
    std::wstring text = wide(script);
    withHandler<ScriptAdded>([](HRESULT, LPCWSTR) { return S_OK; },
                             [&](auto* h) { return view->WebView->AddScriptToExecuteOnDocumentCreated(text.c_str(), h); });
}

void showHtml(View* view, std::string_view html) {
    view->ShowingText = true;
    view->WebView->NavigateToString(wide(html).c_str());
}

void navigateTo(View* view, std::string_view url) {
    view->ShowingText = false;
    view->WebView->Navigate(wide(url).c_str());
}

void runScript(View* view, std::string_view script) {
    std::wstring text = wide(script);
    withHandler<ScriptExecuted>([](HRESULT, LPCWSTR) { return S_OK; },
                                [&](auto* h) { return view->WebView->ExecuteScript(text.c_str(), h); });
}

void postWebMessage(View* view, std::string_view text) {
    view->WebView->PostWebMessageAsString(wide(text).c_str());
}

void runOnUiThread(View* view, std::function<void()> fn) {
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> hold(view->Lock);
        wasEmpty = view->Queue.empty();
        view->Queue.push_back(std::move(fn));
    }
    // The UI thread takes the whole queue per wake-up, so one pending wake-up serves every
    // function queued behind it; posting one per function could overrun the thread's
    // message quota under load and lose wake-ups.
    if (wasEmpty) PostMessageW(view->Waker, wakeMessage, 0, 0);
}

void runMessageLoop(View* view) {
    MSG msg;
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) return;
        handleMessage(view, msg);
    }
}

void quitMessageLoop(View*) { PostQuitMessage(0); }

void destroyView(View* view) { PostMessageW(view->Window, WM_CLOSE, 0, 0); }

std::mutex& lock(View* view) { return view->Lock; }

void exitProcess(int status) {
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace host

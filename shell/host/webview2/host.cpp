// The Windows web view host: one Win32 window holding a WebView2 controller, driven from the
// UI thread's message loop. Start-up reads top to bottom in createView; each COM completion
// sits next to the call that triggers it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "platform.hpp"
#include "text.hpp"
#include "callback.hpp"
#include "pages.hpp"
#include "view.hpp"

namespace host {

View* currentView = nullptr;

namespace {

using namespace webview2;

unsigned hex(HRESULT hr) { return static_cast<unsigned>(hr); }

// A handler the runtime would not take leaves a part of the shell dead (the bridge, the
// popup rule, the shell's own pages): start-up fails rather than run without it.
void mustRegister(const char* call, HRESULT hr) {
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s failed with %08x\n", call, hex(hr));
        exitProcess(1);
    }
}

// A text the runtime handed over, as UTF-8, with the runtime's buffer freed.
std::string taken(LPWSTR text) {
    std::string out = narrow(text);
    CoTaskMemFree(text);
    return out;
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

// Runs queued functions until `done` holds, keeping the window responsive. Closing the
// window meanwhile ends the process as an ordinary close would: with status 0, the user
// asked for it.
template <class Done>
void pumpUntil(View* view, Done done) {
    while (!done()) {
        MSG msg;
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) exitProcess(0);
        handleMessage(view, msg);
    }
}

// What is kept of a refused page's text: enough for the token and sequence number its
// refusal answers, never the megabytes such a page may send.
constexpr std::size_t refusedKeeps = 512;

HRESULT onWebMessage(View* view, ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The sender first: a page that may not send has its text cut before it is converted or
    // queued. The transport script only ever posts strings; anything else reaches the bridge
    // as an empty text, which it reports as no valid call.
    LPWSTR text = nullptr, source = nullptr;
    auto message = std::make_shared<IncomingMessage>();
    std::string sourceUri;
    if (SUCCEEDED(args->get_Source(&source)) && source) sourceUri = narrow(source);
    CoTaskMemFree(source);
    message->Document = view->Document;
    view->UnresponsiveSince = view->UnresponsiveLast = 0;  // the page runs its scripts again
    const bool allowed = !view->MaySend || view->MaySend(sourceUri);
    if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text) {
        if (allowed) {
            message->Text = narrow(text);
            message->Wide = text;  // kept for the echo, which is this very text
        } else {
            std::size_t length = wcsnlen(text, refusedKeeps + 1);
            // Never half a surrogate pair.
            if (length > refusedKeeps)
                length = IS_HIGH_SURROGATE(text[refusedKeeps - 1]) ? refusedKeeps - 1 : refusedKeeps;
            message->Text = narrow(std::wstring(text, length).c_str());
            CoTaskMemFree(text);
        }
    }
    // Handled from the dispatch queue, not inside the runtime's event: a bridge function may
    // hand a link or a saved file to the desktop (ShellExecuteW), whose nested message loops
    // the runtime does not support inside its events. Messages still run one at a time in
    // the order they came, and each call settles in a later turn, as before. Messages from
    // frames arrive on the frame's own interface, never here.
    runOnUiThread(view, [view, message = std::move(message), sourceUri = std::move(sourceUri)] {
        view->Incoming = message.get();
        if (view->OnWebMessage) view->OnWebMessage(message->Text, sourceUri);
        view->Incoming = nullptr;
    });
    return S_OK;
}

HRESULT onPermission(View* view, ICoreWebView2PermissionRequestedEventArgs* args) {
    // Reading the clipboard is granted to the pages the shell's rule names, in a top
    // document it names too; every other request gets the browser's own answer.
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    if (check("get_PermissionKind", args->get_PermissionKind(&kind)) &&
        kind == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ) {
        LPWSTR asking = nullptr, top = nullptr;
        bool askingOk = check("get_Uri", args->get_Uri(&asking));
        bool topOk = check("get_Source", view->WebView->get_Source(&top));
        std::string askingUri = taken(asking), topUri = taken(top);
        if (askingOk && topOk && view->MayReadClipboard && view->MayReadClipboard(askingUri) &&
            view->MayReadClipboard(topUri))
            state = COREWEBVIEW2_PERMISSION_STATE_ALLOW;
    }
    check("put_State", args->put_State(state));
    return S_OK;
}

HRESULT onNewWindow(View* view, ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Handled, and no window given: the runtime opens none, and the page's window.open gets
    // a stand-in that is closed at once.
    check("put_Handled", args->put_Handled(TRUE));
    // The runtime's popup blocker does not guard the shell: a request the user did not make
    // (a frame calling window.open in a loop) opens nothing.
    BOOL clicked = FALSE;
    if (!check("get_IsUserInitiated", args->get_IsUserInitiated(&clicked)) || !clicked) return S_OK;
    LPWSTR uri = nullptr;
    bool known = check("get_Uri", args->get_Uri(&uri));
    std::string address = taken(uri);
    if (!known) address.clear();
    if (view->OnNewWindow && !address.empty())
        runOnUiThread(view, [fn = view->OnNewWindow, address = std::move(address)] { fn(address); });
    return S_OK;
}

void restartBrowser(View* view);

void pageGone(View* view) {
    view->UnresponsiveSince = view->UnresponsiveLast = 0;
    if (view->OnPageProcessGone) runOnUiThread(view, view->OnPageProcessGone);
}

// The runtime reports a page that does not answer again every few seconds while it stays
// so. A long script or a busy till is waited for; only a page that has not answered for the
// whole limit, every report close on the last, is given up. A longer silence between
// reports means it answered in between.
void pageUnresponsive(View* view) {
    unsigned long long now = GetTickCount64();
    auto limit = static_cast<unsigned long long>(view->UnresponsiveLimit.count());
    if (view->UnresponsiveSince == 0 || now - view->UnresponsiveLast > limit / 2)
        view->UnresponsiveSince = now;
    view->UnresponsiveLast = now;
    if (now - view->UnresponsiveSince >= limit) {
        std::fprintf(stderr, "The page has not answered for %llu s\n",
                     (now - view->UnresponsiveSince) / 1000);
        pageGone(view);
    }
}

HRESULT onProcessFailed(View* view, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (!check("get_ProcessFailedKind", args->get_ProcessFailedKind(&kind))) return S_OK;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            // This web view is closed for good; a new browser in the same window brings the
            // clerk back to the splash. Nothing may call the old one meanwhile.
            std::fprintf(stderr, "The browser process ended\n");
            view->Closed = true;
            runOnUiThread(view, [view] { restartBrowser(view); });
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: pageGone(view); break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: pageUnresponsive(view); break;
        default:  // a frame's or a helper's process: the page itself goes on
            break;
    }
    return S_OK;
}

IStream* memoryStream(std::string_view bytes) {
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return nullptr;
    ULONG written = 0;
    LARGE_INTEGER start{};
    if (FAILED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written)) ||
        written != bytes.size() || FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
        stream->Release();
        return nullptr;
    }
    return stream;
}

// Requests for the shell's own address (and only those, by the filter) are answered from
// memory: the splash and the offline page, also when they come back from history.
HRESULT onResourceRequested(View* view, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ICoreWebView2WebResourceRequest* request = nullptr;
    if (!check("get_Request", args->get_Request(&request)) || !request) return S_OK;
    LPWSTR uri = nullptr;
    bool known = check("get_Uri", request->get_Uri(&uri));
    request->Release();
    std::string address = taken(uri);
    if (!known || !address.starts_with(ownPagesAddress())) return S_OK;

    const std::string* page = view->Pages.find(address);
    IStream* content = memoryStream(page ? std::string_view(*page) : std::string_view());
    if (!content) {
        std::fprintf(stderr, "No memory for the page %s\n", address.c_str());
        return S_OK;
    }
    ICoreWebView2WebResourceResponse* response = nullptr;
    HRESULT hr = view->Environment->CreateWebResourceResponse(
        content, page ? 200 : 404, page ? L"OK" : L"Not Found",
        L"Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store", &response);
    content->Release();
    if (check("CreateWebResourceResponse", hr) && response)
        check("put_Response", args->put_Response(response));
    if (response) response->Release();
    return S_OK;
}

// The browser could not be started after all: the caller shows the clerk the start-up
// failure. (The data folder locked or in use with other options, the runtime broken.)
void startFailed(View* view, const char* format, HRESULT hr) {
    std::fprintf(stderr, format, hex(hr));
    std::fputc('\n', stderr);
    view->StartFailure = hr;
}

void onController(View* view, HRESULT hr, ICoreWebView2Controller* controller) {
    if (SUCCEEDED(hr) && !controller) hr = E_UNEXPECTED;
    if (FAILED(hr)) return startFailed(view, "Creating controller failed with %08x", hr);
    controller->AddRef();
    view->Controller = controller;
    hr = controller->get_CoreWebView2(&view->WebView);
    if (SUCCEEDED(hr) && !view->WebView) hr = E_UNEXPECTED;
    if (FAILED(hr)) return startFailed(view, "Creating controller failed with %08x", hr);

    EventRegistrationToken token{};
    ICoreWebView2* web = view->WebView;
    mustRegister("add_WebMessageReceived",
                 withHandler<WebMessageReceived>(
                     [view](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                         return onWebMessage(view, args);
                     },
                     [&](auto* h) { return web->add_WebMessageReceived(h, &token); }));
    mustRegister("add_PermissionRequested",
                 withHandler<PermissionRequested>(
                     [view](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                         return onPermission(view, args);
                     },
                     [&](auto* h) { return web->add_PermissionRequested(h, &token); }));
    mustRegister("add_WebResourceRequested",
                 withHandler<WebResourceRequested>(
                     [view](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                         return onResourceRequested(view, args);
                     },
                     [&](auto* h) { return web->add_WebResourceRequested(h, &token); }));
    // Only the shell's own address: everything else goes to the network untouched.
    std::wstring ownPages = wide(ownPagesAddress() + "*");
    mustRegister("AddWebResourceRequestedFilter",
                 web->AddWebResourceRequestedFilter(ownPages.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
    // Each top-level navigation begun makes whatever was sent before it stale.
    mustRegister("add_NavigationStarting",
                 withHandler<NavigationStarting>(
                     [view](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) {
                         ++view->Document;
                         return S_OK;
                     },
                     [&](auto* h) { return web->add_NavigationStarting(h, &token); }));
    mustRegister("add_NavigationCompleted",
                 withHandler<NavigationCompleted>(
                     [](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) { return S_OK; },
                     [&](auto* h) { return web->add_NavigationCompleted(h, &token); }));
    mustRegister("add_NewWindowRequested",
                 withHandler<NewWindowRequested>(
                     [view](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                         return onNewWindow(view, args);
                     },
                     [&](auto* h) { return web->add_NewWindowRequested(h, &token); }));
    mustRegister("add_ProcessFailed", withHandler<ProcessFailed>(
                                          [view](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                              return onProcessFailed(view, args);
                                          },
                                          [&](auto* h) { return web->add_ProcessFailed(h, &token); }));
    // Every key keeps the browser's own handling.
    mustRegister(
        "add_AcceleratorKeyPressed",
        withHandler<AcceleratorKeyPressed>(
            [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*) { return S_OK; },
            [&](auto* h) { return controller->add_AcceleratorKeyPressed(h, &token); }));

    // Before the first page paints, the browser shows the window's colour, not white. An older
    // runtime without the setting keeps its white.
    ICoreWebView2Controller2* controller2 = nullptr;
    if (SUCCEEDED(controller->QueryInterface(ICoreWebView2Controller2::iid,
                                             reinterpret_cast<void**>(&controller2))) &&
        controller2) {
        const COREWEBVIEW2_COLOR colour{255, static_cast<BYTE>(view->Background >> 16),
                                        static_cast<BYTE>(view->Background >> 8),
                                        static_cast<BYTE>(view->Background)};
        check("put_DefaultBackgroundColor", controller2->put_DefaultBackgroundColor(colour));
        controller2->Release();
    }

    view->Ready = true;
    if (view->FocusPending) {
        view->FocusPending = false;
        check("MoveFocus", controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC));
    }
    registerScript(view, wide(pages::transport_webview2_js));
}

void onEnvironment(View* view, HRESULT hr, ICoreWebView2Environment* environment) {
    if (SUCCEEDED(hr) && !environment) hr = E_UNEXPECTED;
    if (FAILED(hr)) return startFailed(view, "Creating environment failed with %08x", hr);
    environment->AddRef();
    view->Environment = environment;
    hr = withHandler<ControllerCompleted>(
        [view](HRESULT result, ICoreWebView2Controller* controller) {
            onController(view, result, controller);
            return S_OK;
        },
        [&](auto* h) { return environment->CreateCoreWebView2Controller(view->Window, h); });
    if (FAILED(hr)) startFailed(view, "Creating controller failed with %08x", hr);
}

// Starts the environment and the controller and waits for them, keeping the window
// responsive; false (after a diagnostic line) when the browser cannot be started.
bool startBrowser(View* view) {
    view->StartFailure = S_OK;
    auto* handler = new EnvironmentCompleted([view](HRESULT hr, ICoreWebView2Environment* environment) {
        onEnvironment(view, hr, environment);
        return S_OK;
    });
    Result<HRESULT> started = startEnvironment(view->UserDataFolder, handler);
    handler->Release();
    if (!started.ok()) {
        std::fprintf(stderr, "Error calling Webview2Loader: %s\n", started.Error.c_str());
        return false;
    }
    if (started.Value != S_OK) {
        std::fprintf(stderr, "Result: %08x\n", hex(started.Value));
        return false;
    }
    // Only once the loader has taken the browser's creation: a machine without the runtime
    // sees no server probed. A browser made anew later starts no early attempt.
    if (auto starting = std::exchange(view->OnBrowserStarting, nullptr)) starting();
    pumpUntil(view, [view] { return view->Ready || FAILED(view->StartFailure); });
    return view->Ready;
}

void applySettings(View* view) {
    const bool debug = view->Debug;
    ICoreWebView2Settings* settings = nullptr;
    HRESULT hr = view->WebView->get_Settings(&settings);
    if (SUCCEEDED(hr) && !settings) hr = E_UNEXPECTED;
    if (FAILED(hr)) fatalText(hr);
    hr = settings->put_AreDefaultContextMenusEnabled(debug ? TRUE : FALSE);
    if (SUCCEEDED(hr)) hr = settings->put_AreDevToolsEnabled(debug ? TRUE : FALSE);
    settings->Release();
    if (FAILED(hr)) fatalText(hr);
}

// After the browser process ended: the old web view is closed and let go, a new one is made
// in the same window with the same options, the shell's scripts go in again and the page is
// started over. Only if that fails is the clerk shown the start-up failure.
void restartBrowser(View* view) {
    if (!IsWindow(view->Window)) return;  // the clerk closed the window meanwhile: the process ends
    if (view->Controller) {
        view->Controller->Close();  // the browser is gone: a failure here says nothing new
        if (view->WebView) view->WebView->Release();
        view->Controller->Release();
    }
    if (view->Environment) view->Environment->Release();
    view->WebView = nullptr;
    view->Controller = nullptr;
    view->Environment = nullptr;
    view->Ready = false;
    view->Closed = false;
    view->ScriptsPending = 0;
    view->ScriptFailure = S_OK;
    view->UnresponsiveSince = view->UnresponsiveLast = 0;
    bool started = startBrowser(view);
    if (started) {
        for (const std::wstring& script : view->Scripts) registerScript(view, script);
        started = documentScriptsReady(view);
    }
    if (!started) {
        showStartupFailure();
        exitProcess(1);
    }
    fitBrowser(view);
    applySettings(view);
    checkPins(view);  // the new web view checks pinned keys as the old one did
    if (GetActiveWindow() == view->Window) focusBrowser(view);
    if (view->OnPageProcessGone) view->OnPageProcessGone();
}

}  // namespace

const std::string& ownPagesAddress() {
    // WebView2 lets the shell answer requests for http(s) addresses only: a host under a name
    // that never resolves (.invalid is reserved for that), so no server can answer.
    static const std::string address = "https://" + unguessableName() + ".vellamoria.invalid/";
    return address;
}

void initUiThread() {
    // Whatever is loaded by name from here on comes from the application's or the system's
    // folder, never from the current folder or PATH.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // OLE1 DDE off, as the shell's documentation asks of a thread that calls ShellExecuteW.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(hr)) std::fprintf(stderr, "Warning: CoInitializeEx call failed: E=%08x\n", hex(hr));
}

View* createView(const StartOptions& options) {
    auto* view = new View;
    view->UiThread = GetCurrentThreadId();
    view->takeOptions(options);
    view->MayReadClipboard = options.MayReadClipboard;
    setAppUserModelId(options.AppUserModelId);
    view->Debug = options.Debug;
    view->UserDataFolder = wide(options.UserDataFolder);
    view->Background = options.Background & 0xffffffu;
    if (!createWindows(view, options)) {
        std::fprintf(stderr, "Creating the window failed: %s\n",
                     errorText(HRESULT_FROM_WIN32(GetLastError())).c_str());
        return nullptr;
    }
    if (!options.Hidden) {
        ShowWindow(view->Window, SW_SHOW);
        UpdateWindow(view->Window);
        SetFocus(view->Window);
    }
    view->OnBrowserStarting = options.OnBrowserStarting;

    // The window stays responsive while the browser starts.
    if (!startBrowser(view)) return nullptr;

    fitBrowser(view);
    applySettings(view);
    checkPins(view);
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
    // The frame at the DPI of the window's own screen (Windows 10 1607 and later); older
    // systems know one DPI for the whole session.
    using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    using DpiForWindow = UINT(WINAPI*)(HWND);
    static const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    static const auto adjustForDpi = reinterpret_cast<AdjustForDpi>(
        reinterpret_cast<void*>(GetProcAddress(user32, "AdjustWindowRectExForDpi")));
    static const auto dpiForWindow =
        reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    RECT outer{0, 0, width, height};
    UINT dpi = dpiForWindow ? dpiForWindow(view->Window) : 0;
    if (!adjustForDpi || dpi == 0 || !adjustForDpi(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi)) {
        outer = RECT{0, 0, width, height};
        AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
    }
    SetWindowPos(view->Window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    fitBrowser(view);
}

void* windowHandle(View* view) { return view->Window; }

void showMaximized(void* windowHandle) { ShowWindow(static_cast<HWND>(windowHandle), SW_MAXIMIZE); }

void addDocumentScript(View* view, std::string_view script) {
    // Kept for a new browser, should this one's process end.
    view->Scripts.push_back(wide(script));
    registerScript(view, view->Scripts.back());
}

namespace webview2 {

void registerScript(View* view, const std::wstring& text) {
    // A script is certain to run only once its registration has completed
    // (documentScriptsReady waits for that); no order among the scripts is promised, and the
    // page's scripts rely on none.
    ++view->ScriptsPending;
    HRESULT hr = withHandler<ScriptAdded>(
        [view](HRESULT result, LPCWSTR) {
            --view->ScriptsPending;
            if (FAILED(result) && SUCCEEDED(view->ScriptFailure)) view->ScriptFailure = result;
            return S_OK;
        },
        [&](auto* h) { return view->WebView->AddScriptToExecuteOnDocumentCreated(text.c_str(), h); });
    if (FAILED(hr)) {
        --view->ScriptsPending;
        if (SUCCEEDED(view->ScriptFailure)) view->ScriptFailure = hr;
    }
}

}  // namespace webview2

bool documentScriptsReady(View* view) {
    pumpUntil(view, [view] { return view->ScriptsPending == 0 || FAILED(view->ScriptFailure); });
    if (SUCCEEDED(view->ScriptFailure)) return true;
    std::fprintf(stderr, "Registering a document script failed with %08x\n", hex(view->ScriptFailure));
    return false;
}

void showHtml(View* view, std::string_view html) {
    if (!browserLive(view)) return;
    // Not NavigateToString: its documents report about:blank, which any page can reach, and
    // it refuses texts over 2 MB. The shell's own address names each of its pages for good.
    check("Navigate", view->WebView->Navigate(wide(view->Pages.addressOf(html)).c_str()));
}

void navigateTo(View* view, std::string_view url) {
    if (browserLive(view)) check("Navigate", view->WebView->Navigate(wide(url).c_str()));
}

// The page has been asked for, and the runtime takes navigations in the order asked: what fn
// asks for comes after it. (A navigation that follows at once may replace the page before it
// paints; the browser's default background, the splash's colour, is what shows then.)
void afterPageShown(View* view, std::function<void()> fn) { runOnUiThread(view, std::move(fn)); }

void runScript(View* view, std::string_view script) {
    if (!browserLive(view)) return;
    std::wstring text = wide(script);
    check("ExecuteScript", withHandler<ScriptExecuted>(
                               [](HRESULT, LPCWSTR) { return S_OK; },
                               [&](auto* h) { return view->WebView->ExecuteScript(text.c_str(), h); }));
}

void postWebMessage(View* view, std::string_view text) {
    if (!browserLive(view)) return;
    // The echo of the message being handled goes back in the UTF-16 the runtime gave: a saved
    // file's message is tens of megabytes, and converting it again would copy it twice more.
    const IncomingMessage* incoming = view->Incoming;
    if (incoming && text.data() == incoming->Text.data() && text.size() == incoming->Text.size()) {
        // The echo is for the document that sent the text: once the window has begun to show
        // another (a link followed between the message and now), it goes nowhere. The new
        // document cannot have come before the shell saw its navigation begin: the runtime
        // waits for that event's handler, which may cancel it.
        if (incoming->Document != view->Document) return;
        if (incoming->Wide) {
            check("PostWebMessageAsString", view->WebView->PostWebMessageAsString(incoming->Wide));
            return;
        }
    }
    check("PostWebMessageAsString", view->WebView->PostWebMessageAsString(wide(text).c_str()));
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

void destroyView(View* view) {
    // The process may end before the window handles the close: the browser is closed now.
    closeBrowser(view);
    PostMessageW(view->Window, WM_CLOSE, 0, 0);
}

std::mutex& lock(View* view) { return view->Lock; }

void exitProcess(int status) {
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace host

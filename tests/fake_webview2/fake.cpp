// A stand-in WebView2 runtime for driving the Windows host under Wine. It implements the
// environment, controller, web view, settings and event-argument objects from the shell's
// own declarations, records every call the shell makes as one JSON object per line, and
// plays a scenario the test gives through environment variables:
//
//   VL_FAKE_WV2_LOG          file the calls are appended to (nothing is recorded without it)
//   VL_FAKE_WV2_LOADER_HR    the entry point returns this code at once (hex, e.g. 0x80070002)
//   VL_FAKE_WV2_ENVIRONMENT_HR, VL_FAKE_WV2_CONTROLLER_HR
//                            the completion handlers receive this code and no object; a
//                            list (0x0,0x80070005) gives the code of each creation in turn
//                            (a browser made anew after its process ended), S_OK past its end
//   VL_FAKE_WV2_FAIL         Method=0xHR[,Method=0xHR...]: that method records its call and
//                            returns the code (get_Settings, put_AreDevToolsEnabled, ...)
//   VL_FAKE_WV2_DELAY_MS     environment and controller complete this much later
//   VL_FAKE_WV2_SCRIPTS_LATE_MS
//                            document-script registrations complete this much later, and
//                            in reverse order (as the real runtime may: only a completion
//                            makes a script certain to run)
//   VL_FAKE_WV2_SCRIPT_FAIL  <n>=0xHR: the n-th registration (from 1) completes with that code
//   VL_FAKE_WV2_SCENARIO     file of lines; "after <Method>" starts a block whose actions run,
//                            in order and each in its own turn of the message loop, once the
//                            shell has called <Method> (counting from the previous block):
//                              message <source> <text>   WebMessageReceived, string message
//                              json <source> <json>      WebMessageReceived, non-string message
//                              long-message <source> <n> <text>
//                                                        a string message whose first '#' stands
//                                                        for n characters 'x' (recorded by its
//                                                        length and first 4096 bytes)
//                              memory <label>            records the process's private bytes
//                              permission <kind> [<uri>] PermissionRequested with that kind,
//                                                        asked by a document at <uri>
//                              newwindow <uri>           NewWindowRequested (window.open, or a
//                                                        link with target="_blank") after a click
//                              newwindow-unasked <uri>   the same without a click (a script)
//                              process-failed <kind>     ProcessFailed with that kind; kind 0
//                                                        (the browser process exited) leaves
//                                                        every object of it dead but Close
//                              unresponsive <n> <ms>     ProcessFailed "page unresponsive" n
//                                                        times, <ms> apart
//                              dpi <dpi> <l> <t> <r> <b> WM_DPICHANGED to the shell's window
//                                                        with that DPI and suggested rectangle
//                              back                      the user goes back in the history
//                              page-navigates <uri>      the page itself navigates (a link, a
//                                                        script), without the shell asking;
//                                                        "@filter" at its start stands for the
//                                                        first resource filter's address
//                              close                     WM_CLOSE to the shell's window
//                              wait <ms>                 the actions after it come this much later
//                              restore                   the user restores the maximised window
//                              certificate-error <status> <uri> <pem file>
//                                                        ServerCertificateErrorDetected for a
//                                                        request of <uri> whose server showed
//                                                        the certificate in <pem file>, with
//                                                        that COREWEBVIEW2_WEB_ERROR_STATUS;
//                                                        the action the handlers leave is
//                                                        recorded (after a deferral completes)
//   VL_FAKE_WV2_NO_14        any value: a runtime older than ICoreWebView2_14 (QueryInterface
//                            for it fails), which cannot report certificate errors
//                            <text> is the rest of the line, taken verbatim; a <source> of
//                            @current is the address of the document the window shows.
//
// Navigation as the runtime does it: Navigate and NavigateToString commit a document a turn
// later (NavigateToString's report about:blank; texts over 2 MB are refused); an address that
// matches a WebResourceRequested filter is first asked of the shell's handler, whose answer is
// recorded; "back" asks again for the earlier address. Each top-level navigation raises
// NavigationStarting before its document commits. After Controller.Close, or once the browser
// process has exited, every call but Close is misuse until a new environment is made.
//
// Built twice from this file: as WebView2Loader.dll (the loader's export) and as
// EmbeddedBrowserWebView.dll (the installed runtime's internal export).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/webview2/webview2.hpp"
#include <psapi.h>
#include "text.hpp"

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

namespace {

// ---------------------------------------------------------------- recording

std::string utf8(const wchar_t* text) {
    // A null pointer and an empty text both come back empty here. Where the log must tell them
    // apart, the wide overload of quote tests for null before it calls this.
    if (!text) return {};
    // With -1 as the length the count includes the terminator: "abc" gives 4, an empty text 1, and
    // a failed conversion 0. The test below therefore covers both the empty and the failed case.
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    // The string was sized n - 1, and the n-th byte written is the terminator, which lands on the
    // null the string already ends with.
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// The reverse of utf8, with the same counting of the terminator. It converts from c_str(), so a
// text with an embedded null is cut there, and a failed conversion gives an empty string.
std::wstring wideOf(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

// Reads the variable anew on each call, so a caller that does not keep the result sees later
// changes. Unset, empty and too long all come back as an empty string, which callers take as "not
// set".
std::string env(const char* name) {
    std::wstring wname = wideOf(name);
    wchar_t buffer[4096];
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buffer, 4096);
    // When the buffer is too small the function returns the size it needs, terminator included, so
    // 4096 or more means nothing usable was copied. The longest value that fits has 4095
    // characters.
    if (n == 0 || n >= 4096) return {};
    return utf8(buffer);
}

HRESULT parseHr(const std::string& text) {
    // Base 0 accepts 0x for hex and plain digits for decimal. Parsing stops at the first character
    // that is no digit, so "0x80004005,Navigate=0x1" yields 0x80004005; call and nthCode rely on
    // this to hand over the rest of a list uncut. Text without a number gives 0, which is S_OK.
    return static_cast<HRESULT>(std::strtoul(text.c_str(), nullptr, 0));
}

std::string quote(const std::string& s) { return text::quoted(s); }
// A null pointer becomes a bare JSON null rather than an empty string, so the log shows whether
// the shell passed no argument or an empty one.
std::string quote(const wchar_t* text) { return text ? quote(utf8(text)) : "null"; }
std::string number(long long value) { return std::to_string(value); }
// Writes the four edges, not a width and height: a rectangle from (10, 20) that is 100 wide and 50
// high is [10,20,110,70].
std::string rect(const RECT& r) {
    return "[" + number(r.left) + "," + number(r.top) + "," + number(r.right) + "," + number(r.bottom) + "]";
}

// The way into the log for calls, events and errors alike. The file is opened on the first line
// written and kept in a static, so changing the log variable after that has no effect.
void writeLine(const std::string& line) {
    static std::mutex lock;
    static HANDLE file = [] {
        std::wstring path = wideOf(env("VL_FAKE_WV2_LOG"));
        if (path.empty()) return INVALID_HANDLE_VALUE;
        // Append access puts each write at the end of the file, and OPEN_ALWAYS keeps what is
        // already there, so several processes or runs can add to one log. The sharing flags let a
        // test read it while the shell is still running.
        return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }();
    if (file == INVALID_HANDLE_VALUE) return;
    // call also records calls that arrive on a wrong thread, so two threads can get here at once;
    // the lock keeps their lines apart.
    std::lock_guard<std::mutex> hold(lock);
    // The newline joins the text before the write, so that a line and its end go out in a single
    // WriteFile and the process cannot end between them.
    std::string text = line + "\n";
    DWORD written = 0;
    // Unbuffered: the shell may end the process at any moment.
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Misuse goes into the same log as the calls, under the call name "error", and the fake carries
// on. Its place between the other lines shows what the shell was doing at the time.
void error(const std::string& what) { writeLine("{\"call\":\"error\",\"what\":" + quote(what) + "}"); }

// ---------------------------------------------------------------- running things later

constexpr UINT laterMessage = WM_APP + 7;
// Created by the first use of later and kept from then on. A window's messages are handled by the
// thread that made it, so that first use decides on which thread completions, events and scenario
// actions run.
HWND laterWindow = nullptr;

// Runs one function queued by later. The pointer comes by one of two routes: in lParam for a
// posted message, or as the timer's ID in wParam for a delayed one.
LRESULT CALLBACK laterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == laterMessage || message == WM_TIMER) {
        // Timers repeat until they are killed. This must come before the function runs: if the
        // function pumps messages itself, a second WM_TIMER with the same pointer would run it
        // again and then free it twice.
        if (message == WM_TIMER) KillTimer(window, wParam);
        auto* fn = reinterpret_cast<std::function<void()>*>(message == WM_TIMER ? wParam : lParam);
        (*fn)();
        // later gave up ownership when it queued the pointer, so it is freed here, after its
        // single run.
        delete fn;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Like the real runtime, completions and events arrive through the UI thread's messages.
void later(std::function<void()> fn, unsigned delayMs = 0) {
    // The window is made on first need, which keeps the fake free of any start-up step of its own.
    if (!laterWindow) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = laterProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VellamoriaFakeWebView2";
        RegisterClassExW(&wc);
        // A message-only parent keeps this window off the screen, so it cannot be taken for the
        // shell's own window when the "close" action looks for a visible one.
        laterWindow = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      wc.hInstance, nullptr);
    }
    // A message can carry no more than a pointer-sized value, so the function moves to the heap
    // and belongs to the queued message or timer until laterProc deletes it.
    auto* heap = new std::function<void()>(std::move(fn));
    // Without a delay the function is posted, and posted messages arrive in the order they were
    // queued; load-before-action ordering rests on that. With a delay it waits on a timer whose ID
    // is the heap address, which is unique among the functions still pending.
    if (delayMs)
        SetTimer(laterWindow, reinterpret_cast<UINT_PTR>(heap), delayMs, nullptr);
    else
        PostMessageW(laterWindow, laterMessage, 0, reinterpret_cast<LPARAM>(heap));
}

// ---------------------------------------------------------------- scenario

struct Block {
    // Compared for equality with the name given to call, prefix included: "args.put_State" is
    // matched, "put_State" alone is not.
    std::string After;
    // Whole lines, verb and operands together. They are taken apart when they run, so a misspelt
    // verb is reported at that moment and not while the file is loaded.
    std::vector<std::string> Actions;
};

// Reads the scenario into blocks in file order. No variable means no scenario and no complaint; a
// file that cannot be opened is reported and then treated as an empty scenario.
std::vector<Block> loadScenario() {
    std::vector<Block> blocks;
    std::string path = env("VL_FAKE_WV2_SCENARIO");
    if (path.empty()) return blocks;
    FILE* f = _wfopen(wideOf(path).c_str(), L"rb");
    if (!f) {
        error("scenario file cannot be read: " + path);
        return blocks;
    }
    std::string content;
    char chunk[4096];
    // The file is read as raw bytes, so Windows line ends survive to this point and the carriage
    // return is taken off each line below.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) content.append(chunk, n);
    std::fclose(f);
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t end = content.find('\n', at);
        // The last line may lack a newline. It then ends at the end of the content, and the step
        // to end + 1 goes past the size and stops the loop.
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A '#' starts a comment in the first column only. Elsewhere it is part of the line, which
        // long-message needs for its placeholder.
        if (line.empty() || line[0] == '#') continue;
        // Searching backwards from position 0 can match nowhere but at the start, so this is a
        // prefix test. The 6 below is the length of "after " with its space.
        if (line.rfind("after ", 0) == 0)
            blocks.push_back({line.substr(6), {}});
        else if (!blocks.empty())
            blocks.back().Actions.push_back(line);
        else
            error("scenario action before any 'after': " + line);
    }
    return blocks;
}

// Declared early because queueActions hands work to it, while its body needs the environment and
// the argument types defined further down.
void runAction(const std::string& action);

// Each action in its own turn, in order; "wait <ms>" holds back the ones after it.
void queueActions(std::vector<std::string> actions, std::size_t from) {
    // Queues actions from index `from` on, each as a separate message, so that messages the shell
    // posts in response to one action can be handled between it and later ones.
    for (std::size_t i = from; i < actions.size(); ++i) {
        if (actions[i].rfind("wait ", 0) == 0) {
            // The actions behind the wait are not queued yet. The lambda takes a copy of the list
            // and resumes at i + 1 when the time is up: for "back", "wait 50", "close", back is
            // posted now and close is posted by the second pass 50 ms later.
            unsigned ms = static_cast<unsigned>(std::strtoul(actions[i].c_str() + 5, nullptr, 10));
            // A wait of 0, or one without a readable number, becomes 1 ms, so it still goes
            // through a timer and not through a plain post.
            later([actions, i] { queueActions(actions, i + 1); }, ms ? ms : 1);
            return;
        }
        // The text is copied into the lambda, because the list belongs to this function and is
        // gone when the message arrives.
        later([action = actions[i]] { runAction(action); });
    }
}

// Set by Close and cleared when a new environment is started. It is one flag for the whole
// process, not one per controller, so it describes the newest browser.
bool controllerClosed = false;
// Set once the handlers of a process-failed event of kind 0 have returned, and cleared with
// controllerClosed. It makes later calls count as misuse and stops navigations that are still
// pending.
bool browserGone = false;

// Every recorded call passes here: it is written down, may start the scenario's next block,
// and may have been told to fail. `effect` is what the call sets going when it does not fail;
// it runs before the scenario's actions for this call are queued.
HRESULT call(const char* method, const std::string& fields = {}, const std::function<void()>& effect = {}) {
    // The record comes before the checks and before any forced failure, so a call that is refused
    // still appears, followed by the reason. `fields` must start with its own comma, since it is
    // appended straight after the method name.
    writeLine("{\"call\":" + quote(method) + fields + "}");
    // The misuse checks only report; the call goes on and returns what it would have returned
    // anyway. That keeps the shell running, so one log can show more than the first mistake.
    if (controllerClosed) error(std::string(method) + " called after Controller.Close");
    if (browserGone && std::strcmp(method, "Close") != 0)
        error(std::string(method) + " called after the browser process exited");
    // The first call (the entry point) comes from the UI thread; the runtime may be used from
    // no other, and a background task's outcome that skipped the dispatch queue shows here.
    static const DWORD uiThread = GetCurrentThreadId();
    if (GetCurrentThreadId() != uiThread) error(std::string(method) + " called off the UI thread");

    // The commas around the list and the name make the search match whole names: ",get_Source=" is
    // not found in ",args.get_Source=0x80004005,". The list is read on each call.
    std::string failures = "," + env("VL_FAKE_WV2_FAIL") + ",";
    std::string key = std::string(",") + method + "=";
    std::size_t found = failures.find(key);
    // The rest of the list is passed on uncut, as parseHr stops at the next comma. A method that
    // is not listed gets S_OK.
    HRESULT hr = found != std::string::npos ? parseHr(failures.substr(found + key.size())) : S_OK;
    // A method told to fail must leave no trace but its record, so its effect is dropped: a failed
    // Navigate, for example, loads no document.
    if (SUCCEEDED(hr) && effect) effect();

    // The blocks are loaded on the first recorded call and `next` marks the one being waited for.
    // Later blocks are not looked at until it has started, so two blocks that both say "after
    // Navigate" belong to the first and the second Navigate.
    static std::vector<Block> blocks = loadScenario();
    static std::size_t next = 0;
    if (next < blocks.size() && blocks[next].After == method) {
        // This only queues; the actions run after the call has returned to the shell. As the
        // effect has queued its work already, a document that Navigate loads is committed before
        // the first action of an "after Navigate" block.
        queueActions(blocks[next].Actions, 0);
        ++next;
    }
    return hr;
}

// ---------------------------------------------------------------- COM plumbing

// Handlers must answer QueryInterface for their own IID and IUnknown, with the same object.
template <class I>
void checkHandler(I* handler, const char* what) {
    // A null handler is reported and not touched. Whether the call can go on without one is for
    // the caller to decide, as addHandler does by returning E_INVALIDARG.
    if (!handler) {
        error(std::string("null handler for ") + what);
        return;
    }
    void* same = nullptr;
    void* unknown = nullptr;
    // Starts as a pointer that is not null, so the check below can see whether the handler cleared
    // it, as COM asks of a QueryInterface that fails.
    void* other = reinterpret_cast<void*>(1);
    // Success alone is not enough: the pointer returned has to be the very one that was passed in.
    if (handler->QueryInterface(I::iid, &same) != S_OK || same != handler)
        error(std::string("QueryInterface for its own IID fails: ") + what);
    if (handler->QueryInterface(IID_IUnknown, &unknown) != S_OK || !unknown)
        error(std::string("QueryInterface for IUnknown fails: ") + what);
    if (handler->QueryInterface(IID_IDispatch, &other) != E_NOINTERFACE || other != nullptr)
        error(std::string("QueryInterface for a foreign IID succeeds: ") + what);
    // Gives back the references the two successful queries took, so the check leaves the handler's
    // count as it found it.
    if (same) static_cast<IUnknown*>(same)->Release();
    if (unknown) static_cast<IUnknown*>(unknown)->Release();
}

// Runtime objects live as long as the process; the fake keeps one reference of its own, so
// a count that reaches zero means the shell released more than it took.
template <class I>
struct Object : I {
    // Starts at 1 for the fake's own reference. After an event's handlers have run, a count other
    // than 1 shows that the shell kept a reference or released one too many; runAction and load
    // test for that.
    std::atomic<long> Refs{1};
    const char* Name;
    explicit Object(const char* name) : Name(name) {}

    // Knows just IUnknown and the interface the object was built on. WebView and Controller derive
    // from later interfaces and answer for the base interface themselves before they come here.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, I::iid)) {
            *object = static_cast<I*>(this);
            // A pointer handed out by QueryInterface carries a reference that the caller has to
            // release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++Refs); }
    // Does not delete at zero, because the object is meant to outlive the shell's references. Zero
    // can be reached only by giving up the fake's own reference, so it is reported already at 0
    // and not first below it.
    ULONG STDMETHODCALLTYPE Release() override {
        long left = --Refs;
        if (left <= 0) error(std::string("released more often than referenced: ") + Name);
        // Clamped because the result is unsigned: a count of -1 would otherwise read as
        // 4294967295.
        return static_cast<ULONG>(left < 0 ? 0 : left);
    }
};

// The window the shell passed when it asked for a controller, and null until then. Bounds records
// read it, and the restore, dpi and close actions act on it.
HWND parentWindow = nullptr;

// Describes the window as it is at this moment, as JSON fields that start with a comma so they can
// follow others. It sends a message to the window, so the shell's window procedure runs while the
// record is being built.
std::string windowFields(HWND window) {
    RECT outer{}, client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    // The structure starts zeroed, so the minimum size recorded below is what the window procedure
    // wrote into it, and zeros mean that it set none.
    MINMAXINFO info{};
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // A client rectangle starts at (0, 0), so its right and bottom edges are already the width and
    // height.
    return ",\"window\":" + rect(outer) + ",\"client\":[" + number(client.right) + "," +
           number(client.bottom) + "],\"zoomed\":" + (IsZoomed(window) ? "true" : "false") +
           ",\"visible\":" + (IsWindowVisible(window) ? "true" : "false") + ",\"minTrack\":[" +
           number(info.ptMinTrackSize.x) + "," + number(info.ptMinTrackSize.y) + "]";
}

// Strings returned through COM are freed by the receiver with CoTaskMemFree, so each getter has to
// hand out a fresh copy from that allocator and not a pointer into its own object.
wchar_t* taskString(const std::string& text) {
    std::wstring w = wideOf(text);
    // The added 1 makes room for the terminator, which c_str() supplies to the copy below.
    auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return out;
}

// Gives an interface method that the fake does not play a body which records the call and returns
// E_NOTIMPL. Its out parameters stay untouched. If the shell starts to use such a method, its name
// turns up in the log, and it needs a real body here.
#define NOT_USED(name, ...)                                \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { \
        call(#name);                                       \
        return E_NOTIMPL;                                  \
    }

// ---------------------------------------------------------------- settings

struct Settings : Object<ICoreWebView2Settings> {
    Settings() : Object("Settings") {}
    NOT_USED(get_IsScriptEnabled, BOOL*)
    NOT_USED(put_IsScriptEnabled, BOOL)
    NOT_USED(get_IsWebMessageEnabled, BOOL*)
    NOT_USED(put_IsWebMessageEnabled, BOOL)
    NOT_USED(get_AreDefaultScriptDialogsEnabled, BOOL*)
    NOT_USED(put_AreDefaultScriptDialogsEnabled, BOOL)
    NOT_USED(get_IsStatusBarEnabled, BOOL*)
    NOT_USED(put_IsStatusBarEnabled, BOOL)
    NOT_USED(get_AreDevToolsEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
        // The value is recorded and not stored, since nothing in the fake depends on it.
        return call("put_AreDevToolsEnabled", ",\"value\":" + std::string(enabled ? "true" : "false"));
    }
    NOT_USED(get_AreDefaultContextMenusEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override {
        return call("put_AreDefaultContextMenusEnabled",
                    ",\"value\":" + std::string(enabled ? "true" : "false"));
    }
};

// ---------------------------------------------------------------- event arguments

struct WebMessageArgs : Object<ICoreWebView2WebMessageReceivedEventArgs> {
    // For a string message Text is the text itself; for a "json" action it is JSON already.
    // IsString tells the getters which of the two they hold.
    std::string Source, Text;
    bool IsString;
    WebMessageArgs(std::string source, std::string text, bool isString)
        : Object("WebMessageReceivedEventArgs"),
          Source(std::move(source)),
          Text(std::move(text)),
          IsString(isString) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        // The "args." prefix keeps this apart from the web view's own get_Source, both in the log
        // and in the variables that name a method.
        call("args.get_Source");
        *source = taskString(Source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        // A string message has to be turned into a JSON string first, so the text hi comes back
        // with quotes around it. A "json" message is returned just as the scenario wrote it.
        call("args.get_WebMessageAsJson");
        *json = taskString(IsString ? quote(Text) : Text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        call("args.TryGetWebMessageAsString");
        // A message that is no string has no text form, so the out parameter is cleared and the
        // call fails. The caller has to check the result before it uses the pointer.
        if (!IsString) {
            *text = nullptr;
            return E_INVALIDARG;
        }
        *text = taskString(Text);
        return S_OK;
    }
};

struct PermissionArgs : Object<ICoreWebView2PermissionRequestedEventArgs> {
    // The number from the scenario, cast without a check, so a test can also pass a kind that the
    // shell has no name for.
    COREWEBVIEW2_PERMISSION_KIND Kind;
    std::string Uri;
    PermissionArgs(int kind, std::string uri)
        : Object("PermissionRequestedEventArgs"),
          Kind(static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind)),
          Uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        call("args.get_Uri");
        *uri = taskString(Uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        call("args.get_PermissionKind");
        *kind = Kind;
        return S_OK;
    }
    NOT_USED(get_IsUserInitiated, BOOL*)
    NOT_USED(get_State, COREWEBVIEW2_PERMISSION_STATE*)
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        // The kind is repeated beside the state, so this one line tells which permission got which
        // answer. The state is not kept, because nothing is granted here.
        return call("args.put_State", ",\"kind\":" + number(Kind) + ",\"state\":" + number(state));
    }
};

struct NewWindowArgs : Object<ICoreWebView2NewWindowRequestedEventArgs> {
    std::string Uri;
    // What the handlers decide stays in Handled and NewWindow until they have returned; runAction
    // then reads both to tell whether the runtime would open a window of its own.
    BOOL Handled = FALSE;
    // Later tested for null and nothing else, so no reference is taken.
    ICoreWebView2* NewWindow = nullptr;
    explicit NewWindowArgs(std::string uri) : Object("NewWindowRequestedEventArgs"), Uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        call("args.get_Uri");
        *uri = taskString(Uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        NewWindow = window;
        return call("args.put_NewWindow");
    }
    NOT_USED(get_NewWindow, ICoreWebView2**)
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        Handled = handled;
        return call("args.put_Handled", ",\"value\":" + std::string(handled ? "true" : "false"));
    }
    NOT_USED(get_Handled, BOOL*)
    BOOL UserInitiated = TRUE;
    // The value comes from the scenario's verb: runAction sets it to false for newwindow-unasked
    // before any handler runs.
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* clicked) override {
        call("args.get_IsUserInitiated");
        *clicked = UserInitiated;
        return S_OK;
    }
};

// Offers no getters of its own. It gives the handlers an object to receive, and its count is
// checked after they return.
struct NavigationStartingArgs : Object<ICoreWebView2NavigationStartingEventArgs> {
    NavigationStartingArgs() : Object("NavigationStartingEventArgs") {}
};

struct ProcessFailedArgs : Object<ICoreWebView2ProcessFailedEventArgs> {
    // Kept as a plain number, so it can be logged and compared directly; the getter casts it to
    // the enumeration.
    int Kind;
    explicit ProcessFailedArgs(int kind) : Object("ProcessFailedEventArgs"), Kind(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        call("args.get_ProcessFailedKind");
        *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(Kind);
        return S_OK;
    }
};

// Lives inside its ResourceArgs but counts its own references, so a request the shell forgets to
// release is noticed even when the event arguments are balanced.
struct Request : Object<ICoreWebView2WebResourceRequest> {
    std::string Uri;
    explicit Request(std::string uri) : Object("WebResourceRequest"), Uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        call("request.get_Uri");
        *uri = taskString(Uri);
        return S_OK;
    }
};

// What CreateWebResourceResponse made; the runtime reads it back once the handler returned.
struct Response : Object<ICoreWebView2WebResourceResponse> {
    // Read when the document loads, not when the response is made, so the stream has to stay alive
    // in between; the constructor takes a reference for that.
    IStream* Content;
    int Status;
    std::string Reason, Headers;
    Response(IStream* content, int status, std::string reason, std::string headers)
        : Object("WebResourceResponse"),
          Content(content),
          Status(status),
          Reason(std::move(reason)),
          Headers(std::move(headers)) {
        // A response may have no body, in which case the content is null and readAll later gives
        // an empty text.
        if (Content) Content->AddRef();
    }
};
// Every response the environment has made. load looks up the pointer a handler gave it in this
// list, and so gets back to the full object without casting a pointer it does not know.
std::vector<Response*> responses;

struct ResourceArgs : Object<ICoreWebView2WebResourceRequestedEventArgs> {
    Request TheRequest;
    // Holds one reference to the answer given last. load releases it once the answer has been
    // recorded.
    ICoreWebView2WebResourceResponse* Given = nullptr;
    explicit ResourceArgs(std::string uri)
        : Object("WebResourceRequestedEventArgs"), TheRequest(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        call("args.get_Request");
        // The request is a member, yet the caller receives it as a counted pointer and has to
        // release it like any other.
        TheRequest.AddRef();
        *request = &TheRequest;
        return S_OK;
    }
    NOT_USED(get_Response, ICoreWebView2WebResourceResponse**)
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        HRESULT hr = call("args.put_Response");
        // The new reference is taken before the old one is released, so giving the same response
        // twice does not bring its count down to zero on the way. A null response simply clears
        // the earlier answer.
        if (response) response->AddRef();
        if (Given) Given->Release();
        Given = response;
        return hr;
    }
};

// Reads from the stream's current position to its end, so a stream the shell left at its end after
// writing shows up as empty content. A null stream, a failed read or a read of 0 bytes ends the
// loop.
std::string readAll(IStream* stream) {
    std::string out;
    char chunk[4096];
    ULONG n = 0;
    while (stream && SUCCEEDED(stream->Read(chunk, sizeof chunk, &n)) && n > 0) out.append(chunk, n);
    return out;
}

// The runtime's filter patterns: '*' stands for any run of characters.
bool matches(const char* pattern, const char* text) {
    if (*pattern == '\0') return *text == '\0';
    // The star first tries to stand for nothing, then takes one character and tries again. For
    // "a*c" against "abbc" the star fails on "bbc" and "bc", and matches once it has taken both
    // b's. The whole text has to be used up, not just a prefix.
    if (*pattern == '*') return matches(pattern + 1, text) || (*text && matches(pattern, text + 1));
    return *pattern == *text && matches(pattern + 1, text + 1);
}

// ---------------------------------------------------------------- web view

template <class H>
HRESULT addHandler(const char* method, std::vector<H*>& list, H* handler, EventRegistrationToken* token) {
    // A forced failure returns before the handler is looked at, so no reference is taken for a
    // registration that the shell was told did not happen.
    HRESULT hr = call(method);
    if (FAILED(hr)) return hr;
    checkHandler(handler, method);
    if (!handler) return E_INVALIDARG;
    // The list keeps the handler for later events, so it needs a reference of its own. The shell
    // is free to release its reference as soon as this returns.
    handler->AddRef();
    list.push_back(handler);
    // Each handler type has its own copy of this counter, since the function is a template. Tokens
    // are therefore unique among handlers of one type: the first of each type gets 1. The token
    // pointer may be null.
    static __int64 next = 1;
    if (token) token->value = next++;
    return S_OK;
}

// ---------------------------------------------------------------- certificate errors

std::string readTextFile(const std::string& path) {
    std::string content;
    FILE* f = _wfopen(wideOf(path).c_str(), L"rb");
    if (!f) {
        // The certificate event is still raised after this, with an empty PEM text, so the error
        // line is what tells a wrong path from a certificate the shell could not read.
        error("file cannot be read: " + path);
        return content;
    }
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) content.append(chunk, n);
    std::fclose(f);
    return content;
}

// Its PEM text is the one part the fake can give; it does not take the certificate apart, so
// subject, issuer and dates are not available.
struct Certificate : Object<ICoreWebView2Certificate> {
    std::string Pem;
    explicit Certificate(std::string pem) : Object("Certificate"), Pem(std::move(pem)) {}
    NOT_USED(get_Subject, LPWSTR*)
    NOT_USED(get_Issuer, LPWSTR*)
    NOT_USED(get_ValidFrom, double*)
    NOT_USED(get_ValidTo, double*)
    NOT_USED(get_DerEncodedSerialNumber, LPWSTR*)
    NOT_USED(get_DisplayName, LPWSTR*)
    HRESULT STDMETHODCALLTYPE ToPemEncoding(LPWSTR* pem) override {
        HRESULT hr = call("Certificate.ToPemEncoding");
        *pem = taskString(Pem);
        return hr;
    }
    NOT_USED(get_PemEncodedIssuerCertificateChain, ICoreWebView2StringCollection**)
};

struct Deferral : Object<ICoreWebView2Deferral> {
    // Set by runAction after the handlers have returned without completing. It is still empty when
    // a handler completes at once, and then runAction records the outcome itself.
    std::function<void()> OnComplete;
    bool Completed = false;
    Deferral() : Object("Deferral") {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        HRESULT hr = call("Deferral.Complete");
        // Reported when a second Complete arrives, as a deferral stands for one decision.
        if (Completed) error("a deferral completed twice");
        Completed = true;
        if (OnComplete) OnComplete();
        return hr;
    }
};

struct CertificateErrorArgs : Object<ICoreWebView2ServerCertificateErrorDetectedEventArgs> {
    int Status;
    std::string Uri;
    Certificate TheCertificate;
    // What counts when no handler writes an action, so a shell that ignores the event shows up in
    // the log with the default.
    int Action = COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;
    // Stays null unless a handler asks for a deferral, which is how runAction knows whether it has
    // to wait.
    Deferral* TheDeferral = nullptr;
    CertificateErrorArgs(int status, std::string uri, std::string pem)
        : Object("ServerCertificateErrorDetectedEventArgs"),
          Status(status),
          Uri(std::move(uri)),
          TheCertificate(std::move(pem)) {}
    HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
        HRESULT hr = call("CertificateError.get_ErrorStatus");
        *value = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(Status);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* value) override {
        HRESULT hr = call("CertificateError.get_RequestUri");
        *value = taskString(Uri);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_ServerCertificate(ICoreWebView2Certificate** value) override {
        HRESULT hr = call("CertificateError.get_ServerCertificate");
        TheCertificate.AddRef();
        *value = &TheCertificate;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* value) override {
        HRESULT hr = call("CertificateError.get_Action");
        *value = static_cast<COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION>(Action);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION value) override {
        // Stored as the effect of the call, so a forced failure leaves the earlier action in force
        // and the outcome shows it.
        return call("CertificateError.put_Action", ",\"action\":" + number(value),
                    [this, value] { Action = value; });
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        HRESULT hr = call("CertificateError.GetDeferral");
        // Made on the first request and shared by later ones, so all of them complete the same
        // deferral. The reference it starts with stays with the arguments, and the caller gets one
        // more.
        if (!TheDeferral) TheDeferral = new Deferral;
        TheDeferral->AddRef();
        *deferral = TheDeferral;
        return hr;
    }
};

struct WebView : Object<ICoreWebView2_14> {
    std::vector<ICoreWebView2ServerCertificateErrorDetectedEventHandler*> CertificateHandlers;
    // ICoreWebView2 itself, and ICoreWebView2_14 unless the runtime is to be older than it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object && IsEqualIID(riid, ICoreWebView2_14::iid)) {
            // Written directly and not through call: asking for an interface starts no scenario
            // block and is not subject to the misuse checks.
            writeLine("{\"call\":\"QueryInterface.ICoreWebView2_14\"}");
            if (!env("VL_FAKE_WV2_NO_14").empty()) {
                *object = nullptr;
                return E_NOINTERFACE;
            }
        }
        // The shared QueryInterface compares with ICoreWebView2_14 and IUnknown alone, so the base
        // interface has to be answered here or the shell could not ask for it.
        if (object && IsEqualIID(riid, ICoreWebView2::iid)) {
            *object = static_cast<ICoreWebView2*>(this);
            AddRef();
            return S_OK;
        }
        return Object<ICoreWebView2_14>::QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE
    add_ServerCertificateErrorDetected(ICoreWebView2ServerCertificateErrorDetectedEventHandler* handler,
                                       EventRegistrationToken* token) override {
        return addHandler("add_ServerCertificateErrorDetected", CertificateHandlers, handler, token);
    }
    NOT_USED(remove_ServerCertificateErrorDetected, EventRegistrationToken)
    NOT_USED(ClearServerCertificateErrorActions,
             ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler*)

    std::vector<ICoreWebView2WebMessageReceivedEventHandler*> MessageHandlers;
    // These lists are filled by the add_ methods through addHandler. Events call the handlers in
    // the order of registration, directly and on the UI thread.
    std::vector<ICoreWebView2PermissionRequestedEventHandler*> PermissionHandlers;
    std::vector<ICoreWebView2WebResourceRequestedEventHandler*> ResourceHandlers;
    std::vector<ICoreWebView2NavigationCompletedEventHandler*> NavigationHandlers;
    std::vector<ICoreWebView2NavigationStartingEventHandler*> StartingHandlers;
    std::vector<ICoreWebView2NewWindowRequestedEventHandler*> NewWindowHandlers;
    std::vector<ICoreWebView2ProcessFailedEventHandler*> FailureHandlers;
    // Patterns in the order the shell added them. The first one also supplies the address that
    // "@filter" stands for in page-navigates.
    std::vector<std::string> Filters;
    Settings TheSettings;
    // Counts the registrations that came with a completion handler, from 1. The number picks the
    // one that is to fail, goes into the script's ID and sets its delay.
    int ScriptCount = 0;
    // The document the window shows and the history that led to it.
    std::string Current = "about:blank";
    std::vector<std::string> History;
    // Index in History of the entry on show. It means something only while History is not empty.
    std::size_t At = 0;

    WebView() : Object("CoreWebView2") {}

    // A document at this address: what a filter catches is first asked of the handlers.
    void load(const std::string& uri) {
        // A navigation still pending when the controller was closed, or the browser ended,
        // loads nothing.
        if (controllerClosed || browserGone) return;
        auto* starting = new NavigationStartingArgs;
        // Logged before the handlers run, so whatever they call follows this line and can be told
        // to belong to the event.
        writeLine("{\"call\":\"event.NavigationStarting\",\"uri\":" + quote(uri) + "}");
        for (auto* handler : StartingHandlers) handler->Invoke(this, starting);
        if (starting->Refs != 1) error("unbalanced references on NavigationStartingEventArgs");
        bool filtered = false;
        for (const std::string& f : Filters) filtered = filtered || matches(f.c_str(), uri.c_str());
        // A filtered address is not fetched from anywhere: the handlers are asked for the
        // response, and what they gave, or that they gave none, is written down. The document is
        // committed in either case.
        if (filtered) {
            auto* args = new ResourceArgs(uri);
            writeLine("{\"call\":\"event.WebResourceRequested\",\"uri\":" + quote(uri) + "}");
            for (auto* handler : ResourceHandlers) handler->Invoke(this, args);
            Response* answer = nullptr;
            for (Response* r : responses)
                if (static_cast<ICoreWebView2WebResourceResponse*>(r) == args->Given) answer = r;
            // The handlers gave something, but it is not in the list of responses, so its status
            // and content cannot be read.
            if (args->Given && !answer) error("a response the environment did not make");
            if (answer)
                writeLine("{\"call\":\"resource.answered\",\"uri\":" + quote(uri) +
                          ",\"status\":" + number(answer->Status) + ",\"reason\":" + quote(answer->Reason) +
                          ",\"headers\":" + quote(answer->Headers) +
                          ",\"content\":" + quote(readAll(answer->Content)) + "}");
            else
                writeLine("{\"call\":\"resource.unanswered\",\"uri\":" + quote(uri) + "}");
            // Gives back the reference put_Response took, once the content has been read.
            if (args->Given) {
                args->Given->Release();
                args->Given = nullptr;
            }
            // The request is checked besides the arguments, since get_Request hands out a
            // reference to it that the arguments' own count does not show.
            if (args->Refs != 1 || args->TheRequest.Refs != 1)
                error("unbalanced references on WebResourceRequestedEventArgs");
        }
        // Changes only after the handlers have run, so get_Source called from within them still
        // gives the previous document's address.
        Current = uri;
        writeLine("{\"call\":\"document\",\"uri\":" + quote(uri) + "}");
    }
    // A new entry in the history, after the current one.
    void commit(const std::string& uri) {
        // A new page drops the entries ahead of the current one: with a, b, c in the history and a
        // on show, going to d leaves a, d. An empty history has no current entry, hence the test.
        if (!History.empty()) History.resize(At + 1);
        History.push_back(uri);
        At = History.size() - 1;
        // The history is up to date before the load begins. Going back calls load directly
        // instead, so that it adds no entry.
        load(uri);
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        HRESULT hr = call("get_Settings");
        if (FAILED(hr)) return hr;
        TheSettings.AddRef();
        *settings = &TheSettings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        HRESULT hr = call("get_Source");
        *uri = taskString(Current);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        // The shell's buffer may be gone when the load runs in a later turn, so the address is
        // copied now.
        std::string target = utf8(uri);
        return call("Navigate", ",\"uri\":" + quote(uri),
                    [this, target] { later([this, target] { commit(target); }); });
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        // The limit is in bytes, at two bytes for each wide character on Windows: a text of
        // 1048576 characters is still accepted, one more is refused. The terminator is not
        // counted.
        if (std::wcslen(html) * sizeof(wchar_t) > 2 * 1024 * 1024) {
            // A refused text is recorded by its length, which keeps megabytes of page out of the
            // log.
            call("NavigateToString", ",\"length\":" + number(static_cast<long long>(std::wcslen(html))));
            return E_INVALIDARG;
        }
        return call("NavigateToString", ",\"html\":" + quote(html),
                    [this] { later([this] { commit("about:blank"); }); });
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return addHandler("add_NavigationStarting", StartingHandlers, handler, token);
    }
    NOT_USED(remove_NavigationStarting, EventRegistrationToken)
    NOT_USED(add_ContentLoading, ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_ContentLoading, EventRegistrationToken)
    NOT_USED(add_SourceChanged, ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_SourceChanged, EventRegistrationToken)
    NOT_USED(add_HistoryChanged, ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_HistoryChanged, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return addHandler("add_NavigationCompleted", NavigationHandlers, handler, token);
    }
    NOT_USED(remove_NavigationCompleted, EventRegistrationToken)
    NOT_USED(add_FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler*,
             EventRegistrationToken*)
    NOT_USED(remove_FrameNavigationStarting, EventRegistrationToken)
    NOT_USED(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*,
             EventRegistrationToken*)
    NOT_USED(remove_FrameNavigationCompleted, EventRegistrationToken)
    NOT_USED(add_ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_ScriptDialogOpening, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return addHandler("add_PermissionRequested", PermissionHandlers, handler, token);
    }
    NOT_USED(remove_PermissionRequested, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return addHandler("add_ProcessFailed", FailureHandlers, handler, token);
    }
    NOT_USED(remove_ProcessFailed, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        HRESULT hr = call("AddScriptToExecuteOnDocumentCreated", ",\"script\":" + quote(script));
        if (FAILED(hr)) return hr;
        // A null handler is accepted here: the registration is recorded, but it gets no number and
        // nothing completes.
        if (handler) {
            checkHandler(handler, "AddScriptToExecuteOnDocumentCreated");
            // Keeps the handler alive until its completion has run; the lambda releases it
            // straight afterwards.
            handler->AddRef();
            int n = ++ScriptCount;
            std::wstring id = L"script-" + std::to_wstring(n);
            HRESULT result = S_OK;
            // Reading the number stops at the '=', so "2=0x80004005" makes the second registration
            // fail and leaves the others alone.
            std::string failing = env("VL_FAKE_WV2_SCRIPT_FAIL");
            if (std::size_t eq = failing.find('=');
                eq != std::string::npos && std::atoi(failing.c_str()) == n)
                result = parseHr(failing.substr(eq + 1));
            // Late, the later ones first.
            unsigned late =
                static_cast<unsigned>(std::strtoul(env("VL_FAKE_WV2_SCRIPTS_LATE_MS").c_str(), nullptr, 10));
            // Each later script waits 40 ms less. With 100 ms asked for, the first completes after
            // 860 ms, the second after 820 and the twentieth after 100. From the twentieth on the
            // delay stays the same. Without the setting it is 0, and completions arrive in order.
            unsigned delay = late ? late + static_cast<unsigned>(n < 20 ? (20 - n) * 40 : 0) : 0;
            later(
                [handler, id, n, result] {
                    // Written before the handler runs, so the calls the shell makes in answer come
                    // after it. The code goes through unsigned and is logged as a positive
                    // decimal: 0x80070005 reads 2147942405.
                    writeLine("{\"call\":\"script.completed\",\"n\":" + number(n) +
                              ",\"hr\":" + number(static_cast<unsigned>(result)) + "}");
                    // A failed registration has no ID to give, so the handler gets null. The
                    // string lives in the lambda and is valid for the length of this call.
                    handler->Invoke(result, SUCCEEDED(result) ? id.c_str() : nullptr);
                    handler->Release();
                },
                delay);
        }
        return S_OK;
    }
    NOT_USED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        HRESULT hr = call("ExecuteScript", ",\"script\":" + quote(script));
        if (FAILED(hr)) return hr;
        if (handler) {
            checkHandler(handler, "ExecuteScript");
            handler->AddRef();
            // No script is run. The completion reports success with the JSON text null, a turn
            // later, so the shell cannot count on having the result when ExecuteScript returns.
            later([handler] {
                handler->Invoke(S_OK, L"null");
                handler->Release();
            });
        }
        return S_OK;
    }
    NOT_USED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
             ICoreWebView2CapturePreviewCompletedHandler*)
    NOT_USED(Reload)
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        // There is no page to receive the message, so the record is its whole effect.
        return call("PostWebMessageAsJson", ",\"json\":" + quote(json));
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        return call("PostWebMessageAsString", ",\"text\":" + quote(text));
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return addHandler("add_WebMessageReceived", MessageHandlers, handler, token);
    }
    NOT_USED(remove_WebMessageReceived, EventRegistrationToken)
    NOT_USED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
             ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
    NOT_USED(get_BrowserProcessId, UINT32*)
    NOT_USED(get_CanGoBack, BOOL*)
    NOT_USED(get_CanGoForward, BOOL*)
    NOT_USED(GoBack)
    NOT_USED(GoForward)
    NOT_USED(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
    NOT_USED(Stop)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return addHandler("add_NewWindowRequested", NewWindowHandlers, handler, token);
    }
    NOT_USED(remove_NewWindowRequested, EventRegistrationToken)
    NOT_USED(add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*,
             EventRegistrationToken*)
    NOT_USED(remove_DocumentTitleChanged, EventRegistrationToken)
    NOT_USED(get_DocumentTitle, LPWSTR*)
    NOT_USED(AddHostObjectToScript, LPCWSTR, VARIANT*)
    NOT_USED(RemoveHostObjectFromScript, LPCWSTR)
    NOT_USED(OpenDevToolsWindow)
    NOT_USED(add_ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
             EventRegistrationToken*)
    NOT_USED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
    NOT_USED(get_ContainsFullScreenElement, BOOL*)
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return addHandler("add_WebResourceRequested", ResourceHandlers, handler, token);
    }
    NOT_USED(remove_WebResourceRequested, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        // Stored in UTF-8, the form in which load compares addresses. A forced failure adds no
        // filter, and later navigations are then not offered to the resource handlers.
        std::string pattern = utf8(uri);
        return call("AddWebResourceRequestedFilter",
                    ",\"uri\":" + quote(uri) + ",\"context\":" + number(context),
                    [this, pattern] { Filters.push_back(pattern); });
    }
};

// ---------------------------------------------------------------- controller and environment

// ICoreWebView2Controller2 as well, unless VL_FAKE_WV2_NO_CONTROLLER2=1 stands for a runtime
// older than it.
struct Controller : Object<ICoreWebView2Controller2> {
    // Part of the controller, so repeated calls of get_CoreWebView2 return the same object with
    // its handlers, filters and history.
    WebView TheWebView;
    std::vector<ICoreWebView2AcceleratorKeyPressedEventHandler*> KeyHandlers;
    COREWEBVIEW2_COLOR Background{255, 255, 255, 255};  // the runtime's white
    Controller() : Object("Controller") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        // As in WebView, the base interface is answered here because the shared version knows only
        // the later one.
        if (object && IsEqualIID(riid, ICoreWebView2Controller::iid)) {
            *object = static_cast<ICoreWebView2Controller*>(this);
            AddRef();
            return S_OK;
        }
        if (IsEqualIID(riid, ICoreWebView2Controller2::iid) && env("VL_FAKE_WV2_NO_CONTROLLER2") == "1") {
            if (object) *object = nullptr;
            return E_NOINTERFACE;
        }
        return Object::QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
        HRESULT hr = call("get_DefaultBackgroundColor");
        if (FAILED(hr)) return hr;
        if (!color) return E_POINTER;
        *color = Background;
        return S_OK;
    }
    // As the runtime: only opaque or fully transparent colours are taken.
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
        // Exactly enough for '#', six hex digits and the terminator.
        char rgb[8];
        std::snprintf(rgb, sizeof rgb, "#%02x%02x%02x", color.R, color.G, color.B);
        HRESULT hr =
            call("put_DefaultBackgroundColor", ",\"alpha\":" + number(color.A) + ",\"rgb\":" + quote(rgb));
        if (FAILED(hr)) return hr;
        // The colour has been logged by now, so a half-transparent one can be seen in the log
        // although it is refused and Background keeps its value.
        if (color.A != 0 && color.A != 255) return E_INVALIDARG;
        Background = color;
        return S_OK;
    }

    NOT_USED(get_IsVisible, BOOL*)
    NOT_USED(put_IsVisible, BOOL)
    NOT_USED(get_Bounds, RECT*)
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        // The window's state goes into the same line, so a test can compare the bounds with the
        // client area as it was at the time of the call.
        return call("put_Bounds", ",\"bounds\":" + rect(bounds) + windowFields(parentWindow));
    }
    NOT_USED(get_ZoomFactor, double*)
    NOT_USED(put_ZoomFactor, double)
    NOT_USED(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_ZoomFactorChanged, EventRegistrationToken)
    NOT_USED(SetBoundsAndZoomFactor, RECT, double)
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        return call("MoveFocus", ",\"reason\":" + number(reason));
    }
    NOT_USED(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_MoveFocusRequested, EventRegistrationToken)
    NOT_USED(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_GotFocus, EventRegistrationToken)
    NOT_USED(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_LostFocus, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) override {
        return addHandler("add_AcceleratorKeyPressed", KeyHandlers, handler, token);
    }
    NOT_USED(remove_AcceleratorKeyPressed, EventRegistrationToken)
    NOT_USED(get_ParentWindow, HWND*)
    NOT_USED(put_ParentWindow, HWND)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        return call("NotifyParentWindowPositionChanged");
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        HRESULT hr = call("Close");
        // Set after the call is recorded, so that Close does not report itself. A second Close
        // does get reported.
        controllerClosed = true;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webView) override {
        HRESULT hr = call("get_CoreWebView2");
        if (FAILED(hr)) return hr;
        TheWebView.AddRef();
        *webView = &TheWebView;
        return S_OK;
    }
};

// The code the n-th creation (from 1) completes with, from a comma-separated list.
HRESULT nthCode(const char* variable, int n) {
    // For "0x0,0x80070005" the first creation takes the text from position 0. The second skips one
    // comma, starts at position 4 and gets 0x80070005. The third finds no further comma and gets
    // S_OK. An unset variable gives S_OK for all of them.
    std::string list = env(variable);
    std::size_t at = 0;
    for (int i = 1; i < n && at != std::string::npos; ++i) {
        at = list.find(',', at);
        if (at != std::string::npos) ++at;
    }
    return at == std::string::npos || at >= list.size() ? S_OK : parseHr(list.substr(at));
}
// Counts the environments asked for so far, and is raised just before its code is looked up. The
// controller's code is looked up with the same number, so both lists are indexed by browser.
int environments = 0;

// Applies to the environment and the controller alike. An unset variable reads as 0, and the
// completion is then posted for the next turn.
unsigned completionDelay() {
    return static_cast<unsigned>(std::strtoul(env("VL_FAKE_WV2_DELAY_MS").c_str(), nullptr, 10));
}

struct Environment : Object<ICoreWebView2Environment> {
    // Each environment owns its controller, and through it the web view, so a new browser starts
    // without handlers, filters or history.
    Controller TheController;
    Environment() : Object("Environment") {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // Remembered before the call is recorded, because the scenario's actions and every later
        // put_Bounds need the window.
        parentWindow = parent;
        wchar_t title[256] = L"";
        GetWindowTextW(parent, title, 256);
        // A snapshot of the window at the moment the browser is asked for, which lets a test check
        // that title, style, icons and size were settled before. Brush and icons come from the
        // window class and are recorded as present or absent.
        HRESULT hr =
            call("CreateCoreWebView2Controller",
                 ",\"title\":" + quote(title) + ",\"screen\":[" + number(GetSystemMetrics(SM_CXSCREEN)) +
                     "," + number(GetSystemMetrics(SM_CYSCREEN)) +
                     "],\"style\":" + number(GetWindowLongW(parent, GWL_STYLE)) +
                     ",\"background\":" + (GetClassLongPtrW(parent, GCLP_HBRBACKGROUND) ? "true" : "false") +
                     ",\"icon\":" + (GetClassLongPtrW(parent, GCLP_HICON) ? "true" : "false") +
                     ",\"smallIcon\":" + (GetClassLongPtrW(parent, GCLP_HICONSM) ? "true" : "false") +
                     windowFields(parent));
        if (FAILED(hr)) return hr;
        checkHandler(handler, "CreateCoreWebView2Controller");
        handler->AddRef();
        HRESULT result = nthCode("VL_FAKE_WV2_CONTROLLER_HR", environments);
        // The pointer is fixed now: if another environment is made before the completion runs,
        // this handler still gets the controller of the environment it asked.
        Controller* controller = &TheController;
        later(
            [handler, result, controller] {
                // On failure the handler gets the code and a null pointer, so the shell has to
                // check before it uses the controller.
                handler->Invoke(result, SUCCEEDED(result) ? controller : nullptr);
                handler->Release();
            },
            completionDelay());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        HRESULT hr = call("CreateWebResourceResponse", ",\"status\":" + number(status));
        if (FAILED(hr)) return hr;
        if (!response) return E_POINTER;
        auto* made = new Response(content, status, utf8(reason), utf8(headers));
        // Kept for load, which looks up the answer of a handler here. The reference the response
        // was born with stands for this list, and the one added next belongs to the caller.
        responses.push_back(made);
        made->AddRef();
        *response = made;
        return S_OK;
    }
};

// The newest environment, on which the scenario's actions work. It is replaced and not freed when
// another one is made, as the shell may still hold objects of the earlier one.
Environment* theEnvironment = nullptr;

// Finds the file this code was loaded from, not the program's. The function passes its own address
// to identify the module, so the log can show which copy of the library the shell picked.
std::string modulePath() {
    HMODULE self = nullptr;
    // With the from-address flag the name parameter takes an address, hence the cast. The other
    // flag leaves the module's reference count alone, so asking does not keep the library loaded.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&modulePath), &self);
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(self, path, MAX_PATH);
    return utf8(path);
}

HRESULT startEnvironment(const char* entry, const std::string& fields,
                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Has to come before the call below, which would otherwise report the start of a new browser
    // as misuse of the old one.
    controllerClosed = browserGone = false;  // a new browser: the old one's state is no more
    HRESULT hr = call(entry, ",\"module\":" + quote(modulePath()) + fields);
    // Checked after the call has been recorded, and returned without touching the handler, so no
    // completion follows. A value of 0x0 counts as no forced failure.
    std::string forced = env("VL_FAKE_WV2_LOADER_HR");
    if (!forced.empty() && parseHr(forced) != S_OK) return parseHr(forced);
    if (FAILED(hr)) return hr;
    checkHandler(handler, entry);
    if (!handler) return E_INVALIDARG;
    // A new browser each time: the earlier one's objects stay with whoever still holds them.
    theEnvironment = new Environment;
    handler->AddRef();
    // The counter is raised first, so the first environment asks for code number 1.
    HRESULT result = nthCode("VL_FAKE_WV2_ENVIRONMENT_HR", ++environments);
    // A copy of the pointer for the lambda: theEnvironment may name a newer one by the time a
    // delayed completion runs.
    Environment* environment = theEnvironment;
    later(
        [handler, result, environment] {
            handler->Invoke(result, SUCCEEDED(result) ? environment : nullptr);
            handler->Release();
        },
        completionDelay());
    return S_OK;
}

// ---------------------------------------------------------------- scenario actions

void runAction(const std::string& action) {
    // The first space parts the verb from its operands, and each branch splits the operands
    // further. An action without a space is all verb with an empty rest.
    std::size_t space = action.find(' ');
    std::string verb = action.substr(0, space);
    std::string rest = space == std::string::npos ? "" : action.substr(space + 1);
    // Needs an environment to exist. The entry point's own call can start a block too, but its
    // actions run in a later turn, after startEnvironment has gone on to create one.
    WebView& web = theEnvironment->TheController.TheWebView;
    if (verb == "message" || verb == "json" || verb == "long-message") {
        std::size_t gap = rest.find(' ');
        std::string source = rest.substr(0, gap);
        // Replaced when the action runs, so it follows the navigations that came before it in the
        // scenario.
        if (source == "@current") source = web.Current;
        std::string text = gap == std::string::npos ? "" : rest.substr(gap + 1);
        if (verb == "long-message") {
            // For "5 a#b" the count is 5, the text becomes "a#b" and then "axxxxxb". Later '#'
            // characters stay as they are.
            std::size_t count = std::strtoull(text.c_str(), nullptr, 10);
            // Skips the count and its space. When there is no space, npos + 1 wraps round to 0 and
            // the text is left whole.
            text = text.substr(std::min(text.size(), text.find(' ') + 1));
            std::size_t hash = text.find('#');
            if (hash != std::string::npos) text.replace(hash, 1, std::string(count, 'x'));
        }
        // Not deleted here or in the other branches, because a handler may keep the arguments
        // beyond the event by taking a reference.
        auto* args = new WebMessageArgs(source, text, verb != "json");
        // A long text is recorded by its length and beginning only.
        std::string shown = text.size() > 4096 ? text.substr(0, 4096) : text;
        writeLine("{\"call\":\"event.WebMessageReceived\",\"source\":" + quote(source) + ",\"text\":" +
                  quote(shown) + ",\"length\":" + number(static_cast<long long>(text.size())) + "}");
        // The arguments have a copy of their own by now. Letting go of this one before the
        // handlers run keeps a long message from counting twice in the process's memory.
        text.clear();
        text.shrink_to_fit();
        for (auto* handler : web.MessageHandlers) handler->Invoke(&web, args);
        // The handlers run inside this action, so the calls logged between the event line and this
        // one came from them.
        writeLine("{\"call\":\"event.end\"}");
        // Handlers may keep the arguments, but only with a reference of their own.
        if (args->Refs != 1) error("unbalanced references on WebMessageReceivedEventArgs");
        // What the shell holds afterwards is its own: the stand-in lets go of the text.
        args->Text.clear();
        args->Text.shrink_to_fit();
    } else if (verb == "permission") {
        std::size_t gap = rest.find(' ');
        int kind = std::atoi(rest.substr(0, gap).c_str());
        // Without an address the document on show is taken as the one that asks. A given address
        // can be another one, as for a frame in the page.
        std::string uri = gap == std::string::npos ? web.Current : rest.substr(gap + 1);
        auto* args = new PermissionArgs(kind, uri);
        writeLine("{\"call\":\"event.PermissionRequested\",\"kind\":" + number(kind) +
                  ",\"uri\":" + quote(uri) + "}");
        for (auto* handler : web.PermissionHandlers) handler->Invoke(&web, args);
        if (args->Refs != 1) error("unbalanced references on PermissionRequestedEventArgs");
    } else if (verb == "newwindow" || verb == "newwindow-unasked") {
        auto* args = new NewWindowArgs(rest);
        args->UserInitiated = verb == "newwindow";
        for (auto* handler : web.NewWindowHandlers) handler->Invoke(&web, args);
        // Written after the handlers, unlike most events, because the line includes their answers.
        // Calls they make therefore stand before it in the log.
        writeLine("{\"call\":\"event.NewWindowRequested\",\"uri\":" + quote(rest) +
                  ",\"userInitiated\":" + (args->UserInitiated ? "true" : "false") +
                  ",\"handled\":" + (args->Handled ? "true" : "false") +
                  ",\"newWindow\":" + (args->NewWindow ? "true" : "false") + "}");
        // Neither handled nor given a window: the runtime opens one of its own.
        if (!args->Handled && !args->NewWindow)
            writeLine("{\"call\":\"popup.opened\",\"uri\":" + quote(rest) + "}");
        if (args->Refs != 1) error("unbalanced references on NewWindowRequestedEventArgs");
    } else if (verb == "process-failed") {
        auto* args = new ProcessFailedArgs(std::atoi(rest.c_str()));
        writeLine("{\"call\":\"event.ProcessFailed\",\"kind\":" + number(args->Kind) + "}");
        for (auto* handler : web.FailureHandlers) handler->Invoke(&web, args);
        if (args->Refs != 1) error("unbalanced references on ProcessFailedEventArgs");
        // Set after the handlers have run, so calls they make during the event are not reported as
        // misuse, while calls in later turns are.
        if (args->Kind == 0) browserGone = true;
    } else if (verb == "unresponsive") {
        int times = std::atoi(rest.c_str());
        std::size_t gap = rest.find(' ');
        unsigned apart =
            gap == std::string::npos ? 0 : static_cast<unsigned>(std::atoi(rest.c_str() + gap + 1));
        // For "3 100" the events come at once, after 100 ms and after 200 ms. The delays all count
        // from this moment, so each event is queued separately and the shell's loop runs in
        // between.
        for (int i = 0; i < times; ++i)
            later([] { runAction("process-failed 2"); }, i == 0 ? 0 : apart * static_cast<unsigned>(i));
    } else if (verb == "memory") {
        // The process's private bytes now: what the shell (and this stand-in) holds.
        PROCESS_MEMORY_COUNTERS counters{};
        // The function expects the structure's size to be filled in before the call.
        counters.cb = sizeof counters;
        GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
        writeLine("{\"call\":\"memory\",\"label\":" + quote(rest) +
                  ",\"private\":" + number(static_cast<long long>(counters.PagefileUsage)) + "}");
    } else if (verb == "restore") {
        writeLine("{\"call\":\"event.restore\"}");
        // Takes effect during the call, so what the shell does about the size change is logged
        // right after the event line.
        ShowWindow(parentWindow, SW_RESTORE);
    } else if (verb == "dpi") {
        int dpi = 0;
        RECT r{};
        // Values missing from the line stay 0, since both the DPI and the rectangle were cleared
        // first.
        std::sscanf(rest.c_str(), "%d %ld %ld %ld %ld", &dpi, &r.left, &r.top, &r.right, &r.bottom);
        writeLine("{\"call\":\"event.DpiChanged\",\"dpi\":" + number(dpi) + ",\"suggested\":" + rect(r) +
                  "}");
        // Sent and not posted, because the message carries a pointer to a rectangle on this stack.
        // The DPI fills both halves of wParam, one for each axis.
        SendMessageW(parentWindow, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
    } else if (verb == "certificate-error") {
        std::size_t gap = rest.find(' ');
        // The second space is looked for only if there was a first. The file path is the rest of
        // the line and may contain spaces itself; the address may not.
        std::size_t gap2 = gap == std::string::npos ? gap : rest.find(' ', gap + 1);
        if (gap2 == std::string::npos) {
            error("certificate-error needs <status> <uri> <pem file>: " + rest);
            return;
        }
        auto* args = new CertificateErrorArgs(std::atoi(rest.substr(0, gap).c_str()),
                                              rest.substr(gap + 1, gap2 - gap - 1),
                                              readTextFile(rest.substr(gap2 + 1)));
        writeLine("{\"call\":\"event.ServerCertificateErrorDetected\",\"status\":" + number(args->Status) +
                  ",\"uri\":" + quote(args->Uri) + "}");
        for (auto* handler : web.CertificateHandlers) handler->Invoke(&web, args);
        // What the runtime goes on with: at once, or once the deferral is completed.
        auto decided = [args] {
            // Reads the action when it runs, not when it is created, so an action the shell sets
            // while it holds the deferral is the one recorded. The arguments are not deleted, so
            // the pointer is still good then.
            writeLine("{\"call\":\"certificate.action\",\"uri\":" + quote(args->Uri) +
                      ",\"action\":" + number(args->Action) + "}");
        };
        // A deferral already completed inside a handler had no OnComplete to run, so its outcome
        // is recorded now, as when none was asked for.
        if (args->TheDeferral && !args->TheDeferral->Completed)
            args->TheDeferral->OnComplete = decided;
        else
            decided();
    } else if (verb == "back") {
        if (web.At == 0 || web.History.empty()) {
            error("back with no earlier document");
        } else {
            // The index moves first and the entries after it stay, so going back twice is
            // possible. They are dropped only when commit adds a new page.
            --web.At;
            writeLine("{\"call\":\"event.back\",\"uri\":" + quote(web.History[web.At]) + "}");
            web.load(web.History[web.At]);
        }
    } else if (verb == "page-navigates") {
        // "@filter" stands for the first resource filter without its final '*'.
        if (rest.rfind("@filter", 0) == 0 && !web.Filters.empty())
            rest = web.Filters[0].substr(0, web.Filters[0].size() - 1) + rest.substr(7);
        // The page's own navigation is logged as an event and not as a Navigate call, so a test
        // can tell it from the shell's. The document is committed within this action, without
        // another turn.
        writeLine("{\"call\":\"event.PageNavigated\",\"uri\":" + quote(rest) + "}");
        web.commit(rest);
    } else if (verb == "close") {
        writeLine("{\"call\":\"event.close\"}");
        HWND target = parentWindow;
        if (!target) {  // before the controller: the shell's visible top-level window
            EnumThreadWindows(
                GetCurrentThreadId(),
                [](HWND window, LPARAM found) {
                    // TRUE goes on to the next window and FALSE ends the search, so the first
                    // visible window of the thread is taken.
                    if (!IsWindowVisible(window)) return TRUE;
                    *reinterpret_cast<HWND*>(found) = window;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&target));
        }
        // Posted so that the shell handles it from its own loop, as it would a click on the close
        // button, and not while this action is still running.
        PostMessageW(target, WM_CLOSE, 0, 0);
    } else {
        error("unknown scenario action: " + action);
    }
}

}  // namespace

#if defined(FAKE_LOADER)
// The form that carries the loader's exported name. The two folders go into the log, null when the
// shell left them out, and the options are recorded just as set or null because their contents are
// not read. The work is done in startEnvironment.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return startEnvironment("CreateCoreWebView2EnvironmentWithOptions",
                            ",\"browserExecutableFolder\":" + quote(browserExecutableFolder) +
                                ",\"userDataFolder\":" + quote(userDataFolder) +
                                ",\"options\":" + (options ? "\"set\"" : "null"),
                            handler);
}
#else
// The same start under the export of the installed runtime. Its first two arguments are logged as
// plain numbers and change nothing in what the fake does. The entry's name in the log, together
// with the module path, shows which way the shell took.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return startEnvironment("CreateWebViewEnvironmentWithOptionsInternal",
                            ",\"checkRunningInstance\":" + number(checkRunningInstance) +
                                ",\"runtimeType\":" + number(runtimeType) + ",\"userDataFolder\":" +
                                quote(userDataFolder) + ",\"options\":" + (options ? "\"set\"" : "null"),
                            handler);
}
#endif

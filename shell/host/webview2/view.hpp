// What the Windows host keeps for its one view, shared by the host's own files.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../view_common.hpp"
#include "result.hpp"
#include "windows/wide.hpp"
#include "webview2.hpp"

namespace host {

// A web message on its way to the bridge: the runtime's UTF-16 text (freed with the
// record), the UTF-8 the bridge reads, and which document sent it (its echo goes to that
// document or nowhere).
struct IncomingMessage {
    std::string Text;
    LPWSTR Wide = nullptr;
    unsigned long long Document = 0;
    IncomingMessage() = default;
    IncomingMessage(const IncomingMessage&) = delete;
    IncomingMessage& operator=(const IncomingMessage&) = delete;
    ~IncomingMessage() { CoTaskMemFree(Wide); }
};

struct View : ViewCommon {
    std::mutex Lock;  // the dispatch queue's, lent to the bridge's binding table
    std::vector<std::function<void()>> Queue;

    DWORD UiThread = 0;
    HWND Window = nullptr;
    HWND Waker = nullptr;         // message-only window that receives the dispatch wake-ups
    bool Draining = false;        // queued functions are running
    bool WakeupDeferred = false;  // a wake-up came while they ran

    bool FocusPending = false;
    bool Ready = false;           // set when the controller exists (again after a new browser)
    bool Closed = false;          // the controller is closed: the browser takes no more calls
    HRESULT StartFailure = S_OK;  // the environment or the controller completed with this
    std::wstring UserDataFolder;
    // Counts the top-level navigations begun: a message's echo is due only while the
    // document that sent it is still the one shown.
    unsigned long long Document = 0;
    // The shell's document scripts, in order, registered again in a new browser.
    std::vector<std::wstring> Scripts;
    // When the page's current spell of not answering began (GetTickCount64), and when it was
    // last reported; 0: it answers.
    unsigned long long UnresponsiveSince = 0, UnresponsiveLast = 0;
    int MinWidth = 0, MinHeight = 0;
    unsigned Background = 0;  // 0xRRGGBB, StartOptions::Background

    // Document scripts whose registration has not completed yet, and the first failure.
    int ScriptsPending = 0;
    HRESULT ScriptFailure = S_OK;
    const IncomingMessage* Incoming = nullptr;  // while the bridge handles it

    std::function<bool(std::string_view)> MayReadClipboard;
    std::function<void()> OnBrowserStarting;  // once, when the loader has taken the creation
    bool Debug = false;

    bool ChecksPins = true;  // this runtime lets the host check pinned keys (pins.cpp)

    ICoreWebView2Environment* Environment = nullptr;
    ICoreWebView2Controller* Controller = nullptr;
    ICoreWebView2* WebView = nullptr;
};

namespace webview2 {

// The wake-up that runOnUiThread posts to the view's message-only window.
constexpr UINT wakeMessage = WM_APP + 1;
// Sent by a second start of the same role to the main window: come forward (session.cpp).
UINT bringToFrontMessage();

using platform::narrow;
using platform::wide;
// The system's text for an error code, without the trailing line break.
std::string errorText(HRESULT hr);
// After start-up a failed call is reported ("<call> failed with <code>") and the shell goes
// on; true when it succeeded.
bool check(const char* call, HRESULT hr);

// Registers the window class once; creates the main window and the message-only window
// that receives dispatch wake-ups. Returns false when either cannot be made.
bool createWindows(View* view, const StartOptions& options);
// The process's AppUserModelID; windows made afterwards carry it. Nothing for an empty text.
void setAppUserModelId(const std::string& id);
// Takes every queued function at once and runs them in order on the UI thread.
void drainQueue(View* view);
// Whether the browser still takes calls: the controller exists and is not closed.
bool browserLive(View* view);
// Fits the browser to the window's client area (when the controller exists).
void fitBrowser(View* view);
// Closes the controller, once; the browser takes no calls afterwards.
void closeBrowser(View* view);
// Moves the keyboard focus into the page, or remembers to once the browser is ready.
void focusBrowser(View* view);
// Registers one document script with the browser, counted until its registration completes.
void registerScript(View* view, const std::wstring& text);
// Lets pinned origins show a certificate whose key is pinned, where the runtime can
// (ICoreWebView2_14); called once the web view exists.
void checkPins(View* view);

// Starts creating the browser environment through WebView2Loader.dll or, without it,
// through the installed runtime. The value is the loader call's own result; the error is
// the text for "Error calling Webview2Loader" when no loader could be obtained.
Result<HRESULT> startEnvironment(const std::wstring& userDataFolder,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace webview2
}  // namespace host

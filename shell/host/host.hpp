// The web view host: the one top-level window, the embedded browser in it, the UI thread's
// message loop and the dispatch queue. One implementation per platform (webview2/ on
// Windows, webkitgtk/ on Linux), chosen at build time; both honour everything said here.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tls_pin.hpp"

// Every host registers its own transport script (shell/pages/transport-<host>.js) as the
// first document script of every document. It defines the non-writable global function
// `window.__VL_send(text)`, which hands one text to the host; the host passes it to
// StartOptions::OnWebMessage on the UI thread (WebView2: from the dispatch queue, once the
// runtime's event has returned). The host knows nothing of what the texts mean: the bridge
// (shell/bridge/) is given to it as that function.

namespace host {

struct View;  // opaque; defined by the platform's implementation

struct StartOptions {
    bool Debug = false;              // developer tools and default context menus
    std::string UserDataFolder;      // the browser's profile; created by the browser
    bool FocusOnActivation = true;   // each activation moves the keyboard focus into the page
    std::string Title;               // caption, set once; page titles never change it
    int Width = 1400, Height = 900;  // initial outer size in physical pixels
    bool Centre = true;              // centred on the primary screen (floor division)
    bool Hidden = false;             // the browser runs, but its window is never shown
    // What the window and the browser show from their first frame until a page paints
    // (0xRRGGBB): the splash's Background, so that no grey or white frame comes before it.
    // A page without a background of its own shows it too.
    unsigned Background = 0x2b1d16;
    // The name the desktop knows the program by, that of its menu entry (Linux: WM_CLASS and
    // the Wayland application ID, the .desktop file's name); unused on Windows.
    std::string AppId;
    // Windows: the process's AppUserModelID, set before the window exists; the setups give
    // their shortcuts the same, so that the taskbar groups the window with them and with a
    // pinned button. Unused on Linux.
    std::string AppUserModelId;
    // What the one shell of this role in the user's session is known by (profile): Windows
    // the named mutex and the main window's class, Linux the application ID on the session
    // bus. A second start finds the first by them (bringRunningShellForward). Empty: no such
    // check, and a window class of the host's own.
    std::string SessionLock, WindowClass, ApplicationId;
    // A page asked for a window of its own (window.open, a link with target="_blank"). No
    // browser window is ever opened for it, and the page's window.open gets nothing it can
    // script: a second window would be out of the shell's control, and one of another origin
    // could reach back through window.opener. Called on the UI thread, once the browser's
    // event has returned, with the address asked for; without a function, nothing happens.
    std::function<void(const std::string& address)> OnNewWindow;
    // The browser's page process ended, or the page stopped answering for UnresponsiveLimit
    // without a break, or (WebView2) the browser itself ended and was started anew in the
    // same window; the window shows nothing until something is shown anew. Called on the UI
    // thread once the browser's event has returned.
    std::function<void()> OnPageProcessGone;
    // How long a page may go on not answering (a long script, a busy machine) before it is
    // given up as if its process had ended.
    std::chrono::milliseconds UnresponsiveLimit{60000};
    // Each text a top-level document sent with __VL_send, and that document's address as the
    // browser reports it. Frames never reach it. Without a function, texts are dropped.
    std::function<void(std::string_view text, std::string_view sourceUri)> OnWebMessage;
    // Whether the top-level document at this address may read the clipboard when it asks
    // (WebView2 also asks it about the asking document); without a function, none may.
    // WebKitGTK, which cannot tell which document asks, grants no script a read.
    std::function<bool(std::string_view address)> MayReadClipboard;
    // Whether the top-level document at this address may send texts (the bridge's sender
    // rule); without a function, every document may. The hosts ask before they keep, join or
    // convert any of a text: a refused document's text goes to OnUnreadMessage instead, by its
    // first characters only.
    std::function<bool(std::string_view address)> MaySend;
    // A text the host does not hand on whole, given by its first characters (at most
    // unreadHeadLength; what an answer to it needs) and the sender's address: the sender is
    // refused (MaySend), or, with `tooLong`, the text is longer than maxMessageLength.
    // Called on the UI thread, from the dispatch queue, in order with OnWebMessage.
    std::function<void(std::string_view head, std::string_view sourceUri, bool tooLong)> OnUnreadMessage;
    // Pinned keys (base/tls_pin.hpp): a document or subresource of a pinned origin whose
    // certificate no authority vouches for, or whose names do not match, is loaded when the
    // certificate's key is one of the origin's pins and it is within its dates; anything else
    // fails as the browser fails it. Kept for the view's life.
    std::span<const platform::TlsPin> Pins;
    // Called once from createView on the UI thread, as early as the first connection attempt
    // may start: WebKitGTK at once; WebView2 once the loader has accepted the browser's
    // creation, so that a machine without the runtime sees no server probed.
    std::function<void()> OnBrowserStarting;
    // The host names the app will come from (the server candidates'). WebKitGTK resolves them
    // while the browser starts, which also starts its network process: the app's first
    // request would otherwise wait for both after the splash. WebView2 has no such step.
    std::vector<std::string> ServerHosts;
};

// The most UTF-16 code units a text sent with __VL_send may have (WebKitGTK, which joins a
// long text from its parts); above the largest document a page saves (a 100 MB file is about
// 140 million characters of base64).
constexpr std::size_t maxMessageLength = std::size_t{160} << 20;
// What OnUnreadMessage keeps of a text.
constexpr std::size_t unreadHeadLength = 256;

// The address under which the host serves the shell's own pages (showHtml): the same for the
// whole run, unguessable by pages, where only the shell serves documents. WebView2
// "https://<32 random hex digits>.vellamoria.invalid/" (a name that never resolves, answered
// by the host itself), WebKit "vellamoria-page://<32 random hex digits>/" (a scheme the host
// registers). Callable from any thread, also before createView.
const std::string& ownPagesAddress();

// Which browser createView would start and through what (WebView2: the loader, the installed
// runtimes), as lines for the workstation check's report; touches nothing.
std::vector<std::string> browserFacts();

// Prepares the calling thread to be the UI thread before anything else runs
// (Windows: COM as a single-threaded apartment).
void initUiThread();

// One shell per role in the user's session, checked before the browser starts. When a shell
// of the same names already runs in this session, asks it to bring its window to the front
// (restored, and focused as far as the desktop lets it) and returns true: the caller ends with
// status 0 and opens nothing. Otherwise this process becomes that shell until it ends, however
// it ends, and false is returned. Windows: the named mutex, held by the process; the first's
// window is found by its class and sent a registered message. Linux: GtkApplication's
// uniqueness on the session bus; with no session bus, each start runs on its own, silently.
bool bringRunningShellForward(const StartOptions& options);

// All of these except runOnUiThread must be called on the UI thread.

// Creates and shows the window, starts the browser and returns once it is ready;
// returns nullptr (after writing one diagnostic line to stderr) when it cannot start.
View* createView(const StartOptions& options);
// Tells the user that the browser cannot be started; returns when they have seen it.
void showStartupFailure();
// Whether the browser can check pinned keys (WebView2: a runtime with ICoreWebView2_14).
// Without it a pinned origin only ever shows the browser's certificate error.
bool checksPins(View* view);
void setMinimumSize(View* view, int width, int height);
void setContentSize(View* view, int width, int height);
void* windowHandle(View* view);  // HWND on Windows, GtkWindow* on Linux
void showMaximized(void* windowHandle);
// Runs in every document loaded afterwards, before the document's own scripts and after
// the scripts registered before it.
void addDocumentScript(View* view, std::string_view script);
// Returns once every document script registered so far is certain to run in the next
// document (WebView2 registers them asynchronously); false, after a diagnostic line on
// stderr, when one could not be registered.
bool documentScriptsReady(View* view);
// The shell's own pages (splash, offline page) are shown from text, under ownPagesAddress()
// (followed by the page's number), which no other document can have and which stays theirs
// when they come back from the browser's history.
void showHtml(View* view, std::string_view html);
void navigateTo(View* view, std::string_view url);
// Runs fn on the UI thread once the page last given to showHtml has been shown, or soon when
// none is on its way (WebKitGTK: its load has finished; WebView2: it has been asked for, in
// order before whatever fn asks for).
void afterPageShown(View* view, std::function<void()> fn);
void runScript(View* view, std::string_view script);  // result not awaited
// Hands a text to the page as a web message (WebView2: PostWebMessageAsString; WebKit: an
// event on the document); pages may listen for it or not. A text that is the one being
// handed to OnWebMessage right now is sent from the buffer it arrived in, not copied.
void postWebMessage(View* view, std::string_view text);
// Callable from any thread; returns at once. Functions run on the UI thread in queue order.
void runOnUiThread(View* view, std::function<void()> fn);
void runMessageLoop(View* view);
void quitMessageLoop(View* view);
void destroyView(View* view);

// The view's lock: the dispatch queue's, lent to whoever keeps state beside the view (the
// bridge's binding table).
std::mutex& lock(View* view);

// Ends the process at once with the given status: nothing still running in the
// background (a connection attempt, a static destructor) may race the exit.
[[noreturn]] void exitProcess(int status);

// The one view of the process; set once by start-up right after createView.
extern View* currentView;

}  // namespace host

// The web view host: the one top-level window, the embedded browser in it, the UI thread's
// message loop and the dispatch queue. One implementation per platform (webview2/ on
// Windows, webkitgtk/ on Linux), chosen at build time; both honour everything said here.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// Every host registers its own transport script (shell/pages/transport-<host>.js) as the
// first document script of every document. It defines the non-writable global function
// `window.__VL_send(text)`, which hands one text to the host; the host passes it to
// StartOptions::onWebMessage on the UI thread (WebView2: from the dispatch queue, once the
// runtime's event has returned). The host knows nothing of what the texts mean: the bridge
// (shell/bridge/) is given to it as that function.

namespace host {

struct View;  // opaque; defined by the platform's implementation

struct StartOptions {
    bool debug = false;               // developer tools and default context menus
    std::string userDataFolder;       // the browser's profile; created by the browser
    bool focusOnActivation = true;    // each activation moves the keyboard focus into the page
    std::string title;                // caption, set once; page titles never change it
    int width = 1400, height = 900;   // initial outer size in physical pixels
    bool centre = true;               // centred on the primary screen (floor division)
    // The name the desktop knows the program by, that of its menu entry (Linux: WM_CLASS and
    // the Wayland application ID, the .desktop file's name); unused on Windows.
    std::string appId;
    // A page asked for a window of its own (window.open, a link with target="_blank"). No
    // browser window is ever opened for it, and the page's window.open gets nothing it can
    // script: a second window would be out of the shell's control, and one of another origin
    // could reach back through window.opener. Called on the UI thread, once the browser's
    // event has returned, with the address asked for; without a function, nothing happens.
    std::function<void(const std::string& address)> onNewWindow;
    // The browser's page process ended (WebView2 also: stopped answering); the window shows
    // nothing until something is shown anew. Called on the UI thread once the browser's
    // event has returned.
    std::function<void()> onPageProcessGone;
    // Each text a top-level document sent with __VL_send, and that document's address as the
    // browser reports it. Frames never reach it. Without a function, texts are dropped.
    std::function<void(std::string_view text, std::string_view sourceUri)> onWebMessage;
    // Whether the top-level document at this address may read the clipboard when it asks
    // (WebView2 also asks it about the asking document); without a function, none may.
    // WebKitGTK, which cannot tell which document asks, grants no script a read.
    std::function<bool(std::string_view address)> mayReadClipboard;
    // Whether the top-level document at this address may send texts (the bridge's sender
    // rule); without a function, every document may. WebKitGTK asks before it keeps, joins
    // or converts any of a text: a refused document's text goes to onUnreadMessage instead.
    std::function<bool(std::string_view address)> maySend;
    // A text the host does not hand on whole, given by its first characters (at most
    // unreadHeadLength; what an answer to it needs) and the sender's address: the sender is
    // refused (maySend), or, with `tooLong`, the text is longer than maxMessageLength.
    // Called on the UI thread, from the dispatch queue, in order with onWebMessage.
    std::function<void(std::string_view head, std::string_view sourceUri, bool tooLong)> onUnreadMessage;
};

// The most UTF-16 code units a text sent with __VL_send may have (WebKitGTK, which joins a
// long text from its parts); above the largest document a page saves (a 100 MB file is about
// 140 million characters of base64).
constexpr std::size_t maxMessageLength = std::size_t{160} << 20;
// What onUnreadMessage keeps of a text.
constexpr std::size_t unreadHeadLength = 256;

// The address under which the host serves the shell's own pages (showHtml): the same for the
// whole run, unguessable by pages, where only the shell serves documents. WebView2
// "https://<32 random hex digits>.vellamoria.invalid/" (a name that never resolves, answered
// by the host itself), WebKit "vellamoria-page://<32 random hex digits>/" (a scheme the host
// registers). Callable from any thread, also before createView.
const std::string& ownPagesAddress();

// Prepares the calling thread to be the UI thread before anything else runs
// (Windows: COM as a single-threaded apartment).
void initUiThread();

// All of these except runOnUiThread must be called on the UI thread.

// Creates and shows the window, starts the browser and returns once it is ready;
// returns nullptr (after writing one diagnostic line to stderr) when it cannot start.
View* createView(const StartOptions& options);
// Tells the user that the browser cannot be started; returns when they have seen it.
void showStartupFailure();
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
void runScript(View* view, std::string_view script);  // result not awaited
// Hands a text to the page as a web message (WebView2: PostWebMessageAsString; WebKit: an
// event on the document); pages may listen for it or not. A text that is the one being
// handed to onWebMessage right now is sent from the buffer it arrived in, not copied.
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

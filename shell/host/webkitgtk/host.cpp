// The Linux web view host: a GTK 3 window (window.cpp) holding a WebKitGTK 4.1 web view, run
// on the GLib main loop of the process's main thread. Here: the web view, the transport from
// and to the page, the shell's own pages and start-up, which reads top to bottom in
// createView.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pages.hpp"
#include "platform.hpp"
#include "text.hpp"
#include "view.hpp"

namespace host {

using webkitgtk::createWindow;
using webkitgtk::usable;

// The relay world of transport-webkitgtk-relay.js and its message channel; page scripts
// never run in this world, so only the relay can post on the channel.
constexpr const char* transportWorld = "vellamoria-transport";
constexpr const char* transportChannel = "vlTransport";

View* currentView = nullptr;

namespace {

gboolean suppressContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

// Reading the clipboard from script is never granted: WebKit does not say which document
// asks, and a frame of another origin inside an allowed page would read it with the top
// document's grant. Pasting with the keyboard or the context menu is not a script's read
// and still works. Every other request gets WebKit's own answer.
gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    return FALSE;
}

// Popups never get a window: the address goes to the shell's rule for new windows once
// WebKit's signal has returned.
void newWindowAsked(View* view, WebKitNavigationAction* action) {
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!view->OnNewWindow || !uri || !*uri) return;
    runOnUiThread(view, [fn = view->OnNewWindow, address = std::string(uri)] { fn(address); });
}

// window.open: no web view is made, so the page's call gets null.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    newWindowAsked(static_cast<View*>(data), action);
    return nullptr;
}

// A link with target="_blank" (or a form aimed at a new window) asks here first; ignored, it
// never reaches "create".
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    newWindowAsked(static_cast<View*>(data), webkit_navigation_policy_decision_get_navigation_action(
                                                 WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The page's process died (crashed, killed, out of memory): WebKit starts a new one with the
// next load, which the shell's function asks for.
void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* view = static_cast<View*>(data);
    std::fprintf(stderr, "The web process ended (%d)\n", static_cast<int>(reason));
    if (view->UnresponsiveTimer) g_source_remove(view->UnresponsiveTimer);
    view->UnresponsiveTimer = 0;
    if (view->OnPageProcessGone && !view->Closed) runOnUiThread(view, view->OnPageProcessGone);
}

// WebKit tells when the page's process stops answering and when it answers again. A long
// script or a busy machine is waited for; a page that has not answered for the whole limit
// is ended, and its end brings the usual recovery (web-process-terminated).
void onResponsiveness(WebKitWebView* webView, GParamSpec*, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (webkit_web_view_get_is_web_process_responsive(webView)) {
        if (view->UnresponsiveTimer) g_source_remove(view->UnresponsiveTimer);
        view->UnresponsiveTimer = 0;
        return;
    }
    if (view->UnresponsiveTimer || view->Closed) return;
    auto limit = static_cast<guint>(view->UnresponsiveLimit.count());
    view->UnresponsiveTimer = g_timeout_add(
        limit,
        [](gpointer self) -> gboolean {
            auto* hung = static_cast<View*>(self);
            hung->UnresponsiveTimer = 0;
            if (hung->Closed) return G_SOURCE_REMOVE;
            std::fprintf(stderr, "The page has not answered for %lld s\n",
                         static_cast<long long>(hung->UnresponsiveLimit.count() / 1000));
            webkit_web_view_terminate_web_process(hung->WebView);
            return G_SOURCE_REMOVE;
        },
        view);
}

// The shell's own page has loaded, or its load ended otherwise (WebKit ends a failed or
// replaced load with "finished" too): whatever waited for it runs now.
void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    view->OwnPageLoading = false;
    for (auto& fn : std::exchange(view->AfterShown, {})) runOnUiThread(view, std::move(fn));
}

// UTF-8 validation with a quick way over plain ASCII, which is what a saved file's base64
// is made of: eight bytes at a time.
bool validUtf8(const char* text, std::size_t size) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + at, 8);
        if (word & 0x8080808080808080ull) break;
    }
    return g_utf8_validate(text + at, static_cast<gssize>(size - at), nullptr);
}

// Appends the property's text as the engine converts it (nothing when it is no string): UTF-8,
// ended by a lone surrogate, which has no UTF-8 form, and here also by a NUL, as the engine's
// C string always ended it. True when a NUL ended it.
bool appendPropertyText(std::string& out, JSCValue* object, const char* name) {
    bool cut = false;
    JSCValue* value = jsc_value_object_get_property(object, name);
    if (value && jsc_value_is_string(value)) {
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const auto* chars = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (const void* nul = std::memchr(chars, 0, size)) {
            size = static_cast<std::size_t>(static_cast<const char*>(nul) - chars);
            cut = true;
        }
        if (validUtf8(chars, size)) {
            out.append(chars, size);
        } else {
            char* valid = g_utf8_make_valid(chars, static_cast<gssize>(size));
            out.append(valid);
            g_free(valid);
        }
        g_bytes_unref(bytes);
    }
    if (value) g_object_unref(value);
    return cut;
}

// Runs the pending events and then the script (may be empty) as one call to the page: a call
// message's echo and its settling usually travel together, and each call costs the engine a
// round of its own.
void sendToPage(View* view, std::string_view script) {
    std::string all = std::exchange(view->ToPage, {});
    if (!all.empty()) {
        all.append(script);
        script = all;
    }
    if (!script.empty())
        webkit_web_view_evaluate_javascript(view->WebView, script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Events that no script followed in the same turn go on their own.
gboolean sendDueEvents(gpointer data) {
    auto* view = static_cast<View*>(data);
    view->EventsDue = false;
    if (!view->ToPage.empty() && !view->Closed) sendToPage(view, {});
    return G_SOURCE_REMOVE;
}

// A CustomEvent with a text as its detail, dispatched on the page's document with the next
// call to the page.
void queueEvent(View* view, std::string_view name, std::string_view detail) {
    if (!usable(view)) return;
    if (!view->EventsDue) {
        view->EventsDue = true;
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, sendDueEvents, view, nullptr);
    }
    std::string& out = view->ToPage;
    out += "document.dispatchEvent(new CustomEvent(";
    text::appendQuoted(out, name);
    out += ", { detail: ";
    text::appendQuoted(out, detail);
    out += " }));";
}

gboolean sendForget(gpointer data) {
    auto* view = static_cast<View*>(data);
    view->ForgetDue = false;
    if (!view->ForgetId.empty()) queueEvent(view, "__vl-forget", std::exchange(view->ForgetId, {}));
    return G_SOURCE_REMOVE;
}

// The relay lets go of a text once its echo or a later one's is out, or when told to forget it
// or a later one. Nothing waits for that, so the page is told at most once a second, and only
// when no echo has done it meanwhile: a page whose texts are never echoed costs the engine no
// extra round per message.
void forgetLater(View* view, const std::string& id) {
    view->ForgetId = id;
    if (!view->ForgetDue) {
        view->ForgetDue = true;
        g_timeout_add(1000, sendForget, view);
    }
}

// Answers a text the bridge is not given whole (a refused sender's, or one too long), by its
// first characters, in order with the other messages; the relay then lets go of it.
void queueUnread(View* view, std::string head, std::string uri, bool tooLong, std::string id) {
    runOnUiThread(view, [view, head = std::move(head), uri = std::move(uri), tooLong, id = std::move(id)] {
        if (view->OnUnreadMessage) view->OnUnreadMessage(head, uri, tooLong);
        if (!id.empty()) forgetLater(view, id);
    });
}

// The first characters of the part's text, all that an answer to an unread text needs. A
// part holds at most a mebi-character (see the relay), so this converts little.
std::string headOf(JSCValue* object) {
    std::string head;
    appendPropertyText(head, object, "text");
    if (head.size() > unreadHeadLength) head.resize(unreadHeadLength);
    return head;
}

// Only the relay posts here, and it runs in the top document only (see transportWorld), so
// whatever arrives comes from the top-level document at the address the relay read there.
// A long text comes in parts, one after the other (see the relay); joined, they are what the
// engine would have made of the whole text. Every part carries the address, and the sender
// is asked about before anything of a part is kept or converted: a refused page's text is
// never joined or queued (only its first characters, for the answer), and neither is a text
// longer than maxMessageLength, whoever sends it.
void onTransportMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* view = static_cast<View*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(value)) return;
    std::string id, uri;
    appendPropertyText(id, value, "id");
    appendPropertyText(uri, value, "uri");
    JSCValue* moreValue = jsc_value_object_get_property(value, "more");
    const bool more = moreValue && jsc_value_is_boolean(moreValue) && jsc_value_to_boolean(moreValue);
    if (moreValue) g_object_unref(moreValue);

    View::TextInParts& parts = view->Parts;
    const bool first = parts.Id != id;
    if (first) parts = {};  // parts of a text that never ended: its document is gone
    if (parts.Unread) {     // the rest of a text answered at its first part
        if (!more) parts = {};
        return;
    }
    const bool allowed = !view->MaySend || view->MaySend(uri);
    double size = 0;
    if (first && more) {
        JSCValue* sizeValue = jsc_value_object_get_property(value, "size");
        if (sizeValue && jsc_value_is_number(sizeValue)) size = jsc_value_to_double(sizeValue);
        if (sizeValue) g_object_unref(sizeValue);
    }
    const bool tooLong = size > static_cast<double>(maxMessageLength);
    if (!allowed || tooLong) {
        // A sender refused at a later part (its document cannot change between the parts)
        // gets no answer: what came before is dropped all the same.
        if (first) queueUnread(view, headOf(value), std::move(uri), /*tooLong=*/allowed, id);
        if (first && more) queueEvent(view, "__vl-stop", id);  // the rest stays in the page
        if (more) {
            parts.Id = id;
            parts.Unread = true;
        } else {
            parts = {};
        }
        return;
    }
    if (first && more) {
        parts.Id = id;
        parts.Text.reserve(static_cast<std::size_t>(size));
        queueEvent(view, "__vl-more", id);  // the relay holds the rest back until told
    }
    if (!parts.Cut) parts.Cut = appendPropertyText(parts.Text, value, "text");
    if (more) return;
    std::string text = std::move(parts.Text);
    parts = {};
    // Handed on from the dispatch queue, once WebKit's signal has returned, as the Windows host
    // does: WebKit then lets go of its own copy of the message before the bridge decodes it,
    // and the UI thread is busy in shorter stretches. Messages keep their order among
    // themselves and with everything else queued, and each call still settles in a later turn.
    runOnUiThread(view, [view, uri = std::move(uri), text = std::move(text), id = std::move(id)] {
        view->Incoming = text;
        view->IncomingId = id;
        view->IncomingAnswered = false;
        if (view->OnWebMessage) view->OnWebMessage(text, uri);
        // Not echoed: the relay need not keep the text any longer.
        if (!view->IncomingAnswered && !id.empty()) forgetLater(view, id);
        view->Incoming = {};
        view->IncomingId.clear();
    });
}

void addUserScript(WebKitUserContentManager* content, std::string_view source, const char* world) {
    std::string text(source);
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                                 nullptr)
              : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// The shell's own scheme: its pages by number, nothing else.
void onOwnPage(WebKitURISchemeRequest* request, gpointer data) {
    auto* view = static_cast<View*>(data);
    const std::string* page = view->Pages.find(webkit_uri_scheme_request_get_uri(request));
    if (!page) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(page->data(), page->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page->size()), "text/html");
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Cookies, storage and cache all under the one folder of the role, as WebView2 keeps them.
WebKitWebContext* makeContext(const std::string& folder) {
    // Made here rather than by WebKit, which makes it readable by every account.
    platform::createPrivateFolders(folder);
    std::string cache = folder + "/Cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    std::string cookies = folder + "/Cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    return context;
}

}  // namespace

std::vector<std::string> browserFacts() {
    return {"Browser: WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
            std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version())};
}

void initUiThread() {}

const std::string& ownPagesAddress() {
    // A scheme of the shell's own, served by onOwnPage; nothing else answers for it.
    static const std::string address = "vellamoria-page://" + unguessableName() + "/";
    return address;
}

namespace webkitgtk {

bool openDisplay(const StartOptions& options) {
    // Otherwise GTK takes the name the process was started under, and a renamed copy or a
    // different argv[0] would no longer match the program's menu entry.
    if (!options.AppId.empty()) g_set_prgname(options.AppId.c_str());
    return gtk_init_check(nullptr, nullptr);
}

}  // namespace webkitgtk

View* createView(const StartOptions& options) {
    if (options.OnBrowserStarting) options.OnBrowserStarting();
    if (!webkitgtk::openDisplay(options)) {
        const char* display = g_getenv("DISPLAY");
        if (display && *display)
            std::fprintf(stderr, "Cannot open the display \"%s\"\n", display);
        else
            std::fputs("No display to open: DISPLAY is not set\n", stderr);
        return nullptr;
    }

    // Initialising GTK sets the class from the name; both parts of WM_CLASS are the same.
    if (!options.AppId.empty()) gdk_set_program_class(options.AppId.c_str());

    auto* view = new View;
    view->takeOptions(options);
    view->OnUnreadMessage = options.OnUnreadMessage;

    if (!createWindow(view, options)) {
        std::fputs("The window could not be created\n", stderr);
        return nullptr;
    }
    GtkWidget* window = GTK_WIDGET(view->Window);

    WebKitWebContext* context = makeContext(options.UserDataFolder);
    for (const std::string& host : options.ServerHosts)
        webkit_web_context_prefetch_dns(context, host.c_str());
    const std::string& own = ownPagesAddress();
    webkit_web_context_register_uri_scheme(context, own.substr(0, own.find(':')).c_str(), onOwnPage, view,
                                           nullptr);
    view->Content = webkit_user_content_manager_new();
    g_signal_connect(view->Content, (std::string("script-message-received::") + transportChannel).c_str(),
                     G_CALLBACK(onTransportMessage), view);
    webkit_user_content_manager_register_script_message_handler_in_world(view->Content, transportChannel,
                                                                         transportWorld);
    GObject* created = static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                          "user-content-manager", view->Content, nullptr));
    g_object_unref(context);
    if (!created || !WEBKIT_IS_WEB_VIEW(created)) {
        std::fputs("The web view could not be created\n", stderr);
        gtk_widget_destroy(window);
        return nullptr;
    }
    view->WebView = WEBKIT_WEB_VIEW(created);

    const GdkRGBA background = webkitgtk::rgba(options.Background);
    webkit_web_view_set_background_color(view->WebView, &background);

    WebKitSettings* settings = webkit_web_view_get_settings(view->WebView);
    webkit_settings_set_enable_developer_extras(settings, options.Debug);
    if (!options.Debug)
        g_signal_connect(view->WebView, "context-menu", G_CALLBACK(suppressContextMenu), nullptr);
    g_signal_connect(view->WebView, "permission-request", G_CALLBACK(onPermissionRequest), nullptr);
    g_signal_connect(view->WebView, "create", G_CALLBACK(onCreate), view);
    g_signal_connect(view->WebView, "decide-policy", G_CALLBACK(onDecidePolicy), view);
    g_signal_connect(view->WebView, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), view);
    g_signal_connect(view->WebView, "notify::is-web-process-responsive", G_CALLBACK(onResponsiveness), view);
    webkitgtk::checkPins(view);
    g_signal_connect(view->WebView, "load-changed", G_CALLBACK(onLoadChanged), view);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->WebView));
    gtk_widget_show(GTK_WIDGET(view->WebView));  // hidden, it loads and runs pages all the same
    if (!options.Hidden) {
        gtk_widget_grab_focus(GTK_WIDGET(view->WebView));
        // Mapped once the loop runs, after start-up has asked for the splash: the window's
        // round trips to the display (mapping, its frame, maximising) then overlap the page
        // process's start instead of delaying it. Size and maximising asked for before then
        // apply to the window's first appearance.
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer data) {
                gtk_widget_show(GTK_WIDGET(data));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(window), g_object_unref);
    }

    // The relay first, then the page's end of the transport: both before any script of the
    // page and before anything the shell registers.
    addUserScript(view->Content, pages::transport_webkitgtk_relay_js, transportWorld);
    addDocumentScript(view, pages::transport_webkitgtk_js);
    return view;
}

void showStartupFailure() {}  // createView has said on stderr what failed

void addDocumentScript(View* view, std::string_view script) { addUserScript(view->Content, script, nullptr); }

bool documentScriptsReady(View*) { return true; }  // user scripts are in place once added

void showHtml(View* view, std::string_view html) {
    if (!usable(view)) return;
    sendToPage(view, {});  // echoes belong to the document that sent them
    // Not load_html: a page loaded from text cannot come back from history. Under the shell's
    // own scheme each page has an address for good, which no page can forge: the bridge
    // answers documents there as the shell's.
    std::string address = view->Pages.addressOf(html);
    view->OwnPageLoading = true;
    ++view->Load;
    webkit_web_view_load_uri(view->WebView, address.c_str());
}

void afterPageShown(View* view, std::function<void()> fn) {
    if (usable(view) && view->OwnPageLoading)
        view->AfterShown.push_back(std::move(fn));
    else
        runOnUiThread(view, std::move(fn));
}

void navigateTo(View* view, std::string_view url) {
    if (!usable(view)) return;
    sendToPage(view, {});
    ++view->Load;
    std::string address(url);
    if (!webkitgtk::loadPinned(view, address)) webkit_web_view_load_uri(view->WebView, address.c_str());
}

void runScript(View* view, std::string_view script) {
    if (usable(view)) sendToPage(view, script);
}

void postWebMessage(View* view, std::string_view text) {
    if (!usable(view)) return;
    // The echo of the message being handled: the relay still holds the very text the page sent
    // and lets it out itself, so it need not travel back.
    if (view->Incoming.data() && !view->IncomingId.empty() && !view->IncomingAnswered &&
        view->Incoming.data() == text.data() && view->Incoming.size() == text.size()) {
        view->IncomingAnswered = true;
        view->ForgetId.clear();  // the echo lets go of the texts before it too
        queueEvent(view, "__vl-echo", view->IncomingId);
        return;
    }
    queueEvent(view, "__vl-message", text);
}

}  // namespace host

// Pinned keys in WebKit. Before the app of a pinned origin is loaded, the host shakes hands
// with the origin itself, and a certificate whose key is pinned is allowed for the host ahead
// of the load: WebKit then never meets a certificate error there. Waiting for WebKit's error
// and loading again is not enough on its own: on a busy machine WebKit at times reports that
// first failure as a cancelled load, not as a certificate error, and shows its own error page.
// A certificate WebKit refuses later (another hop, another pinned origin, a key changed while
// the shell runs) is still let through on WebKit's error, by loading again. Either way only a
// refusal for want of an authority or for the names is overruled; any other certificate, and
// any other refusal (expired, revoked, broken), stays WebKit's to handle.
#include "http_rules.hpp"
#include "tls_pin.hpp"
#include "view.hpp"

namespace host::webkitgtk {
namespace {

// What a pin stands in for: the authority and the names. Dates and the rest stay checked.
constexpr int pinReplaces = G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY;

// The handshake before a load is given this long; then the load goes ahead as without it.
constexpr guint probeSeconds = 5;

// The certificate's DER, when it is pinned for the address and a pin may overrule the errors.
std::optional<std::string> pinnedDer(View* view, const char* address, GTlsCertificate* certificate,
                                     GTlsCertificateFlags errors) {
    if (!certificate || (errors & ~pinReplaces) != 0) return std::nullopt;
    GByteArray* bytes = nullptr;
    g_object_get(certificate, "certificate", &bytes, nullptr);
    if (!bytes) return std::nullopt;
    std::string der(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_byte_array_unref(bytes);
    if (!platform::pinTrusts(view->Pins, address, der)) return std::nullopt;
    return der;
}

// Lets WebKit take the certificate for the host; false when it was let through before.
bool allow(View* view, const platform::HttpUrl& url, GTlsCertificate* certificate, std::string der) {
    // WebKit names hosts as URLs do: an IPv6 address in brackets.
    const std::string host = url.Host.find(':') != std::string::npos ? "[" + url.Host + "]" : url.Host;
    std::pair<std::string, std::string> allowed{host, std::move(der)};
    for (const auto& earlier : view->PinnedAllowed)
        if (earlier == allowed) return false;
    view->PinnedAllowed.push_back(std::move(allowed));
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view->WebView), certificate,
                                                      host.c_str());
    return true;
}

gboolean onTlsErrors(WebKitWebView* webView, const char* failingUri, GTlsCertificate* certificate,
                     GTlsCertificateFlags errors, gpointer data) {
    auto* view = static_cast<View*>(data);
    const auto url = failingUri ? platform::parseHttpUrl(failingUri) : std::nullopt;
    if (!url || url->Scheme != "https") return FALSE;
    auto der = pinnedDer(view, failingUri, certificate, errors);
    // A certificate let through before and refused again is WebKit's to show.
    if (!der || !allow(view, *url, certificate, std::move(*der))) return FALSE;
    webkit_web_view_load_uri(webView, failingUri);
    return TRUE;
}

// One handshake before a load: the address, the certificate the origin showed when it was
// pinned, and whether a later load has taken the view's place.
struct Probe {
    View* ForView;
    std::string Address;
    unsigned Load;
    GTlsCertificate* Pinned = nullptr;
    std::string Der;
};

gboolean onProbeCertificate(GTlsConnection*, GTlsCertificate* certificate, GTlsCertificateFlags errors,
                            gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    if (auto der = pinnedDer(probe->ForView, probe->Address.c_str(), certificate, errors)) {
        probe->Pinned = G_TLS_CERTIFICATE(g_object_ref(certificate));
        probe->Der = std::move(*der);
        return TRUE;
    }
    return errors == 0;
}

void onProbeEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                  gpointer data) {
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CONNECTION(connection))
        g_signal_connect(connection, "accept-certificate", G_CALLBACK(onProbeCertificate), data);
}

void onProbeDone(GObject* client, GAsyncResult* result, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    GSocketConnection* connection =
        g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(client), result, nullptr);
    if (connection) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(connection);
    }
    g_object_unref(client);
    View* view = probe->ForView;
    if (!view->Closed && view->Load == probe->Load) {
        if (probe->Pinned)
            allow(view, *platform::parseHttpUrl(probe->Address), probe->Pinned, std::move(probe->Der));
        webkit_web_view_load_uri(view->WebView, probe->Address.c_str());
    }
    if (probe->Pinned) g_object_unref(probe->Pinned);
    delete probe;
}

}  // namespace

void checkPins(View* view) {
    if (view->Pins.empty()) return;
    g_signal_connect(view->WebView, "load-failed-with-tls-errors", G_CALLBACK(onTlsErrors), view);
}

bool loadPinned(View* view, const std::string& address) {
    const auto url = platform::parseHttpUrl(address);
    if (!url || url->Scheme != "https" || platform::pinsFor(view->Pins, address).empty()) return false;
    // The system's proxy settings, as WebKit's own requests take them.
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_tls(client, TRUE);
    g_socket_client_set_timeout(client, probeSeconds);
    auto* probe = new Probe{view, address, view->Load, nullptr, {}};
    g_signal_connect(client, "event", G_CALLBACK(onProbeEvent), probe);
    g_socket_client_connect_to_uri_async(client, address.c_str(), 443, nullptr, onProbeDone, probe);
    return true;
}

}  // namespace host::webkitgtk

namespace host {

bool checksPins(View*) { return true; }

}  // namespace host

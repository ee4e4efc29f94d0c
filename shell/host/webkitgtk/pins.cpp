// Pinned keys in WebKit: a document of a pinned origin whose certificate WebKit refuses for
// want of an authority or for its names is loaded again once the certificate's key proves to
// be pinned. WebKit then accepts that one certificate for the host for the rest of the run,
// so the document's subresources from its origin load too; any other certificate, and any
// other refusal (expired, revoked, broken), stays WebKit's to handle.
#include "platform/http_rules.hpp"
#include "view.hpp"

namespace host::webkitgtk {
namespace {

// What a pin stands in for: the authority and the names. Dates and the rest stay checked.
constexpr int pinReplaces = G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY;

gboolean onTlsErrors(WebKitWebView* webView, const char* failingUri, GTlsCertificate* certificate,
                     GTlsCertificateFlags errors, gpointer data) {
    auto* view = static_cast<View*>(data);
    const auto url = failingUri ? platform::parseHttpUrl(failingUri) : std::nullopt;
    if (!url || url->Scheme != "https" || !certificate || (errors & ~pinReplaces) != 0)
        return FALSE;
    GByteArray* bytes = nullptr;
    g_object_get(certificate, "certificate", &bytes, nullptr);
    if (!bytes) return FALSE;
    std::string der(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_byte_array_unref(bytes);
    if (!platform::pinTrusts(view->Pins, failingUri, der)) return FALSE;

    // WebKit names hosts as URLs do: an IPv6 address in brackets.
    const std::string host =
        url->Host.find(':') != std::string::npos ? "[" + url->Host + "]" : url->Host;
    std::pair<std::string, std::string> allowed{host, std::move(der)};
    for (const auto& earlier : view->PinnedAllowed)
        if (earlier == allowed) return FALSE;  // let through before and refused again
    view->PinnedAllowed.push_back(std::move(allowed));
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(webView),
                                                      certificate, host.c_str());
    webkit_web_view_load_uri(webView, failingUri);
    return TRUE;
}

}  // namespace

void checkPins(View* view) {
    if (view->Pins.empty()) return;
    g_signal_connect(view->WebView, "load-failed-with-tls-errors", G_CALLBACK(onTlsErrors), view);
}

}  // namespace host::webkitgtk

namespace host {

bool checksPins(View*) { return true; }

}  // namespace host

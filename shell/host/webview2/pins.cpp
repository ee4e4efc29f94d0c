// Pinned keys in WebView2: a certificate that the runtime refuses for want of an authority or
// for its names is allowed, for its host, when its key is pinned for the request's origin.
// The runtime then remembers the allowance for the host and that certificate, so a pinned
// document's subresources from its origin load as well. Everything else keeps the runtime's
// own answer (its error page for a document, a cancelled request otherwise).
#include <cstdio>
#include <optional>
#include <string>

#include "callback.hpp"
#include "view.hpp"

namespace host::webview2 {
namespace {

using CertificateErrorDetected =
    Callback<ICoreWebView2ServerCertificateErrorDetectedEventHandler, ICoreWebView2*,
             ICoreWebView2ServerCertificateErrorDetectedEventArgs*>;

std::string taken(LPWSTR text) {
    std::string out = text ? narrow(text) : std::string();
    CoTaskMemFree(text);
    return out;
}

// The certificate the server showed, as DER; nothing when the runtime gave none.
std::optional<std::string> certificateOf(ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
    ICoreWebView2Certificate* certificate = nullptr;
    if (FAILED(args->get_ServerCertificate(&certificate)) || !certificate) return std::nullopt;
    LPWSTR pem = nullptr;
    const HRESULT hr = certificate->ToPemEncoding(&pem);
    certificate->Release();
    if (FAILED(hr)) {
        CoTaskMemFree(pem);
        return std::nullopt;
    }
    return platform::derOfPem(taken(pem));
}

HRESULT onCertificateError(View* view, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
    // What a pin stands in for: the authority (a certificate "not valid") and the names.
    // Expired, revoked and the rest stay the runtime's to refuse.
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (FAILED(args->get_ErrorStatus(&status)) ||
        (status != COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID &&
         status != COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT))
        return S_OK;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_RequestUri(&uri))) {
        CoTaskMemFree(uri);
        return S_OK;
    }
    const std::string address = taken(uri);
    if (platform::pinsFor(view->Pins, address).empty()) return S_OK;
    const auto der = certificateOf(args);
    if (der && platform::pinTrusts(view->Pins, address, *der))
        check("put_Action", args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW));
    return S_OK;
}

}  // namespace

void checkPins(View* view) {
    if (view->Pins.empty()) return;
    ICoreWebView2_14* web = nullptr;
    if (FAILED(view->WebView->QueryInterface(ICoreWebView2_14::iid, reinterpret_cast<void**>(&web))) ||
        !web) {
        std::fputs("This WebView2 runtime cannot check pinned keys (no ICoreWebView2_14)\n", stderr);
        view->ChecksPins = false;
        return;
    }
    EventRegistrationToken token{};
    const HRESULT hr = withHandler<CertificateErrorDetected>(
        [view](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
            return onCertificateError(view, args);
        },
        [&](auto* h) { return web->add_ServerCertificateErrorDetected(h, &token); });
    web->Release();
    view->ChecksPins = check("add_ServerCertificateErrorDetected", hr);
}

}  // namespace host::webview2

namespace host {

bool checksPins(View* view) { return view->ChecksPins; }

}  // namespace host

// libcurl's single hop for the shared redirect loop (http_get.cpp): one GET to one address
// through the proxy the loop chose. libcurl follows no redirect itself and reads no proxy
// setting of its own; the one handle serves every hop of a request, so that a redirect to the
// same server can reuse its connection.
#include <curl/curl.h>

#include <mutex>

#include "../http_get.hpp"
#include "../platform.hpp"
#include "../../text.hpp"

namespace platform {
namespace {

struct Hop {
    const HttpRequest* Request = nullptr;
    std::string Body;
    std::string Location;
    bool Redirect = false;  // headers announced a redirect we follow; its body is skipped
    bool Stopped = false;   // we ended the transfer on purpose: not a failure
    CURL* Curl = nullptr;
};

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        hop->Location.clear();  // a new answer begins (after a 100 Continue, say)
    } else if (text::startsWithNoCase(line, "location:")) {
        hop->Location = std::string(trimmed(line.substr(9)));
    } else if (trimmed(line).empty()) {
        long status = 0;
        curl_easy_getinfo(hop->Curl, CURLINFO_RESPONSE_CODE, &status);
        if (isFollowedRedirect(static_cast<int>(status)) && !hop->Location.empty()) {
            hop->Redirect = true;
            hop->Stopped = true;
            return 0;  // the redirect's own body is of no interest
        }
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    if (appendBodyPiece(*hop->Request, hop->Body, std::string_view(data, size * count))) {
        hop->Stopped = true;
        return 0;
    }
    return size * count;
}

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl checks the pin but, with the roots left out, not the certificate's dates; the pin
// rules do, on the certificate libcurl saw ("Cert:", in PEM, of the first in the chain).
bool pinnedCertificateValid(CURL* c, const HttpRequest& request, const std::string& address) {
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1)
        return false;
    for (curl_slist* field = info->certinfo[0]; field; field = field->next) {
        const std::string_view line = field->data;
        if (!line.starts_with("Cert:")) continue;
        const auto der = derOfPem(line.substr(5));
        return der && pinTrusts(request.Pins, address, *der);
    }
    return false;
}

struct EasyHandle {
    CURL* Curl = curl_easy_init();
    ~EasyHandle() {
        if (Curl) curl_easy_cleanup(Curl);
    }
};

Result<HopAnswer> fetchHop(CURL* c, bool gzip, const HttpRequest& request, const HttpUrl& url,
                           const ProxyChoice& proxy, std::chrono::milliseconds left) {
    Hop hop;
    hop.Request = &request;
    hop.Curl = c;
    const std::string address = formatHttpUrl(url);
    std::string proxyAddress;
    if (!proxy.Host.empty()) {
        const bool v6 = proxy.Host.find(':') != std::string::npos;
        proxyAddress = "http://" + (v6 ? "[" + proxy.Host + "]" : proxy.Host) + ":" +
                       std::to_string(proxy.Port);
    }

    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.UserAgent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Our own choice from the environment, and nothing of libcurl's: an empty proxy
    // switches its environment reading off, an empty NOPROXY keeps it from bypassing.
    curl_easy_setopt(c, CURLOPT_PROXY, proxyAddress.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, gzip ? "gzip" : nullptr);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // A pinned origin: the key stands in for the roots and the name, for this hop only. Its
    // own handshake (no connection of another hop), so that the certificate is there to read.
    const std::string pins = url.Scheme == "https" ? pinsFor(request.Pins, address) : "";
    if (!pins.empty()) {
        curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, pins.c_str());
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(c, CURLOPT_CERTINFO, 1L);
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && hop.Stopped))
        return Result<HopAnswer>::failure(curl_easy_strerror(code));

    if (!pins.empty() && !pinnedCertificateValid(c, request, address))
        return Result<HopAnswer>::failure("certificate not valid at this time");

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    HopAnswer answer{static_cast<int>(status), std::move(hop.Body), {}};
    if (hop.Redirect) answer.Location = std::move(hop.Location);
    return {std::move(answer), {}};
}

}  // namespace

bool httpOffersGzip() {
    initOnce();
    return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ) != 0;
}

Result<HttpAnswer> httpGet(const HttpRequest& request) {
    initOnce();
    EasyHandle easy;
    if (!easy.Curl) return Result<HttpAnswer>::failure("no HTTP client");
    const bool gzip = httpOffersGzip();
    return followRedirects(request, [&](const HttpUrl& url, const ProxyChoice& proxy,
                                        HttpClock::time_point, std::chrono::milliseconds left) {
        return fetchHop(easy.Curl, gzip, request, url, proxy, left);
    });
}

}  // namespace platform

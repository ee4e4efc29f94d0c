// libcurl's single hop for the shared redirect loop (http_get.cpp): one GET to one address
// through the proxy the loop chose. libcurl follows no redirect itself and reads no proxy
// setting of its own; the one handle serves every hop of a request, so that a redirect to the
// same server can reuse its connection.
#include <curl/curl.h>

#include <cerrno>
#include <mutex>

#include "../http_get.hpp"
#include "../http_trace.hpp"
#include "../platform.hpp"
#include "text.hpp"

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
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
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

// What the trace keeps of libcurl's own words: the error buffer's text, and the TLS version,
// which libcurl only tells in its verbose lines.
struct Told {
    char Error[CURL_ERROR_SIZE] = {};
    std::string TlsVersion;
};

int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    constexpr std::string_view mark = "SSL connection using ";
    const std::string_view line(data, size);
    if (type == CURLINFO_TEXT && line.starts_with(mark)) {
        std::string_view version = line.substr(mark.size());
        version = version.substr(0, version.find_first_of(" /\r\n"));
        static_cast<Told*>(user)->TlsVersion = std::string(version);
    }
    return 0;
}

HttpFailure failureOf(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT: return HttpFailure::malformedAddress;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure::nameNotResolved;
        case CURLE_OPERATION_TIMEDOUT: return HttpFailure::timeLimit;
        case CURLE_PEER_FAILED_VERIFICATION: return HttpFailure::tlsUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE: return HttpFailure::tls;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE: return HttpFailure::connectionLost;
        default: return HttpFailure::other;
    }
}

// libcurl tells a refused connection from an unreachable one only by the system's error.
HttpFailure connectFailure(CURL* c) {
    long error = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &error);
    if (error == ECONNREFUSED) return HttpFailure::refused;
    if (error == ETIMEDOUT) return HttpFailure::timeLimit;
    return HttpFailure::unreachable;
}

double milliseconds(CURL* c, CURLINFO which) {
    curl_off_t us = -1;
    if (curl_easy_getinfo(c, which, &us) != CURLE_OK || us <= 0) return -1;
    return static_cast<double>(us) / 1000.0;
}

void readCertificate(CURL* c, HttpHop& hop) {
    curl_certinfo* chain = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CERTINFO, &chain) != CURLE_OK || !chain || chain->num_of_certs < 1)
        return;
    for (curl_slist* item = chain->certinfo[0]; item; item = item->next) {
        const std::string_view field(item->data);
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = field.substr(0, colon);
        const std::string value(field.substr(colon + 1));
        if (name == "Subject")
            hop.CertSubject = value;
        else if (name == "Issuer")
            hop.CertIssuer = value;
        else if (name == "Start date")
            hop.CertNotBefore = value;
        else if (name == "Expire date")
            hop.CertNotAfter = value;
    }
}

// A certificate that failed the check is not kept by libcurl, but it is what support needs
// to see: one more handshake, unverified and without a request (nothing is sent or read
// over it), only to look at the certificate.
void certificateAnyway(const std::string& address, const std::string& proxy, std::chrono::milliseconds left,
                       HttpHop& hop) {
    EasyHandle easy;
    if (!easy.Curl) return;
    CURL* c = easy.Curl;
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_CERTINFO, 1L);
    if (curl_easy_perform(c) == CURLE_OK) readCertificate(c, hop);
}

// The hop's timings, the address and the server's certificate, as libcurl kept them.
void traceHop(CURL* c, const Told& told, HttpHop& hop) {
    hop.ResolveMs = milliseconds(c, CURLINFO_NAMELOOKUP_TIME_T);
    hop.ConnectMs = milliseconds(c, CURLINFO_CONNECT_TIME_T);
    hop.TlsMs = milliseconds(c, CURLINFO_APPCONNECT_TIME_T);
    hop.FirstByteMs = milliseconds(c, CURLINFO_STARTTRANSFER_TIME_T);
    hop.TotalMs = milliseconds(c, CURLINFO_TOTAL_TIME_T);
    char* ip = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) hop.Address = ip;
    hop.TlsVersion = told.TlsVersion;
    readCertificate(c, hop);
}

Result<HopAnswer> fetchHop(CURL* c, bool gzip, const HttpRequest& request, const HttpUrl& url,
                           const ProxyChoice& proxy, std::chrono::milliseconds left) {
    Hop hop;
    hop.Request = &request;
    hop.Curl = c;
    const std::string address = formatHttpUrl(url);
    std::string proxyAddress;
    if (!proxy.Host.empty()) {
        const bool v6 = proxy.Host.find(':') != std::string::npos;
        proxyAddress =
            "http://" + (v6 ? "[" + proxy.Host + "]" : proxy.Host) + ":" + std::to_string(proxy.Port);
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
    Told told;
    if (request.Trace) {
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, told.Error);
        curl_easy_setopt(c, CURLOPT_CERTINFO, 1L);
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, onDebug);
        curl_easy_setopt(c, CURLOPT_DEBUGDATA, &told);
    }

    const CURLcode code = curl_easy_perform(c);
    const bool failed = code != CURLE_OK && !(code == CURLE_WRITE_ERROR && hop.Stopped);
    if (request.Trace) {
        traceHop(c, told, request.Trace->Hops.back());
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
        if (failed) {
            request.Trace->Detail = told.Error[0] ? told.Error : curl_easy_strerror(code);
            request.Trace->Failure = code == CURLE_COULDNT_CONNECT ? connectFailure(c) : failureOf(code);
            if (code == CURLE_PEER_FAILED_VERIFICATION)
                certificateAnyway(address, proxyAddress, left, request.Trace->Hops.back());
        }
    }
    if (failed) return Result<HopAnswer>::failure(curl_easy_strerror(code));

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
    return followRedirects(request, [&](const HttpUrl& url, const ProxyChoice& proxy, HttpClock::time_point,
                                        std::chrono::milliseconds left) {
        return fetchHop(easy.Curl, gzip, request, url, proxy, left);
    });
}

}  // namespace platform

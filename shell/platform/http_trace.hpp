// What one GET went through, hop by hop, as the HTTP stack saw it: filled only when a request
// asks for it (HttpRequest::Trace), for the workstation check, which must say why a server
// was not reached in the very terms the shell's own request failed in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Why a request got no answer, sorted from the stack's own error codes.
enum class HttpFailure {
    none,
    malformedAddress,  // the address cannot be a request
    proxySetting,      // HTTP_PROXY/HTTPS_PROXY/NO_PROXY hold a value that cannot be used
    nameNotResolved,   // of the server, or of the proxy when one is in use
    refused,           // nobody listens there (or a firewall says so)
    unreachable,       // no route, network down
    timeLimit,         // the request's overall time limit struck
    tlsUntrusted,      // the certificate is not trusted (chain, name, validity)
    tls,               // the TLS handshake failed otherwise
    connectionLost,    // reset, closed, or nothing came back
    tooManyRedirects,
    malformedRedirect,  // a Location that leads nowhere usable
    other,
};

// One request of the chain (the first, then each redirect). Times are in milliseconds from
// the start of this hop; -1 where the stack did not get that far or cannot tell.
struct HttpHop {
    std::string Url;
    std::string Proxy;    // "host:port", empty when the request went directly
    std::string Address;  // the address connected to (of the proxy when there is one)
    double ResolveMs = -1, ConnectMs = -1, TlsMs = -1, FirstByteMs = -1, TotalMs = -1;
    std::string TlsVersion;
    std::string CertSubject, CertIssuer, CertNotBefore, CertNotAfter;
    int Status = 0;
    std::string Location;
    std::size_t BodyBytes = 0;
};

struct HttpTrace {
    std::vector<HttpHop> Hops;
    HttpFailure Failure = HttpFailure::none;
    std::string Detail;  // the stack's own words for the failure (libcurl's text, WinHTTP's code)
};

}  // namespace platform

// WinHTTP's single hop for the shared redirect loop (http_get.cpp): one GET to one address
// through the proxy the loop chose, with WinHTTP's own redirects switched off. WinHTTP only
// knows per-phase timeouts, so the request runs asynchronously and this thread waits for
// each step no longer than the overall deadline allows; when it passes, the request handle
// is closed and the hop has failed.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <string>

#include "../http_get.hpp"
#include "../http_trace.hpp"
#include "../platform.hpp"
#include "system_library.hpp"
#include "wide.hpp"

namespace platform {
namespace {

// winhttp.dll is no known DLL: loaded from the system folder only (system_library.hpp), on
// first use, with every function this file calls.
// clang-format off
#define VL_WINHTTP_CALLS(X)                                                                  \
    X(CloseHandle) X(Connect) X(Open) X(OpenRequest) X(QueryDataAvailable) X(QueryHeaders) \
    X(QueryOption) X(ReadData) X(ReceiveResponse) X(SendRequest) X(SetOption)              \
    X(SetStatusCallback) X(SetTimeouts)
// clang-format on

struct WinHttp {
#define VL_MEMBER(name) decltype(&::WinHttp##name) name = nullptr;
    VL_WINHTTP_CALLS(VL_MEMBER)
#undef VL_MEMBER
    bool Complete = false;  // every function found; nothing else here is called before that
};

const WinHttp& winhttp() {
    static const WinHttp calls = [] {
        WinHttp c;
        const HMODULE module = windows::systemLibrary(L"winhttp.dll");
        c.Complete = true;
#define VL_LOAD(name)                                                                     \
    c.name = windows::systemFunction<decltype(::WinHttp##name)>(module, "WinHttp" #name); \
    c.Complete = c.Complete && c.name;
        VL_WINHTTP_CALLS(VL_LOAD)
#undef VL_LOAD
        return c;
    }();
    return calls;
}

// The server's certificate comes as a context that crypt32 frees; crypt32.dll, too, is loaded
// from the system folder only, and only by a build that has pins.
using FreeCertificate = BOOL WINAPI(PCCERT_CONTEXT);
FreeCertificate* freeCertificate() {
    static FreeCertificate* const free = windows::systemFunction<FreeCertificate>(
        windows::systemLibrary(L"crypt32.dll"), "CertFreeCertificateContext");
    return free;
}

// What a pin stands in for: the authority and the names; WinHTTP goes on checking the rest
// (dates, usage, revocation where asked).
constexpr DWORD pinReplaces = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;

// After the handshake, before any answer is read: the certificate the server showed must have
// a pinned key. The request itself carries nothing but the address and the User-Agent.
bool pinnedCertificateShown(HINTERNET request, const HttpRequest& http, const std::string& address) {
    FreeCertificate* free = freeCertificate();
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    if (!free || !winhttp().QueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
        !certificate)
        return false;
    const std::string_view der(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                               certificate->cbCertEncoded);
    const bool trusted = pinTrusts(http.Pins, address, der);
    free(certificate);
    return trusted;
}

// What one request's callbacks hand to the waiting thread. It belongs to the request handle:
// WinHTTP's last word on a handle is HANDLE_CLOSING, and only then is it freed, so a
// completion that arrives after this thread gave up still finds it alive.
struct Pending {
    HANDLE Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD Error = 0;  // of the last step; 0 when it completed
    DWORD Bytes = 0;  // DATA_AVAILABLE: bytes ready; READ_COMPLETE: bytes read
    // For a trace only: when each phase ended, where it connected, why TLS failed.
    HttpClock::time_point Resolved{}, Connected{};
    std::wstring Address;
    DWORD SecureFailure = 0;
    char Buffer[16 * 1024];
    ~Pending() {
        if (Event) CloseHandle(Event);
    }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* p = reinterpret_cast<Pending*>(context);
    if (!p) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: delete p; return;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
            p->Error = result && result->dwError ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            break;
        }
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            p->Bytes = info ? *static_cast<const DWORD*>(info) : 0;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: p->Bytes = length; break;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
        case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED: p->Resolved = HttpClock::now(); return;
        case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
            p->Connected = HttpClock::now();
            if (info) p->Address = static_cast<const wchar_t*>(info);
            return;
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
            p->SecureFailure = info ? *static_cast<const DWORD*>(info) : 0;
            return;
        default: return;  // nothing anybody waits for
    }
    SetEvent(p->Event);
}

struct Handle {
    HINTERNET H = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET h) : H(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (H) winhttp().CloseHandle(H);
    }
};

// Whether this WinHTTP decodes gzip (Windows 8.1 and later do; Wine's does not). Offering
// gzip without decoding it would hand compressed bytes to the JSON reader.
bool decodesGzip(HINTERNET session) {
    DWORD flags = WINHTTP_DECOMPRESSION_FLAG_GZIP;
    return winhttp().SetOption(session, WINHTTP_OPTION_DECOMPRESSION, &flags, sizeof flags);
}

DWORD millisecondsLeft(HttpClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - HttpClock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

// Waits for the step just started; false when it failed or the deadline passed first.
bool finished(Pending* p, HttpClock::time_point deadline) {
    const DWORD left = millisecondsLeft(deadline);
    if (left == 0 || WaitForSingleObject(p->Event, left) != WAIT_OBJECT_0) return false;
    return p->Error == 0;
}

std::string header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    winhttp().QueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                           WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!winhttp().QueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                                WINHTTP_NO_HEADER_INDEX))
        return {};
    value.resize(size / sizeof(wchar_t));
    return narrow(value.c_str());
}

// ": " and WinHTTP's own text for one of its errors (its texts live in winhttp.dll, not in
// the system's table); nothing when it has none.
std::string errorWords(DWORD error) {
    static const HMODULE module = windows::systemLibrary(L"winhttp.dll");
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                            FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        module, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string words = length && buffer ? narrow(buffer) : "";
    if (buffer) LocalFree(buffer);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
        words.pop_back();
    return words.empty() ? "" : ": " + words;
}

// Why a step failed, sorted for a trace from WinHTTP's error and its TLS flags.
void traceFailure(HttpTrace& trace, const Pending* p, bool timedOut, const char* why) {
    const DWORD error = p ? p->Error : 0;
    if (timedOut || error == ERROR_WINHTTP_TIMEOUT) {
        trace.Failure = HttpFailure::timeLimit;
    } else if (error == ERROR_WINHTTP_NAME_NOT_RESOLVED) {
        trace.Failure = HttpFailure::nameNotResolved;
    } else if (error == ERROR_WINHTTP_CANNOT_CONNECT) {
        trace.Failure = HttpFailure::refused;  // WinHTTP does not tell refused from unreachable
    } else if (error == ERROR_WINHTTP_SECURE_FAILURE) {
        constexpr DWORD untrusted =
            WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT |
            WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA |
            WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID | WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
        trace.Failure = p->SecureFailure & untrusted ? HttpFailure::tlsUntrusted : HttpFailure::tls;
    } else if (error == ERROR_WINHTTP_CONNECTION_ERROR || error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE) {
        trace.Failure = HttpFailure::connectionLost;
    } else {
        trace.Failure = HttpFailure::other;
    }
    std::string detail = timedOut ? "time limit reached"
                         : error  ? "WinHTTP error " + std::to_string(error) + errorWords(error)
                                  : std::string(why);
    if (p && p->SecureFailure) {
        const struct {
            DWORD Flag;
            const char* Text;
        } flags[] = {{WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "unknown certification authority"},
                     {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "name does not match"},
                     {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "expired or not yet valid"},
                     {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked"},
                     {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation not checkable"},
                     {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate"},
                     {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "security channel error"}};
        for (const auto& f : flags)
            if (p->SecureFailure & f.Flag) detail += std::string(", ") + f.Text;
    }
    trace.Detail = detail;
}

double millisecondsSince(HttpClock::time_point start, HttpClock::time_point at) {
    if (at == HttpClock::time_point{}) return -1;
    return std::chrono::duration<double, std::milli>(at - start).count();
}

Result<HopAnswer> fetchHop(const HttpRequest& request, const HttpUrl& url, const ProxyChoice& proxy,
                           HttpClock::time_point deadline, std::chrono::milliseconds left) {
    const HttpClock::time_point started = HttpClock::now();
    Pending* traced = nullptr;  // the request's, while it lives: only for the trace
    auto fail = [&](const char* why) {
        if (request.Trace) {
            const bool timedOut = HttpClock::now() >= deadline;
            // A request given up on may still be at work: then its record is not read.
            if (timedOut) traced = nullptr;
            traceFailure(*request.Trace, traced, timedOut, why);
            HttpHop& hop = request.Trace->Hops.back();
            if (traced) {
                hop.ResolveMs = millisecondsSince(started, traced->Resolved);
                hop.ConnectMs = millisecondsSince(started, traced->Connected);
                hop.Address = narrow(traced->Address.c_str());
            }
            hop.TotalMs = millisecondsSince(started, HttpClock::now());
        }
        return Result<HopAnswer>::failure(why);
    };
    HopAnswer hop;

    const std::wstring agent = wide(request.UserAgent);
    // Named proxy or none at all: the system's and the browser's settings are never read.
    // "<-loopback>" keeps Windows from quietly bypassing the proxy for loopback addresses.
    const std::wstring proxyName =
        proxy.Host.empty()
            ? L""
            : wide((proxy.Host.find(':') != std::string::npos ? "[" + proxy.Host + "]" : proxy.Host) + ":" +
                   std::to_string(proxy.Port));
    Handle session(winhttp().Open(
        agent.c_str(), proxy.Host.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
        proxy.Host.empty() ? WINHTTP_NO_PROXY_NAME : proxyName.c_str(),
        proxy.Host.empty() ? WINHTTP_NO_PROXY_BYPASS : L"<-loopback>", WINHTTP_FLAG_ASYNC));
    if (!session.H) return fail("no HTTP session");
    // Per-phase limits as well, so that work still running after this thread gave up ends
    // by itself.
    const int phase = static_cast<int>(left.count());
    winhttp().SetTimeouts(session.H, phase, phase, phase, phase);
    (void)decodesGzip(session.H);

    const std::wstring host = wide(url.Host);
    Handle connection(winhttp().Connect(session.H, host.c_str(), static_cast<INTERNET_PORT>(url.Port), 0));
    if (!connection.H) return fail("no connection");
    const std::wstring target = wide(url.Target);
    Handle req(winhttp().OpenRequest(connection.H, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     url.Scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
    if (!req.H) return fail("no request");

    auto* pending = new Pending;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(pending);
    DWORD notifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES;
    if (request.Trace)
        notifications |= WINHTTP_CALLBACK_FLAG_RESOLVE_NAME | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                         WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
    if (!pending->Event ||
        !winhttp().SetOption(req.H, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        winhttp().SetStatusCallback(req.H, onStatus, notifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        // Not yet tied to the handle: ours to free. Clear the context first in case it was.
        DWORD_PTR none = 0;
        winhttp().SetOption(req.H, WINHTTP_OPTION_CONTEXT_VALUE, &none, sizeof none);
        delete pending;
        return fail("no callback");
    }
    // From here on the request handle owns `pending`.
    traced = pending;

    const std::string address = formatHttpUrl(url);
    const bool pinned = url.Scheme == "https" && !pinsFor(request.Pins, address).empty();
    if (pinned) {
        DWORD ignore = pinReplaces;
        if (!winhttp().SetOption(req.H, WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore))
            return fail("no pinned request");
    }

    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    winhttp().SetOption(req.H, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD headersLimit = static_cast<DWORD>(left.count());
    winhttp().SetOption(req.H, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersLimit, sizeof headersLimit);

    if (!winhttp().SendRequest(req.H, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                               context) ||
        !finished(pending, deadline))
        return fail("request failed");
    if (pinned && !pinnedCertificateShown(req.H, request, address)) return fail("certificate not pinned");
    if (!winhttp().ReceiveResponse(req.H, nullptr) || !finished(pending, deadline)) return fail("no answer");

    DWORD status = 0, size = sizeof status;
    if (!winhttp().QueryHeaders(req.H, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return fail("no status");
    hop.Status = static_cast<int>(status);
    if (request.Trace) {
        HttpHop& traceHop = request.Trace->Hops.back();
        traceHop.ResolveMs = millisecondsSince(started, pending->Resolved);
        traceHop.ConnectMs = millisecondsSince(started, pending->Connected);
        traceHop.FirstByteMs = millisecondsSince(started, HttpClock::now());
        traceHop.Address = narrow(pending->Address.c_str());
    }
    if (isFollowedRedirect(hop.Status)) {
        hop.Location = header(req.H, WINHTTP_QUERY_LOCATION);
        if (!hop.Location.empty()) return {std::move(hop), {}};  // its body is of no interest
    }

    for (;;) {
        const std::size_t room = request.MaxBody - hop.Body.size();
        if (room == 0) break;
        if (!winhttp().QueryDataAvailable(req.H, nullptr) || !finished(pending, deadline))
            return fail("reading failed");
        if (pending->Bytes == 0) break;
        DWORD want = pending->Bytes;
        if (want > sizeof pending->Buffer) want = sizeof pending->Buffer;
        if (want > room) want = static_cast<DWORD>(room);
        if (!winhttp().ReadData(req.H, pending->Buffer, want, nullptr) || !finished(pending, deadline))
            return fail("reading failed");
        if (pending->Bytes == 0) break;
        if (appendBodyPiece(request, hop.Body, std::string_view(pending->Buffer, pending->Bytes))) break;
    }
    if (request.Trace) request.Trace->Hops.back().TotalMs = millisecondsSince(started, HttpClock::now());
    return {std::move(hop), {}};
}

}  // namespace

bool httpOffersGzip() {
    static const bool offers = [] {
        if (!winhttp().Complete) return false;
        Handle session(winhttp().Open(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
        return session.H && decodesGzip(session.H);
    }();
    return offers;
}

Result<HttpAnswer> httpGet(const HttpRequest& request) {
    if (!winhttp().Complete) return Result<HttpAnswer>::failure("WinHTTP not available");
    return followRedirects(
        request,
        [&request](const HttpUrl& url, const ProxyChoice& proxy, HttpClock::time_point deadline,
                   std::chrono::milliseconds left) { return fetchHop(request, url, proxy, deadline, left); });
}

}  // namespace platform

// Pinned server keys: a restaurant's own HTTPS server, with a certificate that no authority
// vouches for, is trusted by its key alone, and only for the origin it is pinned to. The HTTP
// stacks and both browsers use these rules, so that discovery and the window agree on which
// certificate a pinned origin may show.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One pin of a candidate: Origin is the candidate's base address ("https://host[:port]"),
// Key "sha256//" and the base64 of the SHA-256 of the certificate's SubjectPublicKeyInfo (the
// form libcurl takes). A candidate with several pins has one entry for each.
struct TlsPin {
    std::string_view Origin;
    std::string_view Key;
};

// The 32 bytes of SHA-256, and standard base64 with padding.
std::string sha256(std::string_view data);
std::string base64(std::string_view data);

// What a certificate (DER) says that the pins care about: its SubjectPublicKeyInfo, whole
// (the bytes that are hashed), and the validity period in seconds since 1970. Nothing for
// anything that is not a well-formed certificate.
struct CertificateFacts {
    std::string_view PublicKeyInfo;
    std::int64_t NotBefore = 0;
    std::int64_t NotAfter = 0;
};
std::optional<CertificateFacts> readCertificate(std::string_view der);

// The DER of the first certificate in a PEM text; nothing when there is none.
std::optional<std::string> derOfPem(std::string_view pem);

// "sha256//<base64>" of a certificate's key; empty when it is no certificate.
std::string pinOfCertificate(std::string_view der);

// The pins of the address's origin, joined by ';' (libcurl's list); empty when it has none.
std::string pinsFor(std::span<const TlsPin> pins, std::string_view address);

// Whether the certificate (DER) may stand for the address: its origin is pinned, the
// certificate's key is one of its pins, and `now` (seconds since 1970) lies in its validity.
// A pin stands in for an authority and for the names; it does not make an old certificate new.
bool pinTrusts(std::span<const TlsPin> pins, std::string_view address, std::string_view der,
               std::int64_t now);
// The same with the current time.
bool pinTrusts(std::span<const TlsPin> pins, std::string_view address, std::string_view der);

// Whether the text is a well-formed pin: "sha256//", 43 base64 characters and "=" (32 bytes,
// written the one canonical way).
bool isPin(std::string_view text);

// A setting in the build's form, "<base>=<pin>[,<pin>…][;…]", taken apart without checks
// (the build checked it); the views point into `setting`. For test programs, whose pins are
// made when the test runs.
std::vector<TlsPin> parsePins(std::string_view setting);

}  // namespace platform

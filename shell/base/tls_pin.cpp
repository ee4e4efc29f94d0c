// The pin rules (tls_pin.hpp). SHA-256, base64 and the little of a certificate's DER that a
// pin needs are done here, the same on both systems: the shell brings no crypto library of
// its own, and a certificate is read strictly (definite, shortest lengths; every element
// where X.509 puts it), so that no odd encoding makes it name another key than the TLS
// stack saw.
#include "tls_pin.hpp"

#include <array>
#include <chrono>
#include <cstring>

#include "http_rules.hpp"

namespace platform {
namespace {

// --- SHA-256 (FIPS 180-4) ---------------------------------------------------------------

constexpr std::array<std::uint32_t, 64> roundConstants{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31, as it does in all uses here: with 0 the left shift would be by 32,
// which is undefined for a 32-bit value.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Folds one block into the running state `h`, in place. The caller must have 64 readable bytes at
// `block`. All sums wrap at 32 bits, as SHA-256 requires and unsigned arithmetic provides.
void compress(std::array<std::uint32_t, 8>& h, const unsigned char* block) {
    std::uint32_t w[64];
    // The words are put together byte by byte, highest first, so neither the machine's byte order
    // nor the alignment of `block` matters: 61 62 63 80 becomes 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
               std::uint32_t(block[4 * i + 2]) << 8 | std::uint32_t(block[4 * i + 3]);
    // Each later word is made from those 16, 15, 7 and 2 places before it, so the loop has to run
    // upwards.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 =
            k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + roundConstants[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The order counts: each variable takes its neighbour's old value, so `e` must read `d`
        // before `d` is overwritten, and `a` comes last. `k` is the eighth working variable, since
        // `h` names the state.
        k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    // The result is added to the old state, not put in its place; this is how every block depends
    // on the ones before it.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// --- DER ------------------------------------------------------------------------------------

// One element: its tag, its content, and the whole element (tag and length included).
struct Element {
    // The raw identifier byte, class and constructed bits included: 0x30 is a SEQUENCE, 0xa0 the
    // constructed context tag [0]. Both views below point into the bytes being read and own
    // nothing.
    unsigned char Tag = 0;
    std::string_view Content;
    std::string_view Whole;
};

// Takes the next element off the front of `in`; nothing when it is malformed or not DER.
std::optional<Element> next(std::string_view& in) {
    if (in.size() < 2) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    if ((p[0] & 0x1f) == 0x1f) return std::nullopt;  // no X.509 element needs a long tag
    // Below 0x80 the second byte is the length itself; otherwise its low seven bits say how many
    // length bytes follow.
    std::size_t length = p[1], header = 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7f;
        // A count of 0 is the indefinite length, which BER has and DER forbids. Stopping at four
        // bytes also keeps the shifts below within a 32-bit size.
        if (count == 0 || count > 4 || in.size() < 2 + count) return std::nullopt;
        // Example: after the tag, 82 01 0a gives count 2, length 0x010a = 266 and a header of 4
        // bytes.
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | p[2 + i];
        // The shortest form only: DER allows one way to write a length.
        if (length < 0x80 || (count > 1 && p[2] == 0)) return std::nullopt;
        header += count;
    }
    // The header is known to fit by now, so this subtraction cannot wrap, whereas adding the
    // header to a huge length could.
    if (in.size() - header < length) return std::nullopt;
    Element e{p[0], in.substr(header, length), in.substr(0, header + length)};
    // `in` moves on only when the element was accepted; a malformed one leaves it where it was.
    in.remove_prefix(header + length);
    return e;
}

// As above, but the element must carry this tag. On a mismatch it has already been taken off `in`,
// so a caller cannot try a second tag afterwards; an optional element has to be peeked at first.
std::optional<Element> next(std::string_view& in, unsigned char tag) {
    auto e = next(in);
    if (!e || e->Tag != tag) return std::nullopt;
    return e;
}

// Days from 1970-01-01 to a Gregorian date. Example: 2000-03-01 gives era 5 and day 0 within it,
// so 5 * 146097 - 719468 = 11017.
std::int64_t daysFromCivil(int y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the very end.
    y -= m <= 2;
    // An era is 400 years, after which the calendar repeats. The division has to round down for
    // negative years too, hence the 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Day of the year from 1 March as 0. From March on, months run 31, 30, 31, 30, 31 days, 153
    // for every five, which the integer division reproduces.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return std::int64_t(era) * 146097 + doe - 719468;
}

// UTCTime (YYMMDDHHMMSSZ, years 1950-2049) or GeneralizedTime (YYYYMMDDHHMMSSZ), as X.509
// writes them, in seconds since 1970.
std::optional<std::int64_t> readTime(const Element& e) {
    std::string_view t = e.Content;
    const std::size_t yearDigits = e.Tag == 0x17 ? 2 : e.Tag == 0x18 ? 4 : 0;
    // The 11 are ten digits from month to second and the closing Z. The fixed size also turns away
    // fractions, missing seconds and zone offsets.
    if (yearDigits == 0 || t.size() != yearDigits + 11 || t.back() != 'Z') return std::nullopt;
    // Checks all but the Z; `number` relies on this, as it subtracts '0' without looking.
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    auto number = [&t](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) v = v * 10 + (t[at + i] - '0');
        return v;
    };
    int year = number(0, yearDigits);
    // 49 becomes 2049 and 50 becomes 1950.
    if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
    const std::size_t at = yearDigits;
    const int month = number(at, 2), day = number(at + 2, 2), hour = number(at + 4, 2),
              minute = number(at + 6, 2), second = number(at + 8, 2);
    // Second 60 admits a leap second; it comes out equal to second 0 of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // The day count is 64 bits wide, which makes the whole sum so and lets dates after 2038 fit.
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    // A zero character is sorted out first, because strchr would find the string's terminator and
    // return 64 as if it were a digit.
    const char* at = c ? std::strchr(alphabet, c) : nullptr;
    return at ? static_cast<int>(at - alphabet) : -1;
}

}  // namespace

// Returns the raw digest bytes, not hex text. Whole blocks are hashed where they lie; only the
// remainder is copied, to be padded.
std::string sha256(std::string_view data) {
    std::array<std::uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t whole = data.size() / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64) compress(h, bytes + at);
    unsigned char tail[128] = {};
    const std::size_t rest = data.size() - whole;
    // An empty view may hold a null pointer, which memcpy must not be given even for no bytes.
    if (rest) std::memcpy(tail, bytes + whole, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the eight length bytes must fit behind the rest: 55 + 1 + 8 fill one block
    // exactly, while 56 needs a second.
    const std::size_t tailSize = rest < 56 ? 64 : 128;
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    // The length in bits of the data without its padding, highest byte first, in the last eight
    // bytes.
    for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    for (std::size_t at = 0; at < tailSize; at += 64) compress(h, tail + at);
    std::string out(32, '\0');
    for (int i = 0; i < 32; ++i) out[i] = static_cast<char>(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

std::string base64(std::string_view data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t n = data.size() - i < 3 ? data.size() - i : 3;
        // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
        // upper bits.
        std::uint32_t v = std::uint32_t(static_cast<unsigned char>(data[i])) << 16;
        if (n > 1) v |= std::uint32_t(static_cast<unsigned char>(data[i + 1])) << 8;
        if (n > 2) v |= static_cast<unsigned char>(data[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        // A short last group is filled up with '=' instead of digits: the single byte "M" becomes
        // "TQ==".
        out += n > 1 ? alphabet[v >> 6 & 63] : '=';
        out += n > 2 ? alphabet[v & 63] : '=';
    }
    return out;
}

// Walks the elements in their fixed order, each call to `next` taking one off the front.
// PublicKeyInfo in the result is a view into `der`, which has to outlive it.
std::optional<CertificateFacts> readCertificate(std::string_view der) {
    std::string_view in = der;
    // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }, alone.
    auto certificate = next(in, 0x30);
    if (!certificate || !in.empty()) return std::nullopt;
    std::string_view parts = certificate->Content;
    auto tbs = next(parts, 0x30);
    if (!tbs || !next(parts, 0x30) || !next(parts, 0x03) || !parts.empty()) return std::nullopt;

    // TBSCertificate ::= SEQUENCE { [0] version OPTIONAL, serialNumber, signature, issuer,
    // validity, subject, subjectPublicKeyInfo, ... }
    std::string_view fields = tbs->Content;
    // The version is absent in version 1 certificates, so its tag is looked at before anything is
    // taken.
    if (!fields.empty() && static_cast<unsigned char>(fields[0]) == 0xa0 && !next(fields, 0xa0))
        return std::nullopt;
    if (!next(fields, 0x02) || !next(fields, 0x30) || !next(fields, 0x30)) return std::nullopt;
    auto validity = next(fields, 0x30);
    if (!validity || !next(fields, 0x30)) return std::nullopt;
    // What follows the key, such as the extensions, is not looked at.
    auto key = next(fields, 0x30);
    if (!key) return std::nullopt;

    std::string_view period = validity->Content;
    // Taken without a fixed tag, since either time type may stand here; readTime refuses any
    // other.
    auto from = next(period);
    auto until = next(period);
    if (!from || !until || !period.empty()) return std::nullopt;
    auto notBefore = readTime(*from), notAfter = readTime(*until);
    if (!notBefore || !notAfter) return std::nullopt;

    // SubjectPublicKeyInfo ::= SEQUENCE { algorithm SEQUENCE, subjectPublicKey BIT STRING }
    std::string_view keyParts = key->Content;
    if (!next(keyParts, 0x30) || !next(keyParts, 0x03) || !keyParts.empty()) return std::nullopt;
    // The pin's hash covers the tag and length of the key info as well, hence Whole and not
    // Content.
    return CertificateFacts{key->Whole, *notBefore, *notAfter};
}

std::optional<std::string> derOfPem(std::string_view pem) {
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    const std::size_t from = pem.find(begin);
    if (from == std::string_view::npos) return std::nullopt;
    const std::size_t to = pem.find(end, from + begin.size());
    if (to == std::string_view::npos) return std::nullopt;
    const std::string_view body = pem.substr(from + begin.size(), to - from - begin.size());

    std::string out;
    std::uint32_t bits = 0;
    int count = 0, padding = 0;
    for (char c : body) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = base64Value(c);
        if (v < 0 || padding) return std::nullopt;  // nothing but padding after padding
        // Each digit adds six bits; after four, the 24 bits are written out as three bytes.
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>(bits >> 16), out += static_cast<char>(bits >> 8),
                out += static_cast<char>(bits);
            bits = 0, count = 0;
        }
    }
    // One leftover digit holds six bits, too few for a byte. Two need "==" and three need "=", and
    // a full last group takes no padding.
    if (count == 1 || padding > 2 || (count && count + padding != 4) || (!count && padding))
        return std::nullopt;
    // Two digits hold 12 bits, of which the low four are filler: "TQ" is 1232, and 1232 >> 4 is
    // 77, "M".
    if (count == 2) out += static_cast<char>(bits >> 4);
    if (count == 3) out += static_cast<char>(bits >> 10), out += static_cast<char>(bits >> 2);
    // An empty body yields an empty string rather than nothing; readCertificate then refuses it.
    return out;
}

std::string pinOfCertificate(std::string_view der) {
    auto facts = readCertificate(der);
    return facts ? "sha256//" + base64(sha256(facts->PublicKeyInfo)) : std::string();
}

std::string pinsFor(std::span<const TlsPin> pins, std::string_view address) {
    std::string joined;
    if (pins.empty()) return joined;
    const auto origin = originOf(address);
    if (!origin) return joined;
    for (const TlsPin& pin : pins) {
        // Both sides go through originOf, so they are compared in the same form and not as they
        // were typed.
        if (originOf(pin.Origin) != origin) continue;
        if (!joined.empty()) joined += ';';
        joined += pin.Key;
    }
    return joined;
}

bool pinTrusts(std::span<const TlsPin> pins, std::string_view address, std::string_view der,
               std::int64_t now) {
    const std::string wanted = pinsFor(pins, address);
    // An address without pins ends here, before the certificate is read.
    if (wanted.empty()) return false;
    auto facts = readCertificate(der);
    // Both ends of the validity period are included.
    if (!facts || now < facts->NotBefore || now > facts->NotAfter) return false;
    const std::string key = "sha256//" + base64(sha256(facts->PublicKeyInfo));
    std::string_view rest = wanted;
    while (!rest.empty()) {
        const std::size_t cut = rest.find(';');
        // Whole entries are compared, so part of a pin never matches. Without a further ';' `cut`
        // is npos, and substr takes all that is left.
        if (rest.substr(0, cut) == key) return true;
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    return false;
}

bool pinTrusts(std::span<const TlsPin> pins, std::string_view address, std::string_view der) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return pinTrusts(pins, address, der, now.count());
}

bool isPin(std::string_view text) {
    constexpr std::string_view prefix = "sha256//";
    // 32 bytes make 44 base64 characters, the last one '='. The size is settled here so that the
    // substr below gets its full 43 digits.
    if (!text.starts_with(prefix) || text.size() != prefix.size() + 44 || text.back() != '=') return false;
    const std::string_view digits = text.substr(prefix.size(), 43);
    for (char c : digits)
        if (base64Value(c) < 0) return false;
    // 32 bytes leave the last digit two bits to spare, which the canonical form keeps zero.
    return (base64Value(digits.back()) & 3) == 0;
}

std::vector<TlsPin> parsePins(std::string_view setting) {
    std::vector<TlsPin> pins;
    while (!setting.empty()) {
        const std::size_t cut = setting.find(';');
        std::string_view entry = setting.substr(0, cut);
        setting = cut == std::string_view::npos ? std::string_view() : setting.substr(cut + 1);
        // The first '=' ends the origin; later ones are the padding of the pins.
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view origin = entry.substr(0, eq);
        std::string_view keys = entry.substr(eq + 1);
        while (!keys.empty()) {
            const std::size_t comma = keys.find(',');
            // Position 0 means an empty key, as between two commas, and is skipped. npos is not 0,
            // so the last key is still taken.
            if (comma) pins.push_back({origin, keys.substr(0, comma)});
            keys = comma == std::string_view::npos ? std::string_view() : keys.substr(comma + 1);
        }
    }
    return pins;
}

}  // namespace platform

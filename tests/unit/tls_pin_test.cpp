/*
 * Checks SHA-256 and base64, the certificate reader, the PEM decoder and the key pins that rest on
 * them. The certificates are put together from nested DER elements, so a test can spoil one field
 * and leave the rest well formed. The same builder feeds the PEM and pin tests, where the digest
 * of the public key, the address and the time together decide whether a certificate is accepted.
 * The shared constants are built from one another, so their order matters.
 */
#include "tls_pin.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text.hpp"

namespace {

using platform::TlsPin;

std::string hexOf(const std::string& bytes) { return text::hex(bytes.data(), bytes.size()); }

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string in;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block's tail.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    // The last two inputs end exactly on a 64-byte block (1000000 is 15625 times 64), so the
    // padding needs a block of its own. A failure is labelled with the size, as a million letters
    // would be unreadable.
    for (const Case& c : cases) EXPECT_EQ(hexOf(platform::sha256(c.in)), c.digest) << c.in.size();
}

TEST(Base64, StandardAlphabetWithPadding) {
    const char* cases[][2] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"\xfb\xff", "+/8="}};
    // Lengths 0 to 5 cover each way a group of three can end. The bytes fb ff split into the
    // six-bit values 62, 63 and 60, which reach both symbols of the alphabet.
    for (auto& c : cases) EXPECT_EQ(platform::base64(c[0]), c[1]);
}

// DER, built by hand: tag, length (short or long form), content.
std::string tlv(unsigned char tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    const std::size_t n = content.size();
    // The shortest form that fits is chosen, as DER demands: 81 is written as 51, 193 as 81 c1 and
    // 300 as 82 01 2c. Content must stay below 65536 bytes, because no third length byte is
    // written.
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else if (n < 0x100) {
        out += '\x81', out += static_cast<char>(n);
    } else {
        out += '\x82', out += static_cast<char>(n >> 8), out += static_cast<char>(n & 0xff);
    }
    return out + content;
}

// Constants in one source file are initialised from top to bottom, so this one must stay above the
// key that copies it.
const std::string algorithm = tlv(0x30, tlv(0x06, "\x2a\x86\x48\xce\x3d\x02\x01"));
// The count of 2 is needed because the bit string starts with a zero byte, its number of unused
// bits, at which a plain literal would end.
const std::string spki = tlv(0x30, algorithm + tlv(0x03, std::string("\0\x04", 2) + std::string(64, 'k')));
const std::string name = tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x03") + tlv(0x0c, "till"))));

// The name serves as both issuer and subject, and the signature is filler. Without the version, an
// optional field, the serial number comes first and the reader must cope with that. Lengths are
// computed from the inside out, so replacing the validity or the key keeps the outer elements
// consistent.
std::string certificate(const std::string& validity, const std::string& key = spki, bool version = true) {
    std::string tbs = (version ? tlv(0xa0, tlv(0x02, "\x02")) : "") + tlv(0x02, "\x01\x23") + algorithm +
                      name + validity + name + key + tlv(0xa3, tlv(0x30, ""));
    return tlv(0x30, tlv(0x30, tbs) + algorithm + tlv(0x03, std::string("\0sig", 4)));
}

// 2025-01-01 to 2050-01-01, the first as UTCTime, the second as GeneralizedTime.
const std::string validity = tlv(0x30, tlv(0x17, "250101000000Z") + tlv(0x18, "20500101000000Z"));
// Both are seconds since 1970 in UTC. UTCTime has two year digits and ends with 2049, so 2050 is
// the first year that needs the longer form.
constexpr std::int64_t from2025 = 1735689600, until2050 = 2524608000;

TEST(Certificate, ReadsTheKeyAndTheDates) {
    for (bool version : {true, false}) {
        // The facts are views into the DER, which must outlive them.
        const std::string der = certificate(validity, spki, version);
        const auto facts = platform::readCertificate(der);
        ASSERT_TRUE(facts) << version;
        // The key comes back with its own tag and length, the same bytes the pin's digest is taken
        // over.
        EXPECT_EQ(facts->PublicKeyInfo, spki);
        EXPECT_EQ(facts->NotBefore, from2025);
        EXPECT_EQ(facts->NotAfter, until2050);
    }
    // A key long enough for a long-form length (RSA-sized).
    const std::string big = tlv(0x30, algorithm + tlv(0x03, std::string(300, 'r')));
    const std::string der = certificate(validity, big);
    const auto facts = platform::readCertificate(der);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->PublicKeyInfo, big);
}

TEST(Certificate, RefusesWhatIsNotStrictDer) {
    const std::string good = certificate(validity);
    // The key's bits with a length of 5 in the long form, which DER does not allow.
    const std::string longerLength =
        certificate(validity, tlv(0x30, algorithm + std::string("\x03\x81\x05\0bits", 8)));
    // The same five bytes with a short length are accepted, which shows that the length form alone
    // gets the other one refused.
    ASSERT_TRUE(platform::readCertificate(
        certificate(validity, tlv(0x30, algorithm + std::string("\x03\x05\0bits", 7)))));
    const std::string cases[] = {
        "",
        good.substr(0, good.size() - 1),                     // cut short
        good + "x",                                          // something after it
        longerLength,                                        // a length not in its shortest form
        tlv(0x31, good.substr(2)),                           // not a SEQUENCE
        certificate(tlv(0x30, tlv(0x17, "250101000000Z"))),  // one date
        certificate(tlv(0x30, tlv(0x17, "2501010000Z") + tlv(0x17, "250101000000Z"))),    // short
        certificate(tlv(0x30, tlv(0x17, "251301000000Z") + tlv(0x17, "250101000000Z"))),  // month 13
        certificate(tlv(0x30, tlv(0x04, "250101000000Z") + tlv(0x17, "250101000000Z"))),  // no time
        certificate(validity, tlv(0x30, algorithm)),                         // a key without bits
        certificate(validity, tlv(0x30, algorithm + tlv(0x03, "k") + "x")),  // and more
    };
    for (const std::string& c : cases) EXPECT_FALSE(platform::readCertificate(c)) << hexOf(c);
}

std::string pem(const std::string& der) {
    std::string b = platform::base64(der), out = "-----BEGIN CERTIFICATE-----\r\n";
    // Lines hold 64 characters, so the 264 characters of a 196-byte certificate make four full
    // lines and one of 8.
    for (std::size_t i = 0; i < b.size(); i += 64) out += b.substr(i, 64) + "\r\n";
    return out + "-----END CERTIFICATE-----\r\n";
}

TEST(Certificate, PemToDer) {
    // The certificate has 196 bytes, so the cuts leave 196, 195 and 194, ending in two, no and one
    // padding character.
    for (std::size_t cut : {0, 1, 2}) {  // each way the base64 can end
        const std::string der = certificate(validity).substr(cut);
        // Text before the first block is skipped and the second block is ignored.
        EXPECT_EQ(platform::derOfPem("subject=x\n" + pem(der) + pem("second")), der) << cut;
    }
    EXPECT_FALSE(platform::derOfPem("no certificate here"));
    EXPECT_FALSE(platform::derOfPem("-----BEGIN CERTIFICATE-----\nZm9v\n"));  // no end
    EXPECT_FALSE(platform::derOfPem("-----BEGIN CERTIFICATE-----\nZm9v!\n-----END CERTIFICATE-----"));
    // Padding may not be followed by more data within a group.
    EXPECT_FALSE(platform::derOfPem("-----BEGIN CERTIFICATE-----\nZg=v\n-----END CERTIFICATE-----"));
}

TEST(Pins, TrustAKeyForItsOriginOnlyAndWithinItsDates) {
    const std::string der = certificate(validity);
    const std::string pin = platform::pinOfCertificate(der);
    ASSERT_EQ(pin, "sha256//" + platform::base64(platform::sha256(spki)));
    const std::string other = "sha256//" + platform::base64(platform::sha256("another key"));
    // The wrong key comes first for the shared origin, so the search has to go on after a
    // mismatch.
    const TlsPin pins[] = {
        {"https://127.0.0.1:8443", other}, {"https://127.0.0.1:8443", pin}, {"https://till.example", other}};
    const std::int64_t now = from2025 + 86400;
    struct Case {
        const char* address;
        std::int64_t now;
        bool trusted;
    } cases[] = {
        {"https://127.0.0.1:8443/app/?app=client", now, true},  // the second pin of the origin
        {"https://127.0.0.1:8443", now, true},
        {"HTTPS://127.0.0.1:8443/x", now, true},
        {"https://127.0.0.1:8444/", now, false},            // another port
        {"http://127.0.0.1:8443/", now, false},             // another scheme
        {"https://127.0.0.2:8443/", now, false},            // another host
        {"https://till.example/", now, false},              // pinned, but to another key
        {"https://127.0.0.1:8443/", from2025 - 1, false},   // not yet valid
        {"https://127.0.0.1:8443/", until2050 + 1, false},  // expired
        {"https://127.0.0.1:8443/", until2050, true},
        {"not an address", now, false},
    };
    // Both ends of the validity count as inside: the last second is still trusted, the one after
    // it is not.
    for (const Case& c : cases)
        EXPECT_EQ(platform::pinTrusts(pins, c.address, der, c.now), c.trusted) << c.address << " " << c.now;
    EXPECT_FALSE(platform::pinTrusts(pins, "https://127.0.0.1:8443/", "not a certificate", now));
    EXPECT_FALSE(platform::pinTrusts({}, "https://127.0.0.1:8443/", der, now));
    // All pins of the origin are joined in list order, whether or not they match a certificate. An
    // address without the port is another origin and gives an empty string.
    EXPECT_EQ(platform::pinsFor(pins, "https://127.0.0.1:8443/api/ping"), other + ";" + pin);
    EXPECT_EQ(platform::pinsFor(pins, "https://127.0.0.1/api/ping"), "");
}

TEST(Pins, WellFormed) {
    // A 32-byte digest takes 43 base64 characters and one "=", 52 with the prefix. Those 43 carry
    // 258 bits, so the last two are spare and must be zero, or one key could be written in several
    // ways.
    const std::string good = "sha256//" + platform::base64(platform::sha256("k"));
    EXPECT_TRUE(platform::isPin(good));
    EXPECT_TRUE(platform::isPin("sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="));
    const std::string bad[] = {
        "",
        "sha256//",
        good.substr(0, good.size() - 1),
        good + "=",
        "SHA256//" + good.substr(8),
        "sha1//" + good.substr(8),
        "sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFV=",  // spare bits set
        "sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSu-U=",  // URL alphabet
        "sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU= ",
    };
    for (const std::string& b : bad) EXPECT_FALSE(platform::isPin(b)) << b;
}

TEST(Pins, SettingTakenApart) {
    // An origin with two keys becomes two entries. The keys here are too short for a digest and
    // are still kept, so splitting does not check them.
    const auto pins = platform::parsePins("https://a:1=sha256//x,sha256//y;https://b=sha256//z");
    ASSERT_EQ(pins.size(), 3u);
    EXPECT_EQ(pins[0].Origin, "https://a:1");
    EXPECT_EQ(pins[0].Key, "sha256//x");
    EXPECT_EQ(pins[1].Origin, "https://a:1");
    EXPECT_EQ(pins[1].Key, "sha256//y");
    EXPECT_EQ(pins[2].Origin, "https://b");
    EXPECT_EQ(pins[2].Key, "sha256//z");
    EXPECT_TRUE(platform::parsePins("").empty());
}

}  // namespace

#include "file_export.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "paths.hpp"
#include "platform.hpp"
#include "text.hpp"

namespace file_export {

void to_json(nlohmann::ordered_json& out, const SaveResult& result) {
    out = nlohmann::ordered_json{{"ok", result.Ok}, {"path", result.Path}};
}

bool useAvx2 = true;

namespace {

// Exports are tens of megabytes of base64 decoded on the UI thread, so the common case (four
// alphabet characters) costs four table loads and one test: each table holds the character's
// six bits already in place, and every character outside the alphabet sets a bit above the
// 24 that a group fills.
constexpr std::uint32_t bad = 0x01000000;

constexpr std::array<std::uint32_t, 256> shiftedTable(int shift) {
    std::array<std::uint32_t, 256> table{};
    for (auto& v : table) v = bad;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint32_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i << shift;
    return table;
}

constexpr auto d0 = shiftedTable(18), d1 = shiftedTable(12), d2 = shiftedTable(6), d3 = shiftedTable(0);

inline std::uint32_t quad(const unsigned char* p) { return d0[p[0]] | d1[p[1]] | d2[p[2]] | d3[p[3]]; }

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

std::string illegalAt(std::size_t offset) {
    return "illegal base64 data at input byte " + std::to_string(offset);
}

// One group of four characters starting at `at`, the careful way: line breaks inside it,
// padding, the end of the text and errors, with the offsets the page is told.
bool decodeGroup(std::string_view s, std::size_t& at, char*& out, std::string& error) {
    std::uint32_t value = 0;
    std::size_t length = 4;
    for (std::size_t j = 0; j < 4; ++j) {
        if (at == s.size()) {
            if (j == 0) return true;
            error = illegalAt(at - j);
            return false;
        }
        char in = s[at++];
        std::uint32_t v = d3[static_cast<unsigned char>(in)];
        if (v != bad) {
            value |= v << (18 - 6 * j);
            continue;
        }
        if (isLineBreak(in)) {
            --j;  // wraps to the same slot on the next round
            continue;
        }
        if (in != '=' || j < 2) {
            error = illegalAt(at - 1);
            return false;
        }
        if (j == 2) {
            // "==" is due; the first one is read.
            while (at < s.size() && isLineBreak(s[at])) ++at;
            if (at == s.size()) {
                error = illegalAt(s.size());
                return false;
            }
            if (s[at] != '=') {
                error = illegalAt(at - 1);
                return false;
            }
            ++at;
        }
        while (at < s.size() && isLineBreak(s[at])) ++at;
        if (at < s.size()) error = illegalAt(at);  // something after the padding
        length = j;
        break;
    }
    for (std::size_t k = 0; k + 1 < length; ++k) *out++ = static_cast<char>((value >> (16 - 8 * k)) & 0xFF);
    return error.empty();
}

#if defined(__GNUC__) && defined(__x86_64__)
#define VELLAMORIA_AVX2 1
// 32 characters at a time where the processor has AVX2 (nearly every workstation since
// 2013): the characters are checked and turned into their six bits with nibble tables,
// then packed. Any block holding anything but the 64 alphabet characters (a line break,
// padding, an error) is left to the scalar code, which names exact offsets; so is the tail.
// Returns how many characters it decoded, from the start.
__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const unsigned char* in, std::size_t size,
                                                             char*& out) {
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                           0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                           0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                             19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                          5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
        __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(chars, 4), mask2F);
        __m256i lo = _mm256_shuffle_epi8(lutLo, _mm256_and_si256(chars, mask2F));
        __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        if (!_mm256_testz_si256(lo, hi)) break;
        __m256i isSlash = _mm256_cmpeq_epi8(chars, mask2F);
        __m256i values =
            _mm256_add_epi8(chars, _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(isSlash, hiNibbles)));
        __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        __m256i triples = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(triples, pack), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);  // 24 bytes kept
        out += 24;
    }
    return at;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// Decodes from `at` until `limit` more characters have been read or the text ends; a group
// that runs past the limit is finished. Writes at most limit / 4 * 3 + 3 bytes to `out`, and
// up to 32 bytes past what it keeps (the wide stores' slack), so the buffer needs that room.
bool decodeSome(std::string_view text, std::size_t& at, std::size_t limit, char*& out, std::string& error) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t end = text.size() - at > limit ? at + limit : text.size();
    while (at < end) {
#ifdef VELLAMORIA_AVX2
        if (useAvx2 && haveAvx2() && at + 32 <= end) at += decodeBlocksAvx2(in + at, end - at, out);
#endif
        // Two groups at a time while both are plain; each store writes two bytes past the
        // six it keeps, which the buffer's slack and the next store cover.
        while (at + 8 <= end) {
            std::uint32_t a = quad(in + at), b = quad(in + at + 4);
            if ((a | b) & bad) break;
            std::uint64_t six = static_cast<std::uint64_t>(a) << 24 | b;
            unsigned char chunk[8] = {static_cast<unsigned char>(six >> 40),
                                      static_cast<unsigned char>(six >> 32),
                                      static_cast<unsigned char>(six >> 24),
                                      static_cast<unsigned char>(six >> 16),
                                      static_cast<unsigned char>(six >> 8),
                                      static_cast<unsigned char>(six),
                                      0,
                                      0};
            std::memcpy(out, chunk, 8);
            out += 6;
            at += 8;
        }
        if (at + 4 <= end) {
            std::uint32_t a = quad(in + at);
            if (!(a & bad)) {
                *out++ = static_cast<char>(a >> 16);
                *out++ = static_cast<char>(a >> 8);
                *out++ = static_cast<char>(a);
                at += 4;
                continue;
            }
        }
        if (!decodeGroup(text, at, out, error)) return false;
    }
    return true;
}

}  // namespace

Result<std::string> decodeBase64(std::string_view text) {
    std::string bytes(text.size() / 4 * 3 + 3 + 32, '\0');
    char* out = bytes.data();
    std::size_t at = 0;
    std::string error;
    if (!decodeSome(text, at, text.size(), out, error)) return Result<std::string>::failure(error);
    bytes.resize(static_cast<std::size_t>(out - bytes.data()));
    return {std::move(bytes), {}};
}

std::size_t pieceSize = std::size_t{1} << 20;

Base64Pieces::Base64Pieces(std::string_view text)
    : Text(text), Buffer(std::min(text.size(), pieceSize) / 4 * 3 + 3 + 32, '\0') {}

bool Base64Pieces::next(std::string_view& piece) {
    if (At >= Text.size() || !Error.empty()) return false;
    char* out = Buffer.data();
    if (!decodeSome(Text, At, pieceSize, out, Error)) return false;
    piece = std::string_view(Buffer.data(), static_cast<std::size_t>(out - Buffer.data()));
    return true;
}

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the name begins with the prefix (a separator in it matches either separator,
// letters match in either case) as a whole element: what follows is a separator or nothing.
bool hasPrefix(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (isSeparator(prefix[i]) ? !isSeparator(name[i]) : upper(name[i]) != upper(prefix[i])) return false;
    }
    return name.size() == prefix.size() || isSeparator(name[prefix.size()]);
}

// The end of the second separator from `from` on, or the whole name: a host and share.
std::size_t hostAndShareEnd(std::string_view name, std::size_t from) {
    int count = 0;
    for (std::size_t i = from; i < name.size(); ++i)
        if (isSeparator(name[i]) && ++count == 2) return i;
    return name.size();
}

// How many leading bytes are a Windows volume: a drive ("C:"), a share ("\\host\share") or a
// device path ("\\.\X", "\\?\X", "\??\X", and "...\UNC\host\share").
std::size_t volumeLength(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':') return 2;
    if (name.empty() || !isSeparator(name[0])) return 0;
    for (std::string_view device : {"\\\\.", "\\\\?", "\\??"}) {
        if (!hasPrefix(name, device)) continue;
        if (name.size() == 3) return 3;
        std::size_t element = name.find_first_of("\\/", 4);
        if (element == std::string_view::npos) return name.size();
        if (hasPrefix(name.substr(4), "UNC")) return hostAndShareEnd(name, 8);
        return element;
    }
    if (name.size() >= 2 && isSeparator(name[1])) return hostAndShareEnd(name, 2);
    return 0;
}

bool isUnsafe(char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::strchr("\\/:*?\"<>|", c) != nullptr;
}

}  // namespace

std::string exportName(std::string_view name) {
    std::string_view base;
    if (name.empty()) {
        base = ".";
    } else {
        while (!name.empty() && isSeparator(name.back())) name.remove_suffix(1);
        name.remove_prefix(volumeLength(name));
        std::size_t last = name.find_last_of("\\/");
        base = last == std::string_view::npos ? name : name.substr(last + 1);
        if (base.empty()) base = "\\";
    }
    std::string safe;
    safe.reserve(base.size());
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (!isUnsafe(base[i])) {
            safe += base[i];
        } else if (i == 0 || !isUnsafe(base[i - 1])) {
            safe += '_';
        }
    }
    if (safe.empty() || safe == ".") return "Vellamoria.pdf";
    return safe;
}

Result<SaveResult> saveFileIn(const std::string& documents, const std::string& name,
                              std::string_view content) {
    // Nothing touches the disk before the content is known to be good: a first pass reads it
    // through to the end, a second writes it. Both go a piece at a time through one small
    // buffer, which costs a second decode (milliseconds) but never holds the whole document
    // decoded, or touches that much fresh memory, beside the page's text of it.
    Base64Pieces check(content);
    for (std::string_view piece; check.next(piece);) {}
    if (!check.error().empty()) return Result<SaveResult>::failure(check.error());

    std::string fileName = exportName(name);
    std::string folder = paths::join({documents, "Vellamoria"});
    platform::createFolders(folder);  // a failure shows in the write's own error
    std::string target = paths::join({folder, fileName});
    // A link planted in the export folder's place would take the document, and the file it
    // replaces, somewhere else; the save fails as a link in the file's own place does.
    if (std::string refused = platform::linkOutside(folder, documents); !refused.empty())
        return Result<SaveResult>::failure("open " + target + ": " + refused);
    Base64Pieces pieces(content);
    std::string error =
        platform::writeWholeFile(target, [&pieces](std::string_view& piece) { return pieces.next(piece); });
    if (!error.empty()) return Result<SaveResult>::failure(error);

    platform::shellOpen(text::endsWithNoCase(fileName, ".pdf") ? target : folder);
    return {SaveResult{true, target}, {}};
}

Result<SaveResult> saveFile(const std::string& name, std::string_view content) {
    return saveFileIn(platform::documentsFolder(), name, content);
}

}  // namespace file_export

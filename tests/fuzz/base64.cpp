// The export decoder against a reference written here the plain way (line breaks taken out
// first, then whole groups of four), on two kinds of input: the fuzzer's bytes read as base64
// text, which mostly fails and checks the error offsets, and the fuzzer's bytes encoded, with
// line breaks where the input says, which must decode to exactly those bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "base64.hpp"
#include "file_export.hpp"

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    const char* p = c ? std::strchr(alphabet, c) : nullptr;
    return p ? static_cast<int>(p - alphabet) : -1;
}

struct Decoded {
    bool ok = false;
    std::string bytes;
    std::size_t errorAt = 0;
};

// The rules as the page is told them: standard alphabet, padding required, "\r" and "\n"
// ignored anywhere. The error offset follows the convention the page's code was written
// against: an illegal character or a misplaced "=" at its own offset; text after the padding
// at its first byte; a second "=" that is missing, the byte before what stands in its place
// (the end of the text when nothing does); a group cut short by the end, the end minus the
// characters the group has.
Decoded reference(std::string_view text) {
    std::string t;
    std::vector<std::size_t> at;  // offset in the text of each character of t
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\r' && text[i] != '\n') t += text[i], at.push_back(i);
    const std::size_t n = t.size();
    Decoded d;
    const auto fail = [&](std::size_t offset) {
        d.errorAt = offset;
        return d;
    };
    for (std::size_t g = 0; g < n; g += 4) {
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            std::size_t k = g + j;
            if (k == n) return fail(text.size() - j);
            if (int six = sextet(t[k]); six >= 0) {
                v |= static_cast<std::uint32_t>(six) << (18 - 6 * j);
                continue;
            }
            if (t[k] != '=' || j < 2) return fail(at[k]);
            std::size_t end = k + 1;
            if (j == 2) {
                if (k + 1 == n) return fail(text.size());
                if (t[k + 1] != '=') return fail(at[k + 1] - 1);
                end = k + 2;
            }
            if (end < n) return fail(at[end]);
            for (std::size_t b = 0; b + 1 < j; ++b) d.bytes += static_cast<char>(v >> (16 - 8 * b));
            d.ok = true;
            return d;
        }
        for (std::size_t b = 0; b < 3; ++b) d.bytes += static_cast<char>(v >> (16 - 8 * b));
    }
    d.ok = true;
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    Result<std::string> got = file_export::decodeBase64(input);
    Decoded want = reference(input);
    FUZZ_CHECK(got.ok() == want.ok, "decoder %s: %s", got.ok() ? "accepts" : "refuses", got.Error.c_str());
    if (want.ok) {
        FUZZ_CHECK(got.Value == want.bytes);
        // What decodes is taken to the same bytes by its canonical encoding.
        Result<std::string> again = file_export::decodeBase64(base64Encode(got.Value));
        FUZZ_CHECK(again.ok() && again.Value == got.Value);
    } else {
        std::string text = "illegal base64 data at input byte " + std::to_string(want.errorAt);
        FUZZ_CHECK(got.Error == text, "decoder: %s; reference: %s", got.Error.c_str(), text.c_str());
    }

    // The input as bytes, encoded, broken into lines of the length its first byte says.
    std::string encoded = base64Encode(input);
    std::size_t line = size ? data[0] % 80 : 0;
    if (line) {
        std::string wrapped;
        for (std::size_t i = 0; i < encoded.size(); i += line)
            wrapped += encoded.substr(i, line) + (i / line % 2 ? "\n" : "\r\n");
        encoded = wrapped;
    }
    Result<std::string> round = file_export::decodeBase64(encoded);
    FUZZ_CHECK(round.ok() && round.Value == input, "round trip: %s", round.Error.c_str());
    return 0;
}

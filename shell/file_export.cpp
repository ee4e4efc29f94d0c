#include "file_export.hpp"

#include <array>

namespace file_export {

void to_json(nlohmann::ordered_json& out, const SaveResult& result) {
    out = nlohmann::ordered_json{{"ok", result.Ok}, {"path", result.Path}};
}

namespace {

constexpr unsigned char invalid = 0xFF;

constexpr std::array<unsigned char, 256> decodeTable() {
    std::array<unsigned char, 256> table{};
    for (auto& v : table) v = invalid;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

constexpr auto table = decodeTable();

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

std::string illegalAt(std::size_t offset) {
    return "illegal base64 data at input byte " + std::to_string(offset);
}

// One group of four characters starting at `at`; the offsets in the errors follow the
// reference decoder exactly, since the page sees them.
bool decodeGroup(std::string_view s, std::size_t& at, char*& out, std::string& error) {
    unsigned char group[4] = {0, 0, 0, 0};
    std::size_t length = 4;
    for (std::size_t j = 0; j < 4; ++j) {
        if (at == s.size()) {
            if (j == 0) return true;
            error = illegalAt(at - j);
            return false;
        }
        char in = s[at++];
        unsigned char v = table[static_cast<unsigned char>(in)];
        if (v != invalid) {
            group[j] = v;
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
    unsigned value = group[0] << 18 | group[1] << 12 | group[2] << 6 | group[3];
    for (std::size_t k = 0; k + 1 < length; ++k) *out++ = static_cast<char>((value >> (16 - 8 * k)) & 0xFF);
    return error.empty();
}

}  // namespace

Result<std::string> decodeBase64(std::string_view text) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    char* out = bytes.data();
    std::string error;
    std::size_t at = 0;
    const auto in = [&](std::size_t i) { return table[static_cast<unsigned char>(text[i])]; };
    while (at < text.size()) {
        // Most groups are four plain characters; padding, line breaks and errors go the
        // careful way.
        if (at + 4 <= text.size()) {
            unsigned a = in(at), b = in(at + 1), c = in(at + 2), d = in(at + 3);
            if (((a | b | c | d) & 0x80) == 0) {
                unsigned value = a << 18 | b << 12 | c << 6 | d;
                *out++ = static_cast<char>(value >> 16);
                *out++ = static_cast<char>((value >> 8) & 0xFF);
                *out++ = static_cast<char>(value & 0xFF);
                at += 4;
                continue;
            }
        }
        if (!decodeGroup(text, at, out, error)) return Result<std::string>::failure(error);
    }
    bytes.resize(static_cast<std::size_t>(out - bytes.data()));
    return {std::move(bytes), {}};
}

// The content is checked the way it will be once files are written, so a page sees the
// same rejection for bad content now as later.
Result<SaveResult> saveFile(const std::string&, const std::string& content) {
    Result<std::string> bytes = decodeBase64(content);
    if (!bytes.ok()) return Result<SaveResult>::failure(bytes.error);
    return Result<SaveResult>::failure("saving files is not available in this build");
}

}  // namespace file_export

// The call-message reader against nlohmann/json's strict parse of the same text: both accept
// the same messages, with the same token, seq, name and arguments. Where the two differ by
// design, the text is brought to the reader's rules first:
//  - a lone UTF-16 surrogate escape reads as U+FFFD (JSON.stringify writes them for lone
//    surrogates in a page's text); the reference sees \ufffd in its place;
//  - a number too large for a double (1e999) is JSON by the grammar, and the reader takes it;
//    nlohmann refuses it, so such texts are only read, not compared;
//  - nlohmann ends the text at a NUL byte outside a string and skips a leading byte-order
//    mark; neither is JSON, and the reader refuses both;
//  - the reader refuses values nested deeper than 256 levels: with 258 brackets open it must
//    refuse, with 257 it depends on what the innermost holds, and nothing is compared.
#include <cstdint>
#include <string>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "bridge/call_message.hpp"
#include "text.hpp"

namespace {

bool hex4(std::string_view s, std::size_t at, unsigned& unit) {
    if (at + 4 > s.size()) return false;
    unit = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        int digit = text::hexValue(s[k]);
        if (digit < 0) return false;
        unit = unit << 4 | static_cast<unsigned>(digit);
    }
    return true;
}

struct Shape {
    std::string text;  // lone surrogate escapes replaced by \ufffd
    int deepest = 0;   // most brackets open at once
    bool nul = false;  // a NUL byte outside a string
};

Shape reshape(std::string_view s) {
    Shape out;
    int open = 0;
    bool inString = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (!inString) {
            if (c == '"')
                inString = true;
            else if (c == '[' || c == '{')
                out.deepest = std::max(out.deepest, ++open);
            else if (c == ']' || c == '}')
                --open;
            else if (c == '\0')
                out.nul = true;
            out.text += c;
            continue;
        }
        if (c == '"') inString = false;
        if (c != '\\' || i + 1 >= s.size()) {
            out.text += c;
            continue;
        }
        unsigned unit = 0, low = 0;
        if (s[i + 1] == 'u' && hex4(s, i + 2, unit) && unit >= 0xD800 && unit <= 0xDFFF) {
            bool paired = unit <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' &&
                          hex4(s, i + 8, low) && low >= 0xDC00 && low <= 0xDFFF;
            if (paired) {
                out.text.append(s, i, 12);
                i += 11;
            } else {
                out.text += "\\ufffd";
                i += 5;
            }
            continue;
        }
        out.text += c;
        out.text += s[i + 1];  // the escaped character, whatever it is
        ++i;
    }
    return out;
}

std::string_view kindOf(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::string: return "string";
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "boolean";
        case nlohmann::json::value_t::object: return "object";
        case nlohmann::json::value_t::array: return "array";
        default: return "number";
    }
}

bool isToken(const nlohmann::json& j) {
    if (!j.is_string()) return false;
    const auto& t = j.get_ref<const std::string&>();
    return t.size() == 32 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// What the reader should make of a text nlohmann parsed: a message, or nothing.
bool expectedMessage(const nlohmann::json& j) {
    if (!j.is_object()) return false;
    auto token = j.find("token"), seq = j.find("seq"), name = j.find("name"), args = j.find("args");
    if (token == j.end() || !isToken(*token)) return false;
    if (seq == j.end() || !seq->is_number_unsigned() || seq->get<std::uint64_t>() > 999'999'999'999'999ULL)
        return false;
    if (name == j.end() || !name->is_string()) return false;
    return args != j.end() && args->is_array();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Result<rpc::CallMessage> got = rpc::readCallMessage(text);

    // Keeping fewer arguments changes nothing but how many are kept.
    Result<rpc::CallMessage> firstOnly = rpc::readCallMessage(text, 1);
    FUZZ_CHECK(firstOnly.ok() == got.ok());
    if (got.ok()) {
        FUZZ_CHECK(firstOnly.Value.ArgCount == got.Value.ArgCount);
        FUZZ_CHECK(got.Value.Args.size() == got.Value.ArgCount);
        FUZZ_CHECK(firstOnly.Value.Args.size() == std::min<std::size_t>(1, got.Value.ArgCount));
        if (!firstOnly.Value.Args.empty())
            FUZZ_CHECK(firstOnly.Value.Args[0].Text == got.Value.Args[0].Text &&
                       firstOnly.Value.Args[0].Kind == got.Value.Args[0].Kind);
    }

    // Borrowing texts from the message (as the bridge reads it) gives the same texts.
    Result<rpc::CallMessage> borrowed =
        rpc::readCallMessage(text, std::numeric_limits<std::size_t>::max(), true);
    FUZZ_CHECK(borrowed.ok() == got.ok());
    if (got.ok()) {
        FUZZ_CHECK(borrowed.Value.Args.size() == got.Value.Args.size());
        for (std::size_t i = 0; i < got.Value.Args.size(); ++i)
            FUZZ_CHECK(borrowed.Value.Args[i].text() == got.Value.Args[i].Text &&
                       borrowed.Value.Args[i].Kind == got.Value.Args[i].Kind);
    }

    Shape shape = reshape(text);
    if (shape.nul || text.starts_with("\xEF\xBB\xBF") || shape.deepest > 257) {
        FUZZ_CHECK(!got.ok(), "accepted a text with a NUL, a byte-order mark or deep nesting");
        return 0;
    }
    if (shape.deepest == 257) return 0;  // the reader may or may not reach its limit

    nlohmann::json j;
    try {
        j = nlohmann::json::parse(shape.text.begin(), shape.text.end());
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id == 406) return 0;  // a number beyond a double's range: the grammar allows it
        j = nlohmann::json::value_t::discarded;
    } catch (const nlohmann::json::exception&) { j = nlohmann::json::value_t::discarded; }
    bool want = !j.is_discarded() && expectedMessage(j);
    FUZZ_CHECK(got.ok() == want, "reader %s, nlohmann %s (%s)", got.ok() ? "accepts" : "refuses",
               want ? "accepts" : "refuses", got.ok() ? "" : got.Error.c_str());
    if (!want) return 0;

    const rpc::CallMessage& m = got.Value;
    FUZZ_CHECK(m.Token == j["token"].get<std::string>());
    FUZZ_CHECK(m.Seq == j["seq"].get<std::uint64_t>());
    FUZZ_CHECK(m.Name == j["name"].get<std::string>());
    const auto& args = j["args"];
    FUZZ_CHECK(m.ArgCount == args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        FUZZ_CHECK(m.Args[i].Kind == kindOf(args[i]), "argument %zu", i);
        if (args[i].is_string()) FUZZ_CHECK(m.Args[i].Text == args[i].get<std::string>(), "argument %zu", i);
    }
    return 0;
}

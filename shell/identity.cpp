#include "identity.hpp"

#include <iterator>
#include <mutex>
#include <optional>

#include "paths.hpp"
#include "platform/platform.hpp"
#include "profile.hpp"

namespace identity {
namespace {

// Guards the file across a whole load: two loads on a fresh profile must not make two IDs.
// Not re-entrant; setName takes it only around its own save.
std::mutex identityLock;

#ifdef _WIN32
constexpr std::string_view platformName = "windows";
#else
constexpr std::string_view platformName = "linux";
#endif

constexpr char hexDigits[] = "0123456789abcdef";

std::string hex(const unsigned char* bytes, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += hexDigits[bytes[i] >> 4];
        out += hexDigits[bytes[i] & 0xF];
    }
    return out;
}

// The length of the well-formed UTF-8 sequence at s[i] and its code point; 0 when the bytes
// there are not one (the caller then takes the single byte).
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    std::size_t len;
    char32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; min = 0x10000; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// ---- the file's text

// JSON string with the escapes that keep the file safe to paste into HTML and script:
// < > & as \u003c \u003e \u0026, the line and paragraph separators escaped too.
void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t len = decodeUtf8(s, i, cp);
        if (len == 0) {
            out += "\\ufffd";  // a stray byte would make the whole file invalid
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            case 0x2028: out += "\\u2028"; break;
            case 0x2029: out += "\\u2029"; break;
            default:
                if (cp < 0x20) {
                    out += "\\u00";
                    out += hexDigits[cp >> 4];
                    out += hexDigits[cp & 0xF];
                } else {
                    out.append(s, i, len);
                }
        }
        i += len;
    }
    out += '"';
}

std::string fileText(const Identity& record) {
    const std::pair<const char*, const std::string*> members[] = {
        {"deviceId", &record.DeviceID}, {"name", &record.Name}, {"version", &record.Version},
        {"platform", &record.Platform}, {"role", &record.Role}};
    std::string out = "{\n";
    for (std::size_t i = 0; i < std::size(members); ++i) {
        out += "  ";
        appendQuoted(out, members[i].first);
        out += ": ";
        appendQuoted(out, *members[i].second);
        out += i + 1 < std::size(members) ? ",\n" : "\n";
    }
    return out + "}";
}

// Only "deviceId" and "name" letters occur in the keys that are kept, and none of them has a
// case partner outside ASCII, so ASCII folding is the whole of letter case here.
bool equalIgnoringCase(std::string_view key, std::string_view lowerTarget) {
    if (key.size() != lowerTarget.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerTarget[i]) return false;
    }
    return true;
}

// The stored members of the top-level object, by the reading rules: an exact key beats one
// that differs only in letter case, a later member beats an earlier one of the same kind,
// and a value that is no text (null included) counts as absent.
struct FileReader {
    using json = nlohmann::json;
    struct Member {
        std::optional<std::string> exact, folded;
        std::optional<std::string>& value() { return exact ? exact : folded; }
    };
    Member deviceId, name;
    int depth = 0;
    bool topIsObject = false;
    std::string currentKey;

    Member* slot() {
        if (depth != 1 || !topIsObject) return nullptr;
        if (equalIgnoringCase(currentKey, "deviceid")) return &deviceId;
        if (equalIgnoringCase(currentKey, "name")) return &name;
        return nullptr;
    }
    bool text(std::string& value) {
        if (Member* m = slot()) {
            bool exact = currentKey == "deviceId" || currentKey == "name";
            (exact ? m->exact : m->folded) = std::move(value);
        }
        return true;
    }
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t& value) { return text(value); }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) {
        if (++depth == 1) topIsObject = true;
        return true;
    }
    bool key(json::string_t& k) {
        if (depth == 1) currentKey = std::move(k);
        return true;
    }
    bool end_object() { return --depth, true; }
    bool start_array(std::size_t) { return ++depth, true; }
    bool end_array() { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }
};

void readInto(Identity& record, const std::string& text) {
    // The parser would skip a byte-order mark; the file is UTF-8 without one, and a file
    // that starts with one is not taken.
    if (text.starts_with("\xEF\xBB\xBF")) return;
    FileReader reader;
    // Strict: the whole file must be one JSON value, with nothing but white space after it.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                   nlohmann::json::input_format_t::json, true))
        return;
    if (auto& id = reader.deviceId.value()) record.DeviceID = std::move(*id);
    if (auto& name = reader.name.value()) record.Name = std::move(*name);
}

// "win-" and 16 random bytes in hex. Empty when the random source fails: an ID made from
// anything weaker could be another workstation's.
std::string newDeviceID() {
    unsigned char bytes[16];
    if (!platform::randomBytes(bytes, sizeof bytes)) return {};
    return "win-" + hex(bytes, sizeof bytes);
}

// ---- names

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Runs of white space become one space; none at either end.
std::string normalise(std::string_view s) {
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t len = decodeUtf8(s, i, cp);
        if (len == 0) len = 1;  // a stray byte is no white space; kept as it is
        else if (isWhiteSpace(cp)) {
            gap = !out.empty();
            i += len;
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out.append(s, i, len);
        i += len;
    }
    return out;
}

// The first `count` code points; what follows the cut is not trimmed again.
std::string firstCodePoints(const std::string& s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < s.size(); ++n) {
        char32_t cp = 0;
        std::size_t len = decodeUtf8(s, i, cp);
        i += len == 0 ? 1 : len;
    }
    return s.substr(0, i);
}

constexpr std::size_t maxNameLength = 40;  // code points

}  // namespace

void to_json(nlohmann::ordered_json& out, const Identity& id) {
    out = nlohmann::ordered_json{{"deviceId", id.DeviceID},
                                 {"name", id.Name},
                                 {"version", id.Version},
                                 {"platform", id.Platform},
                                 {"role", id.Role}};
}

std::string identityPathFor(std::string_view role) {
    return paths::join({profile::appDirFor(role), "identity.json"});
}

void saveIdentityFor(std::string_view role, const Identity& record) {
    Identity stored;
    stored.DeviceID = record.DeviceID;
    stored.Name = record.Name;
    std::string path = identityPathFor(role);
    // Written beside the file and then put in its place, so a crash or a failed write never
    // leaves a damaged file, which the next load would answer with a new device ID.
    unsigned char tag[8];
    if (!platform::randomBytes(tag, sizeof tag)) return;
    std::string temp = path + "." + hex(tag, sizeof tag) + ".tmp";
    if (!platform::writeNewFile(temp, fileText(stored))) return;
    if (!platform::replaceFile(temp, path)) (void)platform::removeFile(temp);
}

Identity loadIdentityFor(std::string_view role) {
    std::lock_guard<std::mutex> hold(identityLock);
    Identity record;
    if (Result<std::string> text = platform::readFile(identityPathFor(role)); text.ok())
        readInto(record, text.value);
    if (record.DeviceID.empty()) {
        record.DeviceID = newDeviceID();
        if (!record.DeviceID.empty()) saveIdentityFor(role, record);
    }
    record.Version = std::string(profile::version);
    record.Platform = std::string(platformName);
    record.Role = std::string(role);
    return record;
}

Identity setNameFor(std::string_view role, const std::string& name) {
    Identity loaded = loadIdentityFor(role);
    std::string normal = normalise(name);
    if (loaded.Name.empty() && !normal.empty() && role == "client") {
        std::lock_guard<std::mutex> hold(identityLock);
        loaded.Name = firstCodePoints(normal, maxNameLength);
        saveIdentityFor(role, loaded);
    }
    return loadIdentityFor(role);
}

std::string identityPath() { return identityPathFor(profile::role); }
Identity loadIdentity() { return loadIdentityFor(profile::role); }
void saveIdentity(const Identity& record) { saveIdentityFor(profile::role, record); }
Identity setName(const std::string& name) { return setNameFor(profile::role, name); }

}  // namespace identity

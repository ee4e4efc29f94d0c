#include "identity.hpp"

#include <iterator>
#include <mutex>
#include <optional>

#include "json.hpp"
#include "paths.hpp"
#include "platform.hpp"
#include "profile.hpp"
#include "text.hpp"

namespace identity {
namespace {

// Guards the file across a whole load: two loads on a fresh profile must not make two IDs.
// Not re-entrant; setName takes it only around its own save.
std::mutex identityLock;

// ---- the file's text

std::string fileText(const Identity& record) {
    const std::pair<const char*, const std::string*> members[] = {{"deviceId", &record.DeviceID},
                                                                  {"name", &record.Name},
                                                                  {"version", &record.Version},
                                                                  {"platform", &record.Platform},
                                                                  {"role", &record.Role}};
    std::string out = "{\n";
    for (std::size_t i = 0; i < std::size(members); ++i) {
        out += "  ";
        // Escaped so that the file is safe to paste into HTML and script as well.
        text::appendQuoted(out, members[i].first, text::Quoting::JsonForHtml);
        out += ": ";
        text::appendQuoted(out, *members[i].second, text::Quoting::JsonForHtml);
        out += i + 1 < std::size(members) ? ",\n" : "\n";
    }
    return out + "}";
}

// Only "deviceId" and "name" letters occur in the keys that are kept, and none of them has a
// case partner outside ASCII, so ASCII folding is the whole of letter case here
// (text::equalNoCase).

// The stored members of the top-level object, by the reading rules: an exact key beats one
// that differs only in letter case, a later member beats an earlier one of the same kind,
// and a value that is no text (null included) counts as absent.
void readInto(Identity& record, const std::string& text) {
    constexpr std::string_view keys[] = {"deviceId", "name"};
    std::optional<std::string> exact[2], folded[2];
    // Whole: the file must be one JSON value, with nothing but white space after it. The
    // reader takes no file that starts with a byte order mark: the file is UTF-8 without one.
    const json::TopLevel read =
        json::readMembers(text, true, {keys[0], keys[1]},
                          [&](std::size_t which, std::string_view key, std::optional<std::string> value) {
                              if (value) (key == keys[which] ? exact : folded)[which] = std::move(value);
                          });
    if (!read.Parsed) return;
    if (auto& id = exact[0] ? exact[0] : folded[0]) record.DeviceID = std::move(*id);
    if (auto& name = exact[1] ? exact[1] : folded[1]) record.Name = std::move(*name);
}

// "win-" and 16 random bytes in hex. Empty when the random source fails: an ID made from
// anything weaker could be another workstation's.
std::string newDeviceID() {
    unsigned char bytes[16];
    if (!platform::randomBytes(bytes, sizeof bytes)) return {};
    return "win-" + text::hex(bytes, sizeof bytes);
}

// ---- names

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Runs of white space become one space; none at either end.
std::string normalise(std::string_view s) {
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < s.size();) {
        const text::Utf8Char c = text::decodeUtf8(s, i);
        const std::size_t len = c.Size;  // stray bytes are no white space; kept as they are
        if (c.Valid && isWhiteSpace(c.CodePoint)) {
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
    for (std::size_t n = 0; n < count && i < s.size(); ++n) { i += text::decodeUtf8(s, i).Size; }
    return s.substr(0, i);
}

constexpr std::size_t maxNameLength = 40;  // code points
// Far above what the shell writes (a few hundred bytes).
constexpr std::size_t maxFileSize = 64 * 1024;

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
    std::string temp = path + "." + text::hex(tag, sizeof tag) + ".tmp";
    if (!platform::writeNewFile(temp, fileText(stored))) return;
    if (!platform::replaceFile(temp, path)) (void)platform::removeFile(temp);
}

Identity loadIdentityFor(std::string_view role) {
    std::lock_guard<std::mutex> hold(identityLock);
    Identity record;
    // Another program (or account) may have put something else under the name: a FIFO, a
    // link to /dev/zero, a file of gigabytes. Whatever is not a small regular file counts as
    // damaged.
    if (Result<std::string> text = platform::readSmallFile(identityPathFor(role), maxFileSize); text.ok())
        readInto(record, text.Value);
    if (record.DeviceID.empty()) {
        record.DeviceID = newDeviceID();
        if (!record.DeviceID.empty()) saveIdentityFor(role, record);
    }
    record.Version = std::string(profile::version);
    record.Platform = std::string(platform::name());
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

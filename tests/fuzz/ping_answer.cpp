// The ping-answer reader and the scanner that decides how much of a body is read:
//  - the scanner gives the same end whether the body comes whole or in pieces;
//  - once the scanner says the first value has ended, the answer read from that much of the
//    body is the answer read from all of it, so stopping there never changes it;
//  - the answer agrees with a full parse (nlohmann/json, strict) of the first value: "name"
//    if present, else the case variant of it first in byte order, and only a string counts;
//  - before the scanner's end there is no answer to be had.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "json.hpp"

namespace {

bool isNameFolded(const std::string& key) {
    if (key.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if ((key[i] | 0x20) != "name"[i]) return false;
    return true;
}

std::string expectedName(const nlohmann::json& j) {
    if (!j.is_object()) return {};
    if (auto exact = j.find("name"); exact != j.end())
        return exact->is_string() ? exact->get<std::string>() : "";
    for (auto it = j.begin(); it != j.end(); ++it)  // keys in byte order
        if (isNameFolded(it.key())) return it->is_string() ? it->get<std::string>() : "";
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte says where the pieces are cut; the rest is the body.
    if (size == 0) return 0;
    const unsigned step = data[0] % 7 + 1;
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    json::FirstValueScan whole;
    json::scanFirstValue(whole, body);
    json::FirstValueScan pieces;
    for (std::size_t at = 0; at < body.size() && !pieces.Done; at += step)
        json::scanFirstValue(pieces, body.substr(at, step));
    FUZZ_CHECK(whole.Done == pieces.Done && (!whole.Done || whole.End == pieces.End));

    std::string answer = json::readPingAnswer(body).Name;
    if (!whole.Done) {
        FUZZ_CHECK(answer.empty(), "an answer %s from a value that has not ended", answer.c_str());
        return 0;
    }
    FUZZ_CHECK(whole.End <= body.size());
    std::string_view first = body.substr(0, whole.End);
    FUZZ_CHECK(json::readPingAnswer(first).Name == answer, "the end of the scan changed the answer");

    std::string want;
    if (!body.starts_with("\xEF\xBB\xBF")) {  // JSON on the wire has no byte-order mark
        nlohmann::json j = nlohmann::json::parse(first.begin(), first.end(), nullptr, false);
        if (!j.is_discarded()) want = expectedName(j);
    }
    FUZZ_CHECK(answer == want, "reader %s, full parse %s", answer.c_str(), want.c_str());
    return 0;
}

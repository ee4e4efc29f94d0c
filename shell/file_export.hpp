// Files the page produced (PDF documents above all), stored under the user's Documents folder.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace file_export {

struct SaveResult {
    bool Ok = true;
    std::string Path;
};

// {"ok":true,"path":…}: the page reads the members in sorted key order.
void to_json(nlohmann::ordered_json& out, const SaveResult& result);

// Standard base64 with required padding; line breaks anywhere are skipped. A failure reads
// "illegal base64 data at input byte N", N the zero-based offset of the first bad byte.
Result<std::string> decodeBase64(std::string_view text);

Result<SaveResult> saveFile(const std::string& name, const std::string& content);

}  // namespace file_export

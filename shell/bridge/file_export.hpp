// Files the page produced (PDF documents above all), stored under the user's Documents folder.
#pragma once

#include <cstddef>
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
// Whether decodeBase64 may take its AVX2 path where the processor has one (tests and
// benchmarks compare both paths; the results are the same).
extern bool useAvx2;

// The same decoding a piece at a time through one buffer, so that a document of many
// megabytes is never held decoded in full: each piece covers up to pieceSize characters of
// the text (a group that runs past is finished first). next() gives the following piece, and
// false once the text is done or an error was met (error() then has decodeBase64's text).
extern std::size_t pieceSize;  // 1 MiB; tests set small sizes to put boundaries everywhere
class Base64Pieces {
public:
    explicit Base64Pieces(std::string_view text);
    bool next(std::string_view& piece);
    const std::string& error() const { return Error; }

private:
    std::string_view Text;
    std::size_t At = 0;
    std::string Buffer;
    std::string Error;
};

// The name a suggested file name is saved under, the same on every platform: its last path
// element (either separator, Windows volumes dropped), runs of characters that a file name
// cannot hold replaced by one "_", and "Vellamoria.pdf" for a name that says nothing.
std::string exportName(std::string_view suggested);

// Decodes, writes <Documents>/Vellamoria/<exportName>, then opens the file (".pdf") or the
// folder. Errors: the base64 text above, or "open|write|close <path>: <system message>".
Result<SaveResult> saveFile(const std::string& name, std::string_view content);

// As saveFile, with the Documents folder given (saveFile looks it up anew on every call).
Result<SaveResult> saveFileIn(const std::string& documents, const std::string& name,
                              std::string_view content);

}  // namespace file_export

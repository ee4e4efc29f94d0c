// Whatever name a page suggests, the file lands inside the export folder: the reduced name
// is one plain element (never empty or ".", no separator, colon, *?"<>| or control
// character) and reducing it again changes nothing. The one name that still points out of
// the folder, "..", must fail when written, leaving nothing beside the folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.hpp"
#include "file_export.hpp"
#include "test_env.hpp"

namespace {

// Made on first use, removed when the run ends.
const std::string& scratch() {
    static const ScratchDir dir("fuzz");
    static const std::string path = dir.path().string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string suggested(reinterpret_cast<const char*>(data), size);
    std::string name = file_export::exportName(suggested);

    FUZZ_CHECK(!name.empty() && name != ".");
    for (char c : name)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && !std::strchr("\\/:*?\"<>|", c),
                   "character 0x%02x in %s", static_cast<unsigned char>(c), name.c_str());
    FUZZ_CHECK(file_export::exportName(name) == name, "%s is reduced again", name.c_str());

    if (name == "..") {
        std::string documents = scratch();
        Result<file_export::SaveResult> saved = file_export::saveFileIn(documents, suggested, "QUJD");
        FUZZ_CHECK(!saved.ok(), "\"..\" was written as %s", saved.Value.Path.c_str());
        for (const auto& entry : std::filesystem::directory_iterator(documents))
            FUZZ_CHECK(entry.path().filename() == "Vellamoria", "%s appeared beside the folder",
                       entry.path().c_str());
    }
    return 0;
}

// Linked into every test program in place of the real hand-off to the desktop, so that no
// test ever starts a browser, a mail program or a PDF viewer. Each target is appended to the
// file named by VELLAMORIA_OPEN_RECORD as one JSON string per line (the test reads them back
// in order); without that variable it goes to standard error.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace platform {

void shellOpen(const std::string& target) {
    std::string line =
        nlohmann::json(target).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::string path = getEnv("VELLAMORIA_OPEN_RECORD");
    if (path.empty()) {
        std::fprintf(stderr, "open (recorded, not opened): %s", line.c_str());
        return;
    }
#ifdef _WIN32
    std::u16string wide = toUtf16(path);
    FILE* f = _wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), L"ab");
#else
    FILE* f = std::fopen(path.c_str(), "ab");
#endif
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

}  // namespace platform

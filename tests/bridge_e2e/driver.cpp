// The shell's start-up as shipped, but opening a page the test names instead of looking for a
// server, and with two functions of its own for the test pages:
//   bridge_driver URL          navigates to URL
//   bridge_driver --html FILE  shows FILE's text as the shell shows the splash and offline page
// vlTestTimedSave(name, content) is vlSaveFile, timed on the
// native side for the benchmark (one line on stderr); vlTestStall() gives the longest time,
// in milliseconds, that the UI thread went without running a 2 ms timer since the last ask.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bridge/rpc.hpp"
#include "file_export.hpp"
#include "startup.hpp"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point lastTick = Clock::now();
double longestGap = 0;

// With VL_TEST_STALL_LOG set, every gap over 10 ms is also said on stderr with the wall-clock
// time it ended (ms since 1970), so a benchmark can tell the stalls of a page's own work from
// those of loading pages around it.
const bool logStalls = g_getenv("VL_TEST_STALL_LOG") != nullptr;

gboolean tick(gpointer) {
    Clock::time_point now = Clock::now();
    const double gap = std::chrono::duration<double, std::milli>(now - lastTick).count();
    longestGap = std::max(longestGap, gap);
    lastTick = now;
    if (logStalls && gap > 10)
        std::fprintf(
            stderr, "ui-stall %.1f ms ending at %.0f\n", gap,
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: bridge_driver URL | --html FILE\n", stderr);
        return 2;
    }
    startup::Options options;
    options.Title = "Vellamoria bridge test";
    if (std::string(argv[1]) == "--html" && argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        options.FirstHtml = text.str();
    } else {
        options.FirstAddress = argv[1];
    }
    options.BindMore = [](host::View* view) {
        rpc::bindFunction(view, "vlTestTimedSave", [](const std::string& name, std::string_view content) {
            auto start = std::chrono::steady_clock::now();
            auto result = file_export::saveFile(name, content);
            std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            std::fprintf(stderr, "native saveFile: %.1f ms for %zu characters\n", took.count(),
                         content.size());
            return result;
        });
        rpc::bindFunction(view, "vlTestStall", [] {
            double gap = longestGap;
            longestGap = 0;
            return std::to_string(gap);
        });
        g_timeout_add(2, tick, nullptr);
    };
    startup::run(options);
}

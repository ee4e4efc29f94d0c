// Runs discovery over candidates named on the command line, so the same test drives the
// libcurl build natively and the WinHTTP build under Wine; one start serves many runs.
//   discovery_probe VERSION [--env=NAME=VALUE]... [--pins=SETTING] [--pins-unchecked]
//                   CANDIDATE... [-- ...]...
// A run's --env settings hold for that run only; --pins gives it pinned keys in the build
// setting's form, --pins-unchecked runs it as for a browser that cannot check them. Prints "gzip 0|1", then
// for every run "run <index> <milliseconds> <result>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discovery.hpp"
#include "platform/platform.hpp"

namespace {

struct Run {
    std::vector<std::pair<std::string, std::string>> Env;
    std::vector<std::string_view> Candidates;
    std::vector<platform::TlsPin> Pins;
    bool PinsChecked = true;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: discovery_probe VERSION [--env=NAME=VALUE]... CANDIDATE...\n");
        return 2;
    }
    const std::string_view version = argv[1];
    std::vector<Run> runs(1);
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            runs.emplace_back();
        } else if (arg.starts_with("--env=")) {
            const std::string_view setting = arg.substr(6);
            const std::size_t eq = setting.find('=');
            runs.back().Env.emplace_back(setting.substr(0, eq), setting.substr(eq + 1));
        } else if (arg.starts_with("--pins=")) {
            runs.back().Pins = platform::parsePins(arg.substr(7));
        } else if (arg == "--pins-unchecked") {
            runs.back().PinsChecked = false;
        } else {
            runs.back().Candidates.push_back(arg);
        }
    }
    std::printf("gzip %d\n", platform::httpOffersGzip() ? 1 : 0);
    std::fflush(stdout);
    // The shell reads the environment afresh for every request, so a run can change it.
    for (std::size_t r = 0; r < runs.size(); ++r) {
        for (const auto& [name, value] : runs[r].Env) platform::setEnv(name.c_str(), value);
        const auto start = std::chrono::steady_clock::now();
        const std::string found =
            discovery::findServerAmong(runs[r].Candidates, version, runs[r].Pins, runs[r].PinsChecked);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        for (const auto& setting : runs[r].Env) platform::setEnv(setting.first.c_str(), std::nullopt);
        std::printf("run %zu %lld %s\n", r, static_cast<long long>(ms.count()), found.c_str());
        std::fflush(stdout);
    }
    return 0;
}

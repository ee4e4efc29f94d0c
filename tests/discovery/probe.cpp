// Runs discovery over candidates named on the command line, so the same test drives the
// libcurl build natively and the WinHTTP build under Wine.
//   discovery_probe VERSION CANDIDATE... [-- CANDIDATE...]...
// Prints "gzip 0|1", then for every run "run <index> <milliseconds> <result>".
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "discovery.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: discovery_probe VERSION CANDIDATE... [-- CANDIDATE...]\n");
        return 2;
    }
    const std::string_view version = argv[1];
    std::vector<std::vector<std::string_view>> runs(1);
    for (int i = 2; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") runs.emplace_back();
        else runs.back().push_back(argv[i]);
    }
    std::printf("gzip %d\n", platform::httpOffersGzip() ? 1 : 0);
    std::fflush(stdout);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto start = std::chrono::steady_clock::now();
        const std::string found = discovery::findServerAmong(runs[r], version);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        std::printf("run %zu %lld %s\n", r, static_cast<long long>(ms.count()), found.c_str());
        std::fflush(stdout);
    }
    return 0;
}

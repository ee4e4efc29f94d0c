// How fast an export goes from base64 to the disk (tools/bench-export runs it; prints figures,
// not a test): the decoder on 1 MB and 64 MB beside the system's `base64 -d` on the same text,
// and a whole 20 MB save (decode + write) beside `cp` of the decoded file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <random>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base64.hpp"
#include "file_export.hpp"
#include "test_env.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string randomBytes(std::size_t n) {
    std::mt19937_64 gen(42);
    std::string out(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        auto v = gen();
        std::memcpy(&out[i], &v, 8);
    }
    return out;
}

void put(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
}

// The best of several runs: the figure a quiet machine would give.
template <class F>
double bestSeconds(int runs, F&& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

double commandSeconds(int runs, const std::string& command) {
    return bestSeconds(runs, [&] {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            std::exit(1);
        }
    });
}

}  // namespace

int main() {
    ScratchDir scratch("bench-export");
    const fs::path& work = scratch.path();
    setenv("VELLAMORIA_OPEN_RECORD", (work / "opened.jsonl").c_str(), 1);

    // Two figures for the decoder: "cold" as the first export of a process pays it, with the
    // decoded bytes in freshly mapped memory (what the first touch of a page costs differs
    // hugely between machines: a few percent of the time on most, most of it in some
    // virtual machines), and "warm" with the allocator keeping its memory between runs, which
    // is the decoder's own speed.
    std::printf("%-20s %10s %10s %10s %14s %14s\n", "base64 -> bytes", "cold MB/s", "warm MB/s", "plain MB/s",
                "base64 -d MB/s", "warm/base64-d");
    for (std::size_t mb : {1, 64}) {
        std::string text = base64Encode(randomBytes(mb << 20));
        put(work / "in.b64", text);
        int runs = mb == 1 ? 50 : 5;
        std::size_t sink = 0;
        const auto decode = [&] { sink += file_export::decodeBase64(text).Value.size(); };
        mallopt(M_MMAP_THRESHOLD, 64 * 1024);  // each large buffer mapped afresh
        double cold = bestSeconds(runs, decode);
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);  // freed memory stays with the process
        decode();
        double warm = bestSeconds(runs, decode);
        file_export::useAvx2 = false;  // the table-driven path alone, as on a processor without AVX2
        double plain = bestSeconds(runs, decode);
        file_export::useAvx2 = true;
        double system =
            commandSeconds(mb == 1 ? 20 : 3, "base64 -d < " + (work / "in.b64").string() + " > /dev/null");
        double textMB = static_cast<double>(text.size()) / 1e6;
        std::printf("%-20s %10.0f %10.0f %10.0f %14.0f %13.1fx\n",
                    (std::to_string(mb) + " MB of data").c_str(), textMB / cold, textMB / warm,
                    textMB / plain, textMB / system, system / warm);
        if (sink == 0) return 1;
    }
    std::printf("(MB/s of base64 text; best of several runs)\n");

    // A whole save of a 20 MB document, and copying the same bytes with cp.
    std::string pdf = "%PDF-1.4\n" + randomBytes(20 << 20);
    std::string text = base64Encode(pdf);
    put(work / "decoded.pdf", pdf);
    fs::path documents = work / "Documents";
    double save = bestSeconds(5, [&] {
        Result<file_export::SaveResult> r = file_export::saveFileIn(documents.string(), "Bericht.pdf", text);
        if (!r.ok()) {
            std::fprintf(stderr, "save failed: %s\n", r.Error.c_str());
            std::exit(1);
        }
    });
    double copy =
        commandSeconds(5, "cp " + (work / "decoded.pdf").string() + " " + (work / "copy.pdf").string());
    std::printf("\n%-28s %9.1f ms\n%-28s %9.1f ms\n%-28s %9.2f   (goal: under 2)\n", "20 MB save (warm)",
                save * 1e3, "cp of the decoded file", copy * 1e3, "ratio", save / copy);
}

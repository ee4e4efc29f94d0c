// What a hostile page can make the bridge's own work cost (tools/bench-bridge-limits runs
// it; figures, not a test): settling a text full of U+2028 next to one of the same length
// without them, and a call message with ten million arguments from a refused page and from
// an allowed one. The bridge runs behind the unit tests' recording host, so the figures are
// rpc's alone, without an engine.
//   bridge_limits                 every case, each in a process of its own
//   bridge_limits <case>          one case: prints "<ms> <peak-growth-KiB>"
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "call_message.hpp"
#include "recording_host.hpp"
#include "bridge/rpc.hpp"

namespace {

const std::string allowed = "http://127.0.0.1:47841/app/";  // the bench's own candidate
const std::string refused = "https://elsewhere.test/app/";

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string repeat(const char* piece, std::size_t times) {
    std::string out;
    out.reserve(std::strlen(piece) * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

int runCase(const std::string& which) {
    ScopedRecordingHost scoped;
    RecordingHost& host = scoped.recorder;
    rpc::bindFunction(host.view(), "tEcho", [](const std::string& s) { return s; });
    rpc::bindFunction(host.view(), "tPair", [](std::string a, std::string b) { return a + b; });

    std::string text, source = allowed;
    if (which == "u2028") {
        text = callMessage("tEcho", "[\"" + repeat("\u2028", 800000) + "\"]");
    } else if (which == "e-acute") {
        text = callMessage("tEcho", "[\"" + repeat("\u00e9", 800000) + "\"]");
    } else if (which == "refused-10M" || which == "allowed-10M") {
        text = callMessage("tPair", "[" + repeat("0,", 10000000 - 1) + "0]");
        if (which == "refused-10M") source = refused;
    } else {
        std::fprintf(stderr, "no such case: %s\n", which.c_str());
        return 2;
    }
    long before = peakKiB();
    auto start = std::chrono::steady_clock::now();
    rpc::onWebMessage(host.view(), text, source);
    host.runQueued();  // builds nothing more: the settling script is made in the call
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (host.scripts.size() != 1) {
        std::fprintf(stderr, "%s: expected one settling script, got %zu\n", which.c_str(),
                     host.scripts.size());
        return 1;
    }
    std::printf("%.1f %ld\n", ms, peakKiB() - before);
    return 0;
}

// Each case in a fresh process, so that one case's peak is not another's.
std::string runChild(const char* self, const char* which) {
    int fds[2];
    if (pipe(fds) != 0) return "?";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execl(self, self, which, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return runCase(argv[1]);
    struct Row {
        const char* which;
        const char* label;
    };
    const Row rows[] = {
        {"u2028", "vlSetName-like echo of 800,000 x U+2028 (2.4 MB)"},
        {"e-acute", "the same with 800,000 x U+00E9 (1.6 MB)"},
        {"refused-10M", "10,000,000 arguments (20 MB) from a refused page"},
        {"allowed-10M", "10,000,000 arguments (20 MB) to a 2-parameter function"},
    };
    std::printf("%-58s %12s %18s\n", "message handled and settled", "ms", "peak growth KiB");
    for (const Row& r : rows) {
        std::string out = runChild("/proc/self/exe", r.which);
        double ms = 0;
        long kib = 0;
        if (std::sscanf(out.c_str(), "%lf %ld", &ms, &kib) == 2)
            std::printf("%-58s %12.1f %18ld\n", r.label, ms, kib);
        else
            std::printf("%-58s %s\n", r.label, out.c_str());
    }
    return 0;
}

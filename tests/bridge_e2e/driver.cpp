// The shell's start-up with the bridge as shipped, but opening a page the test names instead
// of looking for a server, and with two functions of its own for the test pages:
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

#include "bridge/bridge.hpp"
#include "file_export.hpp"
#include "host/host.hpp"
#include "bridge/rpc.hpp"
#include "profile.hpp"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point lastTick = Clock::now();
double longestGap = 0;

gboolean tick(gpointer) {
    Clock::time_point now = Clock::now();
    longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(now - lastTick).count());
    lastTick = now;
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: bridge_driver URL | --html FILE\n", stderr);
        return 2;
    }
    host::initUiThread();
    host::StartOptions options;
    options.userDataFolder = profile::webViewDataDir();
    options.title = "Vellamoria bridge test";
    bridge::attach(options, profile::serverCandidates);
    host::View* view = host::createView(options);
    host::currentView = view;
    if (!view) return 1;

    host::addDocumentScript(view, bridge::pageGlobalsScript(profile::role, profile::version));
    bridge::bindAll(view);
    rpc::bindFunction(view, "vlTestTimedSave", [](const std::string& name, std::string_view content) {
        auto start = std::chrono::steady_clock::now();
        auto result = file_export::saveFile(name, content);
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::fprintf(stderr, "native saveFile: %.1f ms for %zu characters\n", took.count(), content.size());
        return result;
    });

    rpc::bindFunction(view, "vlTestStall", [] {
        double gap = longestGap;
        longestGap = 0;
        return std::to_string(gap);
    });
    g_timeout_add(2, tick, nullptr);

    if (std::string(argv[1]) == "--html" && argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        host::showHtml(view, text.str());
    } else {
        host::navigateTo(view, argv[1]);
    }
    host::runMessageLoop(view);
    host::destroyView(view);
    host::exitProcess(0);
}

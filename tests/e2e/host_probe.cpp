// Drives the WebKitGTK host on its own: the shell's start-up steps with two test document
// scripts, a recording message sink in place of the bridge, and a few commands a page can
// send. Every message that reaches the host is printed as one JSON line on stdout.
//
//   host_probe pages <data folder> <url>   text page first, then <url> when it asks for it
//   host_probe queue <data folder>         dispatch queue from many threads, then quit
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host.hpp"
#include "text.hpp"

namespace {

std::string nextUrl;

// Marks the order in which document scripts run, and whether the transport was there first.
constexpr const char* firstScript =
    "window.__VL_order = ['first:' + (typeof window.__VL_send) + ':' + "
    "document.getElementsByTagName('script').length];";
constexpr const char* secondScript = "window.__VL_order.push('second');";

constexpr const char* textPage = R"(<!doctype html><html><body><p>text page</p>
<script>
  window.__VL_order.push('page');
  __VL_send(JSON.stringify({ page: 'text', order: window.__VL_order, href: location.href }));
  __VL_send('navigate');
</script></body></html>)";

void queueTest(host::View* view) {
    // Four threads queue 500 functions each; every function checks it runs on the UI thread
    // and records its place. Then one function asks the loop to end and queues one more,
    // which must still run, as the settling of vlExit does on Windows.
    static std::vector<int> seen[4];
    static int offThread = 0;
    static const auto uiThread = std::this_thread::get_id();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([view, t] {
            for (int i = 0; i < 500; ++i)
                host::runOnUiThread(view, [t, i] {
                    if (std::this_thread::get_id() != uiThread) ++offThread;
                    seen[t].push_back(i);
                });
        });
    }
    for (auto& th : threads) th.join();
    // Later, when the flood has drained, so that nothing else is pending in the loop that
    // could run the last function by accident.
    std::thread([view] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        host::runOnUiThread(view, [view] {
            host::quitMessageLoop(view);
            host::runOnUiThread(view, [] {
                bool inOrder = true;
                std::size_t total = 0;
                for (auto& s : seen) {
                    total += s.size();
                    for (std::size_t i = 0; i < s.size(); ++i) inOrder = inOrder && s[i] == int(i);
                }
                std::printf("{\"queue\":{\"total\":%zu,\"inOrder\":%s,\"offThread\":%d}}\n", total,
                            inOrder ? "true" : "false", offThread);
                std::fflush(stdout);
            });
        });
    }).detach();
}

// The probe's message sink, in the bridge's place.
void onMessage(std::string_view message, std::string_view sourceUri) {
    host::View* view = host::currentView;
    std::printf("{\"text\":%s,\"uri\":%s}\n", text::quoted(message).c_str(), text::quoted(sourceUri).c_str());
    std::fflush(stdout);
    if (message == "navigate") {
        host::navigateTo(view, nextUrl);
    } else if (message == "quit") {
        host::quitMessageLoop(view);
    } else if (message.starts_with("echo:")) {
        host::runOnUiThread(
            view, [view, text = std::string(message.substr(5))] { host::postWebMessage(view, text); });
    } else if (message.starts_with("run:")) {
        host::runScript(view, message.substr(4));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: host_probe pages|queue <data folder> [url]\n", stderr);
        return 2;
    }
    std::string mode = argv[1];
    host::initUiThread();
    host::StartOptions options;
    options.UserDataFolder = argv[2];
    const char* debug = std::getenv("VELLAMORIA_DEBUG");
    options.Debug = debug && std::strcmp(debug, "1") == 0;
    options.Title = "Vellamoria probe";
    options.OnWebMessage = onMessage;
    host::View* view = host::createView(options);
    host::currentView = view;
    if (!view) host::exitProcess(1);
    host::setMinimumSize(view, 1024, 680);
    host::setContentSize(view, 1400, 900);
    host::showMaximized(host::windowHandle(view));
    host::addDocumentScript(view, firstScript);
    host::addDocumentScript(view, secondScript);

    if (mode == "pages" && argc > 3) {
        nextUrl = argv[3];
        host::showHtml(view, textPage);
    } else if (mode == "queue") {
        queueTest(view);
    } else {
        std::fputs("unknown mode\n", stderr);
        host::exitProcess(2);
    }
    host::runMessageLoop(view);
    host::destroyView(view);
    host::exitProcess(0);
}

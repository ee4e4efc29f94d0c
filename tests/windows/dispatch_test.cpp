// The dispatch queue of the Windows host, on a real window and message loop (the stand-in
// runtime beside this program provides the browser). Prints one line per check and exits
// with status 0 only when all hold.
//  1. Functions queued from many threads all run, on the UI thread, in queue order.
//  2. The same while a modal loop (a message box) runs on the UI thread: none is stranded.
//  3. A queued function that opens a modal loop does not have the next one run inside it,
//     and the next one still runs afterwards.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "host/host.hpp"

namespace {

constexpr int threadCount = 8;
constexpr int perThread = 2000;
constexpr int total = threadCount * perThread;

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    std::fflush(stdout);
    if (!ok) ++failures;
}

DWORD uiThread = 0;

struct Round {
    std::mutex EnqueueLock;  // makes the queue order known: taken around each runOnUiThread
    long Queued = 0;
    long Ran = 0;
    long LastSeen = -1;
    bool InOrder = true;
    bool OnUiThread = true;
    std::vector<bool> PerThreadInOrder = std::vector<bool>(threadCount, true);
    std::vector<int> PerThreadLast = std::vector<int>(threadCount, -1);
};

// Queues `perThread` functions from each of `threadCount` threads; `last` runs after the final one.
std::vector<std::thread> flood(host::View* view, Round& round, std::function<void()> last) {
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([view, &round, t, last] {
            for (int i = 0; i < perThread; ++i) {
                std::lock_guard<std::mutex> hold(round.EnqueueLock);
                long position = round.Queued++;
                host::runOnUiThread(view, [&round, t, i, position, last] {
                    if (GetCurrentThreadId() != uiThread) round.OnUiThread = false;
                    if (position != round.LastSeen + 1) round.InOrder = false;
                    round.LastSeen = position;
                    if (i != round.PerThreadLast[t] + 1) round.PerThreadInOrder[t] = false;
                    round.PerThreadLast[t] = i;
                    if (++round.Ran == total) last();
                });
            }
        });
    }
    return threads;
}

void report(const Round& round, const char* label) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: %ld of %d functions ran", label, round.Ran, total);
    check(round.Ran == total, text);
    std::snprintf(text, sizeof text, "%s: all on the UI thread", label);
    check(round.OnUiThread, text);
    std::snprintf(text, sizeof text, "%s: in queue order", label);
    check(round.InOrder, text);
    bool each = true;
    for (bool b : round.PerThreadInOrder) each = each && b;
    std::snprintf(text, sizeof text, "%s: each thread's functions in its order", label);
    check(each, text);
}

HWND ownMessageBox(const wchar_t* caption) {
    for (int i = 0; i < 600; ++i) {
        HWND box = FindWindowW(L"#32770", caption);
        if (box) return box;
        Sleep(50);
    }
    return nullptr;
}

}  // namespace

int main() {
    host::initUiThread();
    uiThread = GetCurrentThreadId();
    host::StartOptions options;
    options.Title = "dispatch test";
    host::View* view = host::createView(options);
    check(view != nullptr, "the view starts with the stand-in runtime");
    if (!view) return 1;

    {  // 1. the message loop
        Round round;
        auto threads = flood(view, round, [view] { host::quitMessageLoop(view); });
        host::runMessageLoop(view);
        for (auto& t : threads) t.join();
        report(round, "message loop");
    }

    {  // 2. a modal loop on the UI thread
        Round round;
        std::atomic<bool> insideBox{false};
        std::atomic<bool> allInsideBox{true};
        const wchar_t* caption = L"dispatch modal";
        auto threads = flood(view, round, [&] {
            if (HWND box = FindWindowW(L"#32770", caption)) PostMessageW(box, WM_COMMAND, IDOK, 0);
        });
        // Should the queue be stranded, the box is closed after a while so the test ends.
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 200 && !done; ++i) Sleep(100);
            if (!done)
                if (HWND box = FindWindowW(L"#32770", caption)) PostMessageW(box, WM_COMMAND, IDOK, 0);
        });
        insideBox = true;
        // Functions check, as they run, that the box's own loop is the one running them.
        host::runOnUiThread(view, [&] {
            if (!insideBox) allInsideBox = false;
        });
        MessageBoxW(nullptr, L"queued functions run while this is open", caption, MB_OK);
        insideBox = false;
        done = true;
        watchdog.join();
        for (auto& t : threads) t.join();
        report(round, "modal loop");
        check(allInsideBox, "modal loop: the functions ran inside it");
        // Functions still queued refer to this round: end here rather than run them later.
        if (failures) host::exitProcess(1);
    }

    {  // 3. a queued function with a modal loop of its own
        bool firstRunning = false, secondRan = false, secondInsideFirst = false;
        const wchar_t* caption = L"dispatch nested";
        host::runOnUiThread(view, [&] {
            firstRunning = true;
            host::runOnUiThread(view, [&] {
                secondRan = true;
                secondInsideFirst = firstRunning;
                host::quitMessageLoop(view);
            });
            std::thread closer([&] {
                HWND box = ownMessageBox(caption);
                Sleep(200);  // give the box's loop time to see the second wake-up
                if (box) PostMessageW(box, WM_COMMAND, IDOK, 0);
            });
            MessageBoxW(nullptr, L"a queued function's own modal loop", caption, MB_OK);
            closer.join();
            firstRunning = false;
        });
        host::runMessageLoop(view);
        check(secondRan, "nested: the function queued from a modal function runs");
        check(!secondInsideFirst, "nested: it runs after that function has ended");
    }

    std::printf("%s\n", failures ? "FAILED" : "PASSED");
    std::fflush(stdout);
    host::exitProcess(failures ? 1 : 0);
}

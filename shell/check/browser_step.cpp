/*
 * Starts the shell's browser hidden, loads the splash page and waits for one bridge call to be
 * answered, turning the steps into timed report lines. The message handler is put in front of the
 * bridge's own before the view is created, and standard error is captured only around that
 * creation. The scripts are registered before the page is displayed; then a message loop blocks
 * until a marked answer or a timer thread ends it. The handler writes straight into the locals of
 * runBrowserStep, so the outcome is settled only once the loop has returned.
 */
#include "browser_step.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define VL_DUP _dup
#define VL_DUP2 _dup2
#define VL_CLOSE _close
#define VL_FILENO _fileno
#else
#include <unistd.h>
#define VL_DUP dup
#define VL_DUP2 dup2
#define VL_CLOSE close
#define VL_FILENO fileno
#endif

#include "bridge/bridge.hpp"
#include "host/host.hpp"
#include "pages.hpp"
#include "profile.hpp"

#include "platform/platform.hpp"

namespace check {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view mark = "__vl-check:";
// The failure texts at the end of runBrowserStep spell out "20 s", so they must change together
// with this value.
constexpr auto patience = std::chrono::seconds(20);

// Cuts down to whole milliseconds: 1999 microseconds read as "1 ms".
std::string took(Clock::time_point from, Clock::time_point to) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count()) + " ms";
}

// What the host says on standard error while the browser starts (its diagnostic lines: the
// loader's failure, an HRESULT with its system message) goes into the report as well. Into a
// file, not a pipe: the browser's own processes inherit it and must never block on it.
class StderrCapture {
public:
    // When no temporary file can be made, File stays null, standard error is left alone and end()
    // returns no lines.
    StderrCapture() {
#ifdef _WIN32
        wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
        if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"vlc", 0, name)) return;
        File = _wfopen(name, L"w+bD");  // D: gone once closed
#else
        File = std::tmpfile();
#endif
        if (!File) return;
        // Text still buffered belongs to the time before the capture; without this flush it would
        // land in the file.
        std::fflush(stderr);
        Saved = VL_DUP(VL_FILENO(stderr));
        if (Saved >= 0 && VL_DUP2(VL_FILENO(File), VL_FILENO(stderr)) < 0) {
            VL_CLOSE(Saved);
            Saved = -1;
        }
    }
    // Back to the console; the lines said meanwhile, also shown there.
    std::vector<std::string> end() {
        // Works once: the first call clears File, so a second one, such as the destructor's,
        // returns an empty list.
        std::vector<std::string> lines;
        if (!File) return lines;
        // Must come before the descriptor is switched back, or lines still buffered would miss the
        // file and the report.
        std::fflush(stderr);
        if (Saved >= 0) {
            VL_DUP2(Saved, VL_FILENO(stderr));
            VL_CLOSE(Saved);
            Saved = -1;
        }
        std::rewind(File);
        char buffer[1024];
        // A line longer than 1023 bytes arrives in pieces, and each piece becomes a report line of
        // its own.
        while (std::fgets(buffer, sizeof buffer, File)) {
            std::string text = buffer;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (text.empty()) continue;
            std::fprintf(stderr, "%s\n", text.c_str());
            lines.push_back(std::move(text));
        }
        std::fclose(File);
        File = nullptr;
        return lines;
    }
    ~StderrCapture() { end(); }

private:
    std::FILE* File = nullptr;
    int Saved = -1;
};

}  // namespace

std::vector<std::string> browserDescription() { return host::browserFacts(); }

BrowserResult runBrowserStep() {
    BrowserResult result;
    host::initUiThread();

    // As start-up sets them up (main.cpp), but hidden.
    host::StartOptions options;
    options.UserDataFolder = profile::webViewDataDir();
    options.Debug = profile::debugEnabled();
    options.Title = std::string(profile::windowTitle(profile::role));
    options.AppId = std::string(profile::programName(profile::role));
    options.Hidden = true;
    bridge::attach(options, profile::serverCandidates);

    // The bridge keeps every text but the check's own.
    Clock::time_point loaded{}, answered{};
    bool done = false;
    // Copied before the handler is replaced, because the page's bridge calls carry no mark and
    // must still reach the bridge to be answered.
    auto bridgeMessages = options.OnWebMessage;
    options.OnWebMessage = [&](std::string_view text, std::string_view source) {
        if (!text.starts_with(mark)) {
            bridgeMessages(text, source);
            return;
        }
        text.remove_prefix(mark.size());
        if (text == "loaded") {
            loaded = Clock::now();
            return;
        }
        answered = Clock::now();
        done = true;
        if (text.starts_with("ok:")) {
            result.Ok = true;
            result.Lines.push_back("vlGetIdentity beantwortet nach " + took(loaded, answered) + ": " +
                                   std::string(text.substr(3)));
        } else {
            // Any marked text other than "loaded" or "ok:…" counts as a refusal; it must hold at
            // least seven characters, since substr throws on a shorter one.
            result.Lines.push_back("vlGetIdentity abgelehnt nach " + took(loaded, answered) + ": " +
                                   std::string(text.substr(7)));
        }
        // The view is created after this handler, so it is reached through host::currentView,
        // which is set before the loop runs.
        host::quitMessageLoop(host::currentView);
    };

    const Clock::time_point start = Clock::now();
    StderrCapture said;
    host::View* view = host::createView(options);
    host::currentView = view;
    if (!view) {
        result.Lines.push_back("Der Browser startet nicht:");
        for (const std::string& l : said.end()) result.Lines.push_back("  " + l);
        result.Lines.push_back("Die Shell zeigte die Meldung, dass sie nicht starten kann, und endete.");
        return result;
    }
    result.Lines.push_back("Browser gestartet nach " + took(start, Clock::now()) + " (Datenordner " +
                           options.UserDataFolder + ")");
    for (const std::string& l : said.end()) result.Lines.push_back("Browser meldet: " + l);
    // Remembers where the page-load line belongs, as the answer's line is added first. With one
    // line so far this is 1: the answer lands at index 1, and the later insert moves it to 2.
    const std::size_t loadedLine = result.Lines.size();

    host::addDocumentScript(view, bridge::pageGlobalsScript(profile::role, profile::version));
    bridge::bindAll(view);
    host::addDocumentScript(view, pages::check_roundtrip_js);
    if (!host::documentScriptsReady(view)) {
        result.Lines.push_back("Die Skripte der Shell ließen sich nicht einrichten.");
        return result;
    }
    const Clock::time_point shown = Clock::now();
    host::showHtml(view, pages::splash_html);

    // The loop ends with the answer, or after our patience: a browser that never loads the
    // page must not keep the check from reporting.
    std::thread([view] {
        // Detached and holding only the view pointer, so an answer after 300 ms lets the function
        // return while this thread still sleeps.
        std::this_thread::sleep_for(patience);
        host::runOnUiThread(view, [view] { host::quitMessageLoop(view); });
    }).detach();
    host::runMessageLoop(view);

    if (loaded != Clock::time_point{})
        result.Lines.insert(result.Lines.begin() + static_cast<std::ptrdiff_t>(loadedLine),
                            "Eigene Seite (Startbild) geladen nach " + took(shown, loaded));
    // The loop ends the same way for an answer and for the time limit; only done tells them apart,
    // and loaded tells whether the page or the call was missing.
    if (!done) {
        result.Ok = false;
        result.Lines.push_back(loaded == Clock::time_point{}
                                   ? "Die eigene Seite lud nicht binnen 20 s."
                                   : "Keine Antwort auf vlGetIdentity binnen 20 s.");
    }
    return result;
}

}  // namespace check

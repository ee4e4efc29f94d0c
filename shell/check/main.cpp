// The workstation check: what this workstation's shell would do, and why, in words support
// staff can act on. It runs the shell's own discovery, folders and browser start (nothing
// here is a second version of them), prints a German report, keeps it beside the saved
// exports, and says by its exit status whether the shell would reach a server and start its
// browser (0), would not (1), or the check itself could not run (2).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <string>
#include <string_view>
#include <thread>

#include "browser_step.hpp"
#include "discovery.hpp"
#include "paths.hpp"
#include "platform/platform.hpp"
#include "profile.hpp"
#include "running.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::string report;
std::size_t shown = 0;  // how much of it is on the console already

// What is new in the report goes to the console now: a candidate that hangs takes 5 s, and
// whoever waits should see how far the check has come.
void show() {
    std::fwrite(report.data() + shown, 1, report.size() - shown, stdout);
    std::fflush(stdout);
    shown = report.size();
}

void line(std::string_view text = {}) {
    report += text;
    report += '\n';
}

std::string ms(double value) {
    if (value < 0) return "–";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, value < 10 ? "%.1f ms" : "%.0f ms", value);
    std::string out = buffer;
    for (char& c : out)
        if (c == '.') c = ',';
    return out;
}

std::string ms(std::chrono::milliseconds value) { return ms(static_cast<double>(value.count())); }

std::string inQuotes(std::string_view text) { return "„" + std::string(text) + "“"; }

// The shell's own bound, as the shell would wait it ("5 s" in every shipped build).
std::string limitText() {
    const auto tenths = profile::probeTimeLimit.count() / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "," + std::to_string(tenths % 10) : "") + " s";
}

std::string failureWords(const platform::HttpTrace& trace) {
    using platform::HttpFailure;
    std::string words;
    switch (trace.Failure) {
        case HttpFailure::none: words = "Keine Antwort"; break;
        case HttpFailure::malformedAddress: words = "Adresse ungültig"; break;
        case HttpFailure::proxySetting: words = "Proxy-Einstellung unbrauchbar"; break;
        case HttpFailure::nameNotResolved: words = "Name nicht auflösbar"; break;
        case HttpFailure::refused: words = "Verbindung abgelehnt"; break;
        case HttpFailure::unreachable: words = "Server nicht erreichbar"; break;
        case HttpFailure::timeLimit: words = "Keine Antwort nach " + limitText(); break;
        case HttpFailure::tlsUntrusted: return "Zertifikat nicht vertrauenswürdig: " + trace.Detail;
        case HttpFailure::tls: return "TLS-Verbindung fehlgeschlagen: " + trace.Detail;
        case HttpFailure::connectionLost: words = "Verbindung abgebrochen"; break;
        case HttpFailure::tooManyRedirects: words = "Zu viele Weiterleitungen (mehr als 9)"; break;
        case HttpFailure::malformedRedirect: words = "Weiterleitung an eine ungültige Adresse"; break;
        case HttpFailure::other: words = "Fehler"; break;
    }
    // A request through a proxy fails at the proxy first: say so, the server may be fine.
    const bool viaProxy = !trace.Hops.empty() && !trace.Hops.back().Proxy.empty();
    if (viaProxy && (trace.Failure == HttpFailure::refused || trace.Failure == HttpFailure::nameNotResolved ||
                     trace.Failure == HttpFailure::unreachable))
        words = "Proxy " + trace.Hops.back().Proxy + ": " + words;
    return words + " (" + trace.Detail + ")";
}

std::string verdictWords(const discovery::Probe& p) {
    using discovery::Verdict;
    switch (p.Outcome) {
        case Verdict::vellamoria: return "Vellamoria-Server";
        case Verdict::noAnswer: return failureWords(p.Trace);
        case Verdict::status: return "HTTP-Status " + std::to_string(p.Status) + " statt 200";
        case Verdict::empty: return "Leere Antwort";
        case Verdict::tooLarge: return "Antwort zu groß (kein vollständiges JSON im ersten MiB)";
        case Verdict::notJson: return "Keine JSON-Antwort";
        case Verdict::notObject: return "JSON, aber kein Objekt";
        case Verdict::noName: return "Anderer Server (kein Name in der Antwort)";
        case Verdict::otherName: return "Anderer Server: " + inQuotes(p.Name);
    }
    return {};
}

// ---- 1. the build -------------------------------------------------------------------------

void reportBuild() {
    line("1. Programm");
    line("   Rolle: " + std::string(profile::role) + " (" + std::string(profile::windowTitle(profile::role)) +
         ")");
    line("   Version: " + std::string(profile::version));
    line("   Plattform: " + std::string(platform::name()));
    line("   Server-Kandidaten, in dieser Reihenfolge:");
    int n = 0;
    for (std::string_view base : profile::serverCandidates)
        line("     " + std::to_string(++n) + ". " + std::string(base));
    for (const std::string& l : check::browserDescription()) line("   " + l);
    line();
}

// ---- 2. the folders -----------------------------------------------------------------------

bool folderExists(const std::string& folder) {
    std::error_code ignored;
    const std::u8string utf8(folder.begin(), folder.end());
    return std::filesystem::is_directory(std::filesystem::path(utf8), ignored);
}

// Whether a file can be made there: one of our own, removed again; nothing else is touched.
// False only for a folder that is there and refuses it: a missing one is made when needed.
bool reportFolder(std::string_view what, const std::string& folder, std::string_view missing) {
    line("   " + std::string(what) + ": " + folder);
    if (!folderExists(folder)) {
        line("     fehlt noch" + std::string(missing));
        return true;
    }
    const std::string probe = paths::join({folder, ".vellamoria-pruefung.tmp"});
    if (!platform::writeNewFile(probe, "Prüfung")) {
        line("     vorhanden, aber NICHT beschreibbar");
        return false;
    }
    platform::removeFile(probe);
    line("     vorhanden, beschreibbar");
    return true;
}

bool reportFolders() {
    line("2. Ordner");
    bool ok = true;
    // The shell makes this folder at its first use; so does the check, through the same call.
    const std::string app = profile::appDir();
    ok = reportFolder("Anwendungsdaten", app, " und lässt sich nicht anlegen") && ok;
    ok = ok && folderExists(app);
    Result<std::string> stored = platform::readFile(paths::join({app, "identity.json"}));
    line(stored.ok()
             ? "     identity.json vorhanden (" + std::to_string(stored.Value.size()) + " Bytes, nur gelesen)"
             : "     identity.json fehlt noch (die Shell legt sie beim ersten Aufruf an)");
    ok = reportFolder("Browserdaten", profile::webViewDataDir(), " (der Browser legt ihn beim Start an)") &&
         ok;
    const std::string documents = platform::documentsFolder();
    ok = reportFolder("Dokumente", documents, " (wird beim ersten Speichern angelegt)") && ok;
    line("   Gespeicherte Dateien und dieser Bericht: " + paths::join({documents, "Vellamoria"}));
    line();
    return ok;
}

// ---- 3. the network -----------------------------------------------------------------------

void reportProxies() {
    line("   Proxy-Variablen (die Shell liest nur diese; groß geschrieben gilt vor klein):");
    bool any = false;
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
        if (auto value = platform::findEnv(name)) {
            line("     " + std::string(name) + "=" + *value);
            any = true;
        }
    }
    if (!any) line("     keine gesetzt: jede Anfrage geht direkt");
}

void reportHop(const platform::HttpHop& hop, int n) {
    line("     " + std::to_string(n) + ". GET " + hop.Url +
         (hop.Proxy.empty() ? "" : " über Proxy " + hop.Proxy));
    std::string timing = "        ";
    if (!hop.Address.empty()) timing += "Adresse " + hop.Address + " · ";
    timing += "Namensauflösung " + ms(hop.ResolveMs) + " · Verbindung " + ms(hop.ConnectMs);
    if (hop.Url.starts_with("https:")) timing += " · TLS " + ms(hop.TlsMs);
    timing += " · erste Antwort " + ms(hop.FirstByteMs) + " · gesamt " + ms(hop.TotalMs);
    line(timing);
    if (!hop.TlsVersion.empty() || !hop.CertSubject.empty()) {
        line("        TLS: " + (hop.TlsVersion.empty() ? std::string("?") : hop.TlsVersion));
        if (!hop.CertSubject.empty()) {
            line("        Zertifikat für: " + hop.CertSubject);
            line("        ausgestellt von: " + hop.CertIssuer);
            line("        gültig: " + hop.CertNotBefore + " bis " + hop.CertNotAfter);
        }
    }
    if (hop.Status) {
        std::string answer = "        HTTP " + std::to_string(hop.Status);
        if (!hop.Location.empty())
            answer += ", weiter nach " + hop.Location;
        else
            answer += ", " + std::to_string(hop.BodyBytes) + " Bytes gelesen";
        line(answer);
    }
}

// Every candidate is asked, also after the one the shell would take: support wants to know
// about the others too. The choice is the shell's: the first that is found.
std::string reportCandidates() {
    line("3. Netzwerk");
    reportProxies();
    line("   Jeder Kandidat wird wie von der Shell gefragt (GET <Adresse>/api/ping,");
    line("   User-Agent Vellamoria-Windows/" + std::string(profile::version) + ", höchstens " + limitText() +
         ", bis zu 9 Weiterleitungen):");
    std::string chosen;
    int n = 0;
    for (std::string_view base : profile::serverCandidates) {
        line("   Kandidat " + std::to_string(++n) + ": " + std::string(base));
        show();
        const discovery::Probe p =
            discovery::probe(base, profile::version, profile::probeTimeLimit, profile::tlsPins(), true);
        int hop = 0;
        for (const platform::HttpHop& h : p.Trace.Hops) reportHop(h, ++hop);
        line("     Ergebnis: " + std::string(p.found() ? "OK – " : "FEHLER – ") + verdictWords(p) + " (" +
             ms(p.Took) + ")");
        if (p.found() && chosen.empty()) chosen = p.Base;
        show();
    }
    if (chosen.empty()) {
        line("   Die Shell fände keinen Server und zeigte " + inQuotes("Keine Verbindung zum Server") + ".");
    } else {
        line("   Die Shell wählt: " + chosen);
        line("   und öffnet " + chosen + "/app/?app=" + std::string(profile::role));
    }
    line();
    return chosen;
}

// ---- 4. the browser -----------------------------------------------------------------------

bool reportBrowser() {
    line("4. Browser");
    if (check::shellRunning(profile::role)) {
        line("   Übersprungen: eine Shell dieser Rolle läuft gerade (" + check::instanceName(profile::role) +
             ").");
        line("   Sie würde um den Browserdaten-Ordner konkurrieren. Zum Prüfen die Shell schließen.");
        line();
        return true;  // it runs, so its browser started
    }
    const check::BrowserResult result = check::runBrowserStep();
    for (const std::string& l : result.Lines) line("   " + l);
    line(result.Ok ? "   Ergebnis: OK" : "   Ergebnis: FEHLER");
    line();
    return result.Ok;
}

std::string timestamp(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &local);
    return buffer;
}

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
    line("Vellamoria – Verbindungsprüfung, " + timestamp("%d.%m.%Y %H:%M:%S"));
    line();
    reportBuild();
    const bool foldersOk = reportFolders();
    show();
    const std::string chosen = reportCandidates();
    show();
    const bool browserOk = reportBrowser();

    const int status = !chosen.empty() && browserOk ? 0 : 1;
    line("Zusammenfassung: " + std::string(status == 0
                                               ? "Die Shell findet einen Server und ihr Browser startet."
                                           : chosen.empty() ? "Die Shell findet keinen Server."
                                                            : "Der Browser der Shell startet nicht."));
    if (!foldersOk) line("Hinweis: ein Ordner ist nicht beschreibbar (siehe 2.).");
    line("Exit-Status: " + std::to_string(status));
    show();

    const std::string folder = paths::join({platform::documentsFolder(), "Vellamoria"});
    (void)platform::createFolders(folder);
    const std::string file =
        paths::join({folder, "Verbindungspruefung-" + timestamp("%Y-%m-%d-%H%M%S") + ".txt"});
    const std::string failed = platform::writeWholeFile(file, report);
    if (!failed.empty()) {
        print("Der Bericht konnte nicht gespeichert werden: " + failed + "\n");
        std::fflush(stdout);
        std::_Exit(2);
    }
    print("Bericht gespeichert: " + file + "\n");
    // Whatever the browser left running in the background may not outlive the answer.
    std::fflush(stdout);
    std::_Exit(status);
}

#!/usr/bin/env python3
"""The Windows workstation check under Wine, with loopback candidates (47881 refused, 47882 a
Vellamoria server).

    stand_in_runtime  the stand-in WebView2Loader.dll beside it plays the page: the splash is
                      loaded, vlGetIdentity goes through the real host and bridge, and the
                      check reports every candidate, the loader and the browser step (exit 0)
    no_runtime        no loader, no runtime: the report says so, and the exit status is 1

    check_wine_test.py CASE --check EXE --loader DLL --wine-run TOOL --work DIR --prefix DIR
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.calls import call_message  # noqa: E402
from vltest.checks import answer_list, expect, named_cases, run_case  # noqa: E402
from vltest.servers import Handler, serve  # noqa: E402
from vltest.wine import Harness, win_path  # noqa: E402

GOOD = b'{"name":"Vellamoria"}'


class PingHandler(Handler):
    def do_GET(self):
        if self.path == "/api/ping":
            self.answer(200, GOOD)
        else:
            self.answer(404, b"{}")


def unix_path(h, path):
    """Where a path the Windows program printed lies on this machine."""
    if path[:2].upper() == "Z:":
        return path[2:].replace("\\", "/")
    if path[:2].upper() == "C:":
        return os.path.join(h.prefix, "drive_c", path[3:].replace("\\", "/"))
    raise AssertionError(f"unexpected path {path}")


def run_check(h, exe, extra=None):
    server = serve(47882, PingHandler)
    try:
        code, out, err = h.run(exe, extra or {}, timeout=120)
    finally:
        server.shutdown()
        server.server_close()
    out = out.replace("\r\n", "\n")
    print(out)
    print(err, file=sys.stderr)
    kept = re.search(r"^Bericht gespeichert: (.+)$", out, re.M)
    expect(kept, "no report path printed last")
    with open(unix_path(h, kept.group(1).strip()), encoding="utf-8") as f:
        report = f.read()
    expect(out == report + kept.group(0) + "\n", "the report file differs from what was printed")
    expect("   Kandidat 1: http://127.0.0.1:47881\n" in out and
           re.search(r"^     Ergebnis: FEHLER – Verbindung abgelehnt \(.*\) \(", out, re.M),
           "the refused candidate is not reported as refused")
    expect(re.search(r"^   Kandidat 2: http://127.0.0.1:47882\n(.*\n)*?     Ergebnis: OK – "
                     r"Vellamoria-Server", out, re.M), "the good candidate is not reported")
    expect("   Die Shell wählt: http://127.0.0.1:47882\n" in out, "no choice reported")
    return code, out


SCENARIO = f"""after Navigate
message @current __vl-check:loaded
message @current {call_message(1, "vlGetIdentity")}
after ExecuteScript
message @current __vl-check:ok:{{"deviceId":"aus dem Stand-in"}}
"""


def case_stand_in_runtime(h):
    exe = h.app(h.args.check, loader=True)
    code, out = run_check(h, exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(SCENARIO))})
    loader = win_path(os.path.join(os.path.dirname(exe), "WebView2Loader.dll"))
    expect(f"   Browser-Start über WebView2Loader.dll: {loader}\n".lower() in out.lower(),
           "the loader beside the check is not named")
    expect(re.search(r"^4\. Browser\n   Browser gestartet nach \d+ ms \(Datenordner .*\\Vellamoria"
                     r"\\Client\\WebView2\)\n(?:   Browser meldet: .*\n)*   Eigene Seite \(Startbild\) geladen nach \d+ ms\n"
                     r"   vlGetIdentity beantwortet nach \d+ ms: \{\"deviceId\":\"aus dem Stand-in\"\}\n"
                     r"   Ergebnis: OK$", out, re.M), "the browser step is not reported as passed")
    calls = h.calls()
    settled = [c for c in calls if c["call"] == "ExecuteScript" and "__VL_settle" in c.get("script", "")
               and '"deviceId":"win-' in c.get("script", "")]
    expect(settled, "the bridge did not answer vlGetIdentity through the host")
    expect(code == 0, f"exit status {code}, expected 0")


def case_no_runtime(h):
    exe = h.app(h.args.check)
    code, out = run_check(h, exe)
    expect("   Keine WebView2 Runtime registriert\n" in out, "the missing runtime is not named")
    expect("   Browser-Start über den eingebauten Lader (WebView2Loader.dll: " in out,
           "the built-in loader is not named")
    expect(re.search(r"^   Der Browser startet nicht:\n     Error calling Webview2Loader: .*\n", out, re.M),
           "the host's failure is not in the report")
    expect(not h.calls(), "something played the runtime")
    expect(code == 1, f"exit status {code}, expected 1")


CASES = named_cases(globals())


def main():
    answer_list(CASES)
    parser = argparse.ArgumentParser()
    for option in ("check", "loader", "wine-run", "work", "prefix"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    args.runtime = None
    args.probe = None
    with Harness(args, args.case, (1280, 800)) as h:
        return run_case(args.case, lambda: CASES[args.case](h))


if __name__ == "__main__":
    sys.exit(main())

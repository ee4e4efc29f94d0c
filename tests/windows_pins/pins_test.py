#!/usr/bin/env python3
"""Pinned server keys in the Windows host under Wine. Discovery finds the one candidate, an
HTTPS server on loopback with a self-signed certificate (made now by openssl) for a name that
matches nothing, through WinHTTP and its pin; then the stand-in runtime reports certificate
errors as the real one does, and the test reads the action the host left.

    pins_test.py --shell EXE --loader DLL --runtime DLL --wine-run TOOL --pin-tool TOOL
                 --work DIR --prefix DIR match|mismatch|missing_interface
"""
import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import answer_list, expect, named_cases, run_case  # noqa: E402
from vltest.servers import Handler  # noqa: E402
from vltest.tls import make_key  # noqa: E402
from vltest.wine import Harness, check_clean_exit, diagnostics, win_path  # noqa: E402

PORT = 47871
BASE = f"https://127.0.0.1:{PORT}"
APP = f"{BASE}/app/?app=client"
ALWAYS_ALLOW, DEFAULT = 0, 2
IS_INVALID, NAME_INCORRECT, EXPIRED = 5, 1, 2


class PingServer:
    def __init__(self, key, crt):
        self.pings = []
        pings = self.pings

        class PingHandler(Handler):
            def do_GET(self):
                pings.append(self.path)
                self.answer(200, json.dumps({"name": "Vellamoria"}), "application/json")

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass

        self.httpd = Server(("127.0.0.1", PORT), PingHandler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(crt, key)
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def navigations(calls):
    return [c["uri"] for c in calls if c["call"] == "Navigate"]


def actions(calls):
    return [(c["uri"], c["action"]) for c in calls if c["call"] == "certificate.action"]


def run_pinned(h, keys, shown_pem, extra=None):
    """The shell with A's key pinned against a server with A's key; after the app's address
    is navigated to, the stand-in reports certificate errors showing `shown_pem`."""
    (key_a, crt_a, pin_a) = keys
    exe = h.app(h.args.shell, loader=True)
    pem = win_path(shown_pem)
    scenario = ("after Navigate\nafter Navigate\n"
                f"certificate-error {IS_INVALID} {APP} {pem}\n"
                f"certificate-error {NAME_INCORRECT} {BASE}/app/app.js {pem}\n"
                f"certificate-error {IS_INVALID} https://127.0.0.1:{PORT + 1}/other.js {pem}\n"
                f"certificate-error {EXPIRED} {APP} {pem}\n"
                "close\n")
    server = PingServer(key_a, crt_a)
    env = {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario)),
           "VELLAMORIA_TEST_TLS_PINS": f"{BASE}={pin_a}"}
    env.update(extra or {})
    try:
        code, _, err = h.run(exe, env)
    finally:
        server.close()
    return code, err, server.pings, h.calls()


def case_match(h, keys, other_pem):
    """The pinned server's own certificate: allowed for its origin's documents and
    subresources; another origin and an expired certificate keep the runtime's answer."""
    code, err, pings, calls = run_pinned(h, keys, keys[1])
    check_clean_exit(code, err)
    expect(pings == ["/api/ping"], f"discovery asked the pinned server through WinHTTP: {pings}")
    expect(navigations(calls)[1:] == [APP], f"the app was navigated to: {navigations(calls)}")
    expect(any(c["call"] == "add_ServerCertificateErrorDetected" for c in calls),
           "the host listens for certificate errors")
    want = [(APP, ALWAYS_ALLOW), (f"{BASE}/app/app.js", ALWAYS_ALLOW),
            (f"https://127.0.0.1:{PORT + 1}/other.js", DEFAULT), (APP, DEFAULT)]
    expect(actions(calls) == want, f"actions {actions(calls)}, expected {want}")


def case_browser_restart(h, keys, other_pem):
    """The browser process ends and a new browser is made: its web view lets the pinned
    certificate through as the first one did."""
    exe = h.app(h.args.shell, loader=True)
    pem = win_path(keys[1])
    scenario = ("after Navigate\nafter Navigate\nprocess-failed 0\n"
                "after Navigate\nafter Navigate\n"
                f"certificate-error {IS_INVALID} {APP} {pem}\n"
                "close\n")
    server = PingServer(keys[0], keys[1])
    try:
        code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario)),
                                   "VELLAMORIA_TEST_TLS_PINS": f"{BASE}={keys[2]}"}, timeout=90)
    finally:
        server.close()
    expect(code == 0, f"exit status {code}; stderr:\n{err}")
    expect(diagnostics(err) == ["The browser process ended"], f"diagnostics {diagnostics(err)}")
    calls = h.calls()
    expect(navigations(calls).count(APP) == 2, f"the app twice: {navigations(calls)}")
    listening = [c for c in calls if c["call"] == "add_ServerCertificateErrorDetected"]
    expect(len(listening) == 2, f"each web view listens for certificate errors: {len(listening)}")
    expect(actions(calls) == [(APP, ALWAYS_ALLOW)], f"actions {actions(calls)}")


def case_mismatch(h, keys, other_pem):
    """A certificate with another key at the pinned origin: the runtime's own answer."""
    code, err, pings, calls = run_pinned(h, keys, other_pem)
    check_clean_exit(code, err)
    got = actions(calls)
    expect(len(got) == 4 and all(a == DEFAULT for _, a in got), f"actions {got}")
    expect(not [c for c in calls if c["call"] == "CertificateError.put_Action"],
           "the action was never set")


def case_missing_interface(h, keys, other_pem):
    """A runtime without ICoreWebView2_14: the pinned candidate is skipped, said on stderr,
    and the offline page shows. (The first attempt's ping may go out before the browser can
    tell; what it found is then not shown.)"""
    exe = h.app(h.args.shell, loader=True)
    server = PingServer(keys[0], keys[1])
    try:
        code, _, err = h.run(exe, {
            "VL_FAKE_WV2_SCENARIO": win_path(h.scenario("after Navigate\nafter Navigate\nclose\n")),
            "VELLAMORIA_TEST_TLS_PINS": f"{BASE}={keys[2]}", "VL_FAKE_WV2_NO_14": "1"})
    finally:
        server.close()
    check_clean_exit(code, err)
    calls = h.calls()
    expect(any(c["call"] == "QueryInterface.ICoreWebView2_14" for c in calls),
           "the host asked for ICoreWebView2_14")
    expect(f"Skipping {BASE}" in err, f"said on stderr: {err!r}")
    expect(APP not in navigations(calls), f"the app was not navigated to: {navigations(calls)}")
    expect(len(navigations(calls)) == 2, f"splash, then the offline page: {navigations(calls)}")


CASES = named_cases(globals())


def main():
    answer_list(CASES)
    parser = argparse.ArgumentParser()
    for option in ("shell", "loader", "runtime", "wine-run", "pin-tool", "work", "prefix"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()

    def case():
        with tempfile.TemporaryDirectory() as tmp:
            keys = make_key(tmp, "a", args.pin_tool)
            other = make_key(tmp, "b", args.pin_tool)
            with Harness(args, args.case, (1920, 1080)) as h:
                CASES[args.case](h, keys, other[1])
    return run_case(args.case, case)


if __name__ == "__main__":
    sys.exit(main())

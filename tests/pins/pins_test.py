#!/usr/bin/env python3
"""Pinned server keys in the real Linux shell: the only candidate is an HTTPS server on
loopback whose self-signed certificate (made now by openssl, for a name that matches nothing)
no authority vouches for. The app page loads a script of its own origin, which calls the
bridge and reports, and a script from a second HTTPS origin with an untrusted certificate.

    pins_test.py --client EXE --pin-tool tools/pin
"""

import argparse
import contextlib
import http.server
import json
import os
import re
import ssl
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Checks  # noqa: E402
from vltest.servers import Handler, Log  # noqa: E402
from vltest.tls import make_key  # noqa: E402
from vltest.xsession import ShellProcess, XSession  # noqa: E402

PORT = 47861  # the test build's candidate
BASE = f"https://127.0.0.1:{PORT}"

APP = """<!doctype html><meta charset="utf-8"><title>App</title><p>app</p>
<script src="OTHER/other.js"></script>
<script src="/app/app.js"></script>"""

APP_JS = """
window.addEventListener("load", async () => {
  const report = { sameOrigin: true, other: window.otherLoaded === true, protocol: location.protocol };
  try {
    const identity = await vlGetIdentity();
    report.deviceId = identity.deviceId;
  } catch (e) {
    report.bridgeError = String(e);
  }
  await fetch("/report", { method: "POST", body: JSON.stringify(report) });
  // Loaded again by the page itself, not by the shell: a changed key meets the browser first.
  setTimeout(() => location.reload(), 1000);
});
"""


class Server(http.server.ThreadingHTTPServer):
    """Serves HTTPS with the key it holds at the time a connection comes in; the handshake
    happens on the connection's own thread, so a client that never finishes one holds up no
    other."""
    daemon_threads = True
    allow_reuse_address = True
    key = None  # the key's file: its name in the log

    def __init__(self, address, handler, key, crt, log):
        super().__init__(address, handler)
        self.contexts = {}
        self.log = log
        self.change_key(key, crt)

    def change_key(self, key, crt):
        """From the next connection on, the server shows the other key (every answer closes
        its connection, so the browser has to shake hands again)."""
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(crt, key)
        self.contexts[key] = ctx
        self.key = key

    def get_request(self):
        sock, address = self.socket.accept()
        return self.contexts[self.key].wrap_socket(sock, server_side=True,
                                                   do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        request.settimeout(30)
        try:
            request.do_handshake()
        except OSError:
            self.log.add(("HANDSHAKE", "refused"))
            return
        self.log.add(("HANDSHAKE", "done"))
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def https_server(port, key, crt, log, other_base=""):
    class AppHandler(Handler):
        def reply(self, body, kind):
            self.answer(200, body, kind, store=False)

        def do_GET(self):
            log.add(("GET", self.path))
            if self.path == "/api/ping":
                self.reply(json.dumps({"name": "Vellamoria"}), "application/json")
            elif self.path == "/app/app.js":
                self.reply(APP_JS, "text/javascript")
            elif self.path == "/other.js":
                self.reply("window.otherLoaded = true;", "text/javascript")
            elif self.path.startswith("/app/"):
                self.reply(APP.replace("OTHER", other_base), "text/html; charset=utf-8")
            else:
                self.send_error(404)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
            # Which key this connection was served with.
            key_used = next(name for name, ctx in self.server.contexts.items()
                            if ctx is self.connection.context)
            log.add(("POST", self.path, json.loads(body or b"null"), key_used))
            self.send_response(204)
            self.end_headers()

    server = Server(("127.0.0.1", port), AppHandler, key, crt, log)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


@contextlib.contextmanager
def running(args, key, crt, pins, other_base):
    """The candidate's server with the key, and the shell with the pins under a display of its
    own; both gone afterwards."""
    log = Log()
    server = https_server(PORT, key, crt, log, other_base)
    try:
        with XSession(window_manager=False) as x:
            shell = ShellProcess([args.client], x.env, {"VELLAMORIA_TEST_TLS_PINS": pins},
                                 home_prefix="vl-pins-")
            try:
                yield log, server, shell.proc
            finally:
                shell.stop()
    finally:
        server.shutdown()
        server.server_close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--pin-tool", required=True)
    args = ap.parse_args()
    checks = Checks()
    tmp = tempfile.TemporaryDirectory()
    key_a, crt_a, pin_a = make_key(tmp.name, "a", args.pin_tool)
    key_b, crt_b, pin_b = make_key(tmp.name, "b", args.pin_tool)
    key_o, crt_o, _ = make_key(tmp.name, "other", args.pin_tool)

    other_log = Log()
    other = https_server(0, key_o, crt_o, other_log)
    other_base = f"https://127.0.0.1:{other.server_address[1]}"

    cases = [
        # name, the server's key, the pins, whether the app loads
        ("pinned", (key_a, crt_a), f"{BASE}={pin_a}", True),
        ("a wrong pin", (key_a, crt_a), f"{BASE}={pin_b}", False),
        ("no pin", (key_a, crt_a), "", False),
        ("the key changed, old and new pins listed", (key_b, crt_b), f"{BASE}={pin_a},{pin_b}",
         True),
    ]
    for name, (key, crt), pins, loads in cases:
        with running(args, key, crt, pins, other_base) as (log, server, proc):
            if loads:
                reports = log.found(lambda e: e[:2] == ("POST", "/report"), 120)
                checks.expect(bool(reports), f"{name}: the app reported back")
                if reports:
                    r = reports[0][2]
                    checks.expect(r.get("protocol") == "https:",
                                  f"{name}: the app was loaded over HTTPS: {r}")
                    checks.expect(r.get("sameOrigin") is True,
                                  f"{name}: the app's own script ran: {r}")
                    checks.expect(re.fullmatch(r"win-[0-9a-f]{32}",
                                               str(r.get("deviceId"))) is not None,
                                  f"{name}: the bridge answered the app's script: {r}")
                    checks.expect(r.get("other") is False,
                                  f"{name}: the untrusted origin's script did not run: {r}")
            else:
                # Discovery's handshake, which the shell gives up (a ping that went through
                # would be in the log right after it); then time for the browser to have
                # tried anyway, as it would right after an attempt's outcome.
                checks.expect(bool(log.found(lambda e: e[0] == "HANDSHAKE", 60)),
                              f"{name}: discovery never knocked")
                time.sleep(3)
                loads_seen = log.found(lambda e: e[0] == "GET")
                checks.expect(not loads_seen,
                              f"{name}: nothing was asked of the server: {loads_seen}")
            checks.expect(proc.poll() is None, f"{name}: the shell is still running")
    # The server's key changes while the shell runs, and the page itself loads again: the
    # browser meets the new key without the shell asking for the load.
    name = "the key changed while the shell ran"
    with running(args, key_a, crt_a, f"{BASE}={pin_a},{pin_b}", other_base) as (log, server, proc):
        def report_with(key):
            return lambda e: e[:2] == ("POST", "/report") and e[3] == key
        first = log.found(report_with(key_a), 120)
        checks.expect(bool(first), f"{name}: the app reported back with the old key")
        server.change_key(key_b, crt_b)
        later = log.found(report_with(key_b), 60) if first else []
        checks.expect(bool(later), f"{name}: the app reported back with the new key")
        if later:
            checks.expect(later[0][2].get("protocol") == "https:"
                          and later[0][2].get("deviceId"),
                          f"{name}: over HTTPS, the bridge answering: {later[0][2]}")
        checks.expect(proc.poll() is None, f"{name}: the shell is still running")

    checks.expect(not other_log.found(lambda e: e[0] == "GET"),
                  "the untrusted second origin was never asked for anything")
    other.shutdown()
    tmp.cleanup()
    return checks.status()


if __name__ == "__main__":
    sys.exit(main())

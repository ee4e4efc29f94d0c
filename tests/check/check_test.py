#!/usr/bin/env python3
"""The workstation check against a table of server situations on loopback, under Xvfb.

The check program is built with three candidates of its own: http on 47871 and 47872, https
on 47873. Each case puts servers (or nothing) on those ports, runs the check with a home of
its own, and reads what it printed and the report file it kept: every candidate's verdict and
reason, the chosen one, the exit status. Nothing here leaves 127.0.0.1.

    check_test.py --check PROGRAM --holder NAME_HOLDER
"""
import argparse
import glob
import http.server
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Checks  # noqa: E402
from vltest.xsession import XSession, headless_env  # noqa: E402

PORTS = [47871, 47872, 47873]
BASES = ["http://127.0.0.1:47871", "http://127.0.0.1:47872", "https://127.0.0.1:47873"]
CLOSED_PROXY = "http://127.0.0.1:47879"
GOOD = b'{"name":"Vellamoria","version":"2.4.1"}'
REFUSED = "FEHLER – Verbindung abgelehnt"
PROXY_VARS = ["HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
              "ALL_PROXY", "all_proxy"]


class Handler(http.server.BaseHTTPRequestHandler):
    """Answers by the server's plan: path -> (status, body or Location)."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.agents.append(self.headers.get("User-Agent"))
        plan = self.server.plan
        if plan == "hang":
            self.server.release.wait(30)
            self.close_connection = True
            return
        status, content = plan.get(self.path, (404, b"not here"))
        self.send_response(status)
        if 300 <= status < 400:
            self.send_header("Location", content)
            content = b""
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        self.wfile.write(content)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, plan, tls=None):
        super().__init__(("127.0.0.1", port), Handler)
        self.plan, self.agents, self.release = plan, [], threading.Event()
        if tls:
            self.socket = tls.wrap_socket(self.socket, server_side=True)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def handle_error(self, request, client_address):
        pass  # a refused handshake is what the TLS case is about

    def stop(self):
        self.release.set()
        self.shutdown()
        self.server_close()


def throwaway_tls(folder):
    key, crt = os.path.join(folder, "k.pem"), os.path.join(folder, "c.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=Kasse Pruefstand", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", crt], check=True, capture_output=True)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    return ctx


def parse(report):
    """{base: (verdict line, [hop lines])}, the chosen base or None."""
    candidates, current = {}, None
    for line in report.splitlines():
        m = re.match(r"   Kandidat \d+: (\S+)$", line)
        if m:
            current = m.group(1)
            candidates[current] = [None, []]
            continue
        m = re.match(r"     Ergebnis: (.*) \(\d+(,\d)? ms\)$", line)
        if m and current:
            candidates[current][0] = m.group(1)
            current = None
            continue
        if current:
            candidates[current][1].append(line.strip())
    chosen = re.search(r"^   Die Shell wählt: (\S+)$", report, re.M)
    return candidates, chosen.group(1) if chosen else None


def run_check(program, env, home):
    start = time.time()
    r = subprocess.run([program], env=env, capture_output=True, timeout=90)
    took = time.time() - start
    out = r.stdout.decode("utf-8")
    files = glob.glob(os.path.join(home, "Documents", "Vellamoria", "Verbindungspruefung-*.txt"))
    return r.returncode, out, r.stderr.decode("utf-8", "replace"), files, took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", required=True)
    ap.add_argument("--holder", required=True)
    args = ap.parse_args()
    checks = Checks()
    tmp = tempfile.TemporaryDirectory()
    tls = throwaway_tls(tmp.name)

    good = {"/api/ping": (200, GOOD)}
    chain = {"/api/ping": (302, "/eins"), "/eins": (307, "http://127.0.0.1:47871/zwei"),
             "/zwei": (301, "/api/ping-echt"), "/api/ping-echt": (200, GOOD)}
    # name: (servers by port, extra environment, verdict starts per candidate, chosen, status)
    cases = [
        ("first refused, second good", {47872: good}, {},
         [REFUSED, "OK – Vellamoria-Server", REFUSED], BASES[1], 0),
        ("both hang", {47871: "hang", 47872: "hang"}, {},
         ["FEHLER – Keine Antwort nach 5 s", "FEHLER – Keine Antwort nach 5 s", REFUSED],
         None, 1),
        ("first answers as another server",
         {47871: {"/api/ping": (200, '{"name":"Kassenserver Süd"}'.encode())}, 47872: good}, {},
         ["FEHLER – Anderer Server: „Kassenserver Süd“", "OK – Vellamoria-Server", REFUSED],
         BASES[1], 0),
        ("https with an untrusted certificate", {47873: ("tls", good)}, {},
         [REFUSED, REFUSED, "FEHLER – Zertifikat nicht vertrauenswürdig: "], None, 1),
        ("a redirect chain", {47871: chain}, {},
         ["OK – Vellamoria-Server", REFUSED, REFUSED], BASES[0], 0),
        ("a proxy variable pointing at a closed port", {47871: good, 47872: good},
         {"HTTP_PROXY": CLOSED_PROXY},
         ["FEHLER – Proxy 127.0.0.1:47879: Verbindung abgelehnt",
          "FEHLER – Proxy 127.0.0.1:47879: Verbindung abgelehnt", REFUSED], None, 1),
    ]

    with XSession(window_manager=False) as x:
        for name, servers, extra, verdicts, chosen, status in cases:
            home = tempfile.mkdtemp(dir=tmp.name)
            env = headless_env(x.env, home)
            for v in PROXY_VARS:
                env.pop(v, None)
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            env.update(extra)
            running = []
            for port, plan in servers.items():
                if isinstance(plan, tuple):
                    running.append(Server(port, plan[1], tls))
                else:
                    running.append(Server(port, plan))
            try:
                code, out, err, files, took = run_check(args.check, env, home)
            finally:
                for s in running:
                    s.stop()
            got, got_chosen = parse(out)
            print(f"--- {name}: exit {code} in {took:.1f} s\n{out}", flush=True)
            checks.equal(f"{name}: candidates in order", list(got), BASES)
            for base, want in zip(BASES, verdicts):
                verdict = (got.get(base) or [""])[0] or ""
                checks.expect(verdict.startswith(want), f"{name}: {base} says {verdict!r}")
            checks.equal(f"{name}: chosen", got_chosen, chosen)
            checks.equal(f"{name}: exit status", code, status)
            if chosen is None:
                checks.true(f"{name}: the offline page is named", "„Keine Verbindung zum Server“"
                            in out, out[-400:])
            checks.equal(f"{name}: one report file", len(files), 1)
            if files:
                with open(files[0], encoding="utf-8") as f:
                    kept = f.read()
                checks.equal(f"{name}: the file holds what was printed, its path last",
                             out, kept + f"Bericht gespeichert: {files[0]}\n")
            for s in running:
                checks.true(f"{name}: the shell's User-Agent on every request",
                            set(s.agents) <= {"Vellamoria-Windows/1.0.0"}, str(s.agents))
            if chosen:
                checks.true(f"{name}: the browser step passed", re.search(
                    r"^4\. Browser\n   Browser gestartet nach \d+ ms.*\n(   Browser meldet: .*\n)*   Eigene Seite \(Startbild\) "
                    r"geladen nach \d+ ms\n   vlGetIdentity beantwortet nach \d+ ms: \{\"deviceId\":"
                    r"\"[^\"]+\",.*\"role\":\"client\"\}\n   Ergebnis: OK$", out, re.M) is not None,
                    out[out.find("4. Browser"):])
            if name == "both hang":
                checks.true(f"{name}: each hanging candidate costs the shell's 5 s", took > 9.8,
                            f"{took:.1f} s")
            if name == "a redirect chain":
                hops = [h for h in got[BASES[0]][1] if h.startswith(("1.", "2.", "3.", "4."))]
                checks.equal(f"{name}: every hop reported", [h.split(" ")[2] for h in hops],
                             ["http://127.0.0.1:47871/api/ping", "http://127.0.0.1:47871/eins",
                              "http://127.0.0.1:47871/zwei",
                              "http://127.0.0.1:47871/api/ping-echt"])
            if name == "https with an untrusted certificate":
                detail = "\n".join(got[BASES[2]][1])
                checks.true(f"{name}: the handshake's reason is named",
                            "self-signed certificate" in got[BASES[2]][0], got[BASES[2]][0])
                checks.true(f"{name}: the certificate is shown all the same",
                            re.search(r"Zertifikat für: .*CN ?= ?Kasse Pruefstand", detail) and
                            re.search(r"ausgestellt von: .*Kasse Pruefstand", detail) and
                            "gültig: " in detail, detail)

        # A shell of the role runs (holds its name on the session bus): the browser step is
        # skipped, and a found server is all the check needs.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True)
        holder = None
        try:
            address = bus.stdout.readline().strip()
            home = tempfile.mkdtemp(dir=tmp.name)
            env = headless_env(x.env, home)
            for v in PROXY_VARS:
                env.pop(v, None)
            env["DBUS_SESSION_BUS_ADDRESS"] = address
            holder = subprocess.Popen([args.holder, "app.vellamoria.Client"], env=env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            checks.equal("name holder owns the name", holder.stdout.readline().strip(), "owned")
            server = Server(47872, good)
            try:
                code, out, err, files, took = run_check(args.check, env, home)
            finally:
                server.stop()
            print(f"--- a shell of the role runs: exit {code}\n{out}", flush=True)
            checks.true("running shell: browser step skipped",
                        "4. Browser\n   Übersprungen: eine Shell dieser Rolle läuft gerade "
                        "(app.vellamoria.Client)." in out, out)
            checks.true("running shell: no browser started", "Browser gestartet" not in out, out)
            checks.equal("running shell: exit status", code, 0)
            # The same bus without the name: the step runs again.
            holder.stdin.close()
            holder.wait(10)
            holder = None
            server = Server(47872, good)
            try:
                code, out, err, files, took = run_check(args.check, env, home)
            finally:
                server.stop()
            checks.true("no shell runs: browser step made", "Browser gestartet nach" in out, out)
            checks.equal("no shell runs: exit status", code, 0)
        finally:
            if holder:
                holder.kill()
            bus.terminate()
            bus.wait(5)

    # No display: the server is found, but the shell's browser would not start.
    home = tempfile.mkdtemp(dir=tmp.name)
    env = headless_env(dict(os.environ), home)
    for v in PROXY_VARS + ["DISPLAY", "DBUS_SESSION_BUS_ADDRESS"]:
        env.pop(v, None)
    server = Server(47871, good)
    try:
        code, out, err, files, took = run_check(args.check, env, home)
    finally:
        server.stop()
    print(f"--- no display: exit {code}\n{out}", flush=True)
    checks.true("no display: the browser does not start",
                "   Der Browser startet nicht:\n     No display to open: DISPLAY is not set\n" in out,
                out)
    checks.equal("no display: exit status", code, 1)
    checks.equal("no display: report kept", len(files), 1)

    # No place for the report: the check itself could not do its job.
    home = tempfile.mkdtemp(dir=tmp.name)
    env = headless_env(dict(os.environ), home)
    for v in PROXY_VARS + ["DISPLAY", "DBUS_SESSION_BUS_ADDRESS"]:
        env.pop(v, None)
    with open(os.path.join(home, "Documents"), "w") as f:
        f.write("a file where the folder should be")
    code, out, err, files, took = run_check(args.check, env, home)
    checks.equal("report not writable: exit status", code, 2)
    checks.true("report not writable: says so",
                "Der Bericht konnte nicht gespeichert werden" in out, out[-300:])

    print(f"{checks.passed} checks passed, {len(checks.failures)} failed")
    for f in checks.failures:
        print("FAILED", f)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())

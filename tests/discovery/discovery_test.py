#!/usr/bin/env python3
"""Discovery against servers of our own on loopback.

Runs the probe (discovery over the candidates given on its command line) against one table
of ping answers, redirect chains, proxies and broken servers. The same table serves the
libcurl build natively and the WinHTTP build under Wine (--launcher tools/wine-run).
Every port is chosen free at run time; nothing here leaves 127.0.0.1.

    discovery_test.py --group table|slow|pins [--launcher WRAPPER] PROBE
"""
import argparse
import gzip
import http.server
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Checks, answer_list  # noqa: E402

VERSION = "1.0.0"
USER_AGENT = "Vellamoria-Windows/" + VERSION
GOOD = b'{"name":"Vellamoria","version":"2.4.1","motd":"Guten Tag"}'
MIB = 1 << 20

# name: (status, body, counts as a Vellamoria server)
ANSWERS = {
    "ok": (200, GOOD, True),
    "trailing_text": (200, GOOD + b"\n<p>more</p>{\"name\":", True),
    "key_upper": (200, b'{"NAME":"Vellamoria"}', True),
    "key_mixed": (200, b' \r\n{"id":7,"nAmE":"Vellamoria"}', True),
    "key_exact_wins": (200, b'{"NAME":"Other","name":"Vellamoria"}', True),
    "key_exact_loses": (200, b'{"name":"Other","NAME":"Vellamoria"}', False),
    "value_lower": (200, b'{"name":"vellamoria"}', False),
    "value_trailing_space": (200, b'{"name":"Vellamoria "}', False),
    "value_server": (200, b'{"name":"Vellamoria-Server"}', False),
    "value_null": (200, b'{"name":null}', False),
    "value_number": (200, b'{"name":42}', False),
    "value_object": (200, b'{"name":{"name":"Vellamoria"}}', False),
    "status_201": (201, GOOD, False),
    "status_204": (204, b"", False),
    "status_500": (500, GOOD, False),
    "html": (200, b"<!doctype html><title>Vellamoria</title>", False),
    "empty": (200, b"", False),
    "array": (200, b'[{"name":"Vellamoria"}]', False),
    "string": (200, b'"Vellamoria"', False),
    "incomplete": (200, b'{"name":"Vellamoria"', False),
    "not_utf8_inside": (200, b'{"name":"Vellamoria","note":"caf\xe9"}', False),
    "not_utf8_after": (200, GOOD + b"\xff\xfe\xe9", True),
}
# Redirect statuses and the forms a Location can take, cycled along a chain.
REDIRECT_STATUSES = [301, 302, 303, 307, 308]
BAD_LOCATIONS = {
    "redirect_bad_host": "http://[::1/x",
    "redirect_bad_port": "http://127.0.0.1:99999/",
    "redirect_bad_scheme": "ftp://127.0.0.1/api/ping",
    "redirect_control": "/api/\x01ping",
    "redirect_empty": "",
}


class Log:
    def __init__(self):
        self.lock = threading.Lock()
        self.entries = []

    def add(self, *entry):
        with self.lock:
            self.entries.append(entry)

    def paths(self, prefix):
        with self.lock:
            return [e for e in self.entries if e[0].startswith(prefix)]


class Quiet(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up on purpose is no news


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

    def endless(self, head, filler, headers=()):
        self.send_response(200)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            self.wfile.write(head)
            chunk = filler * (64 * 1024 // len(filler))
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                self.wfile.write(chunk)
        except OSError:
            pass

    def do_GET(self):
        s = self.server
        s.log.add(self.path, self.headers.get("User-Agent"), self.headers.get("Accept-Encoding"))
        parts = self.path.split("/")
        # /c/<case>/api/ping
        if len(parts) == 5 and parts[1] == "c" and parts[3:] == ["api", "ping"]:
            return self.ping(parts[2])
        # /h/<length>/<hop>: one hop of a redirect chain
        if len(parts) == 4 and parts[1] == "h":
            return self.hop(int(parts[2]), int(parts[3]))
        self.reply(404, b"not here")

    def ping(self, case):
        if case.startswith("ok_"):
            return self.reply(200, GOOD)
        if case in ANSWERS:
            status, body, _ = ANSWERS[case]
            return self.reply(status, body, [("Content-Type", "application/json")])
        if case.startswith("chain"):
            return self.hop(int(case[5:]), 0)
        if case in BAD_LOCATIONS:
            return self.reply(302, b"", [("Location", BAD_LOCATIONS[case])])
        if case == "redirect_no_location":
            return self.reply(302, GOOD)
        if case == "gzip":
            if "gzip" in (self.headers.get("Accept-Encoding") or ""):
                return self.reply(200, gzip.compress(GOOD), [("Content-Encoding", "gzip")])
            return self.reply(200, GOOD)
        if case == "endless_string":
            return self.endless(b'{"name":"Vellamoria","pad":"', b"x")
        if case == "endless_nesting":
            return self.endless(b"", b"[")
        if case == "endless_after_value":
            return self.endless(GOOD, b"garbage ")
        if case == "endless_after_value_hang":
            # The value is complete; the server then keeps the connection open in silence.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(GOOD)
            self.wfile.flush()
            time.sleep(8)
            self.close_connection = True
            return None
        if case in ("reset_mid_body", "chunked_malformed", "chunked_cut"):
            return self.broken(case)
        if case == "huge_length":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            self.close_connection = True
            try:
                self.wfile.write(b'{"name":"Vellamoria","pad":"')
                for _ in range(4096):
                    self.wfile.write(b"y" * 65536)
            except OSError:
                pass
            return None
        if case == "gzip_bomb":
            if "gzip" not in (self.headers.get("Accept-Encoding") or ""):
                return self.reply(406, b"")
            self.send_response(200)
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(self.server.bomb)))
            self.end_headers()
            try:
                self.wfile.write(self.server.bomb)
                self.server.bombs_sent = getattr(self.server, "bombs_sent", 0) + 1
            except OSError:
                pass
            return None
        return self.reply(404, b"no such case")

    def broken(self, case):
        """Bodies that break off: a reset half way through the value, a chunk size that is no
        number, and a good first chunk followed by a bad chunk size."""
        self.send_response(200)
        self.close_connection = True
        if case == "reset_mid_body":
            self.send_header("Content-Length", str(len(GOOD)))
            self.end_headers()
            self.wfile.write(GOOD[:len(GOOD) // 2])
            time.sleep(0.2)
            # A reset rather than an orderly close: the unsent rest is dropped with it.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            return None
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        half = GOOD[:len(GOOD) // 2]
        if case == "chunked_malformed":
            self.wfile.write(b"zz\r\n" + GOOD + b"\r\n0\r\n\r\n")
        else:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(half), half) + b"-1\r\nxyz\r\n0\r\n\r\n")
        return None

    def hop(self, length, k):
        if k == length:
            return self.reply(200, GOOD)
        nxt = f"/h/{length}/{k + 1}"
        form = k % 4
        if form == 0:  # absolute, to the other server: redirects may change address
            loc = f"http://127.0.0.1:{self.server.other_port}{nxt}"
        elif form == 1:
            loc = nxt
        elif form == 2:
            loc = str(k + 1) if k > 0 else f"../h/{length}/{k + 1}"
        else:
            loc = f"//127.0.0.1:{self.server.own_port}{nxt}"
        status = REDIRECT_STATUSES[k % len(REDIRECT_STATUSES)]
        self.reply(status, b"moved", [("Location", loc)])


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    """An HTTP proxy that answers every ping itself, so a candidate that nobody listens
    on counts exactly when the request went through the proxy."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_one_request(self):
        # Wine's WinHTTP, asked for https at a numeric address through a proxy, skips the
        # CONNECT and starts TLS with the proxy itself (with a host name it tunnels as it
        # should). Record that as a visit too: the proxy was chosen for https all the same.
        try:
            first = self.connection.recv(1, socket.MSG_PEEK)
        except OSError:
            first = b""
        if first == b"\x16":
            self.server.log.add("TLS", None, None)
            self.close_connection = True
            return None
        return super().handle_one_request()

    def do_CONNECT(self):
        # A tunnel for https: refused, which is enough to show that the proxy was asked.
        self.server.log.add(self.path, self.headers.get("User-Agent"), self.headers.get("Host"))
        self.send_response(502)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        self.server.log.add(self.path, self.headers.get("User-Agent"), self.headers.get("Host"))
        self.send_response(200)
        self.send_header("Content-Length", str(len(GOOD)))
        self.end_headers()
        self.wfile.write(GOOD)


class Silent:
    """Accepts connections and never says a word; with trickle, sends an answer whose body
    never ends, a byte at a time."""

    def __init__(self, trickle=False):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.trickle = trickle
        self.accepted = 0
        self.conns = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            self.conns.append(conn)
            if self.trickle:
                threading.Thread(target=self.drip, args=(conn,), daemon=True).start()

    def drip(self, conn):
        try:
            conn.recv(65536)
            conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
                         b'{"name":"Vellamoria","pad":"')
            while True:
                conn.sendall(b"x")
                time.sleep(0.05)
        except OSError:
            pass


def serve(handler, log, **attrs):
    server = Quiet(("127.0.0.1", 0), handler)
    server.log = log
    for k, v in attrs.items():
        setattr(server, k, v)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def dead_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def make_bomb():
    # 64 MiB of a never-closed JSON string, gzip-compressed to well under a megabyte.
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    out = [c.compress(b'{"name":"Vellamoria","pad":"')]
    block = b"z" * MIB
    out += [c.compress(block) for _ in range(64)]
    out.append(c.flush())
    return b"".join(out)


class Probe:
    def __init__(self, launcher, exe):
        self.cmd = ([launcher] if launcher else []) + [exe, VERSION]

    def run(self, runs, stderr_ok=False):
        """Runs discovery once for each (candidates, environment) in one start of the probe.
        Returns [(ms, result)], whether the HTTP stack offers gzip, and the probe's peak
        resident memory in KiB (Wine's processes included)."""
        args = list(self.cmd)
        for i, (candidates, env) in enumerate(runs):
            if i:
                args.append("--")
            args += [v if k.startswith("--") else f"--env={k}={v}" for k, v in env.items()]
            args += candidates
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        if "ASAN_OPTIONS" in env:
            # The sanitizer keeps freed memory aside to catch late uses, which the peak counts
            # as in use: the bounds the memory checks speak of are the program's, not that.
            env["ASAN_OPTIONS"] += ":quarantine_size_mb=0"
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        err = []
        reader = threading.Thread(target=lambda: err.append(proc.stderr.read()), daemon=True)
        reader.start()
        out = proc.stdout.read().decode()
        reader.join()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = status
        lines = [l.strip() for l in out.splitlines()]
        results = []
        for l in lines:
            if l.startswith("run "):
                f = l.split(" ", 3)
                results.append((int(f[2]), f[3] if len(f) > 3 else ""))
        if status != 0 or len(results) != len(runs):
            raise RuntimeError(f"probe failed ({status}): {out!r} {err!r}")
        if err[0].strip() and not stderr_ok:
            raise RuntimeError(f"discovery wrote to stderr: {err[0]!r}")
        if stderr_ok:
            return results, err[0].decode()
        return results, "gzip 1" in lines, usage.ru_maxrss


def table(probe, checks):
    log, proxy_log, tls_log = Log(), Log(), Log()
    a = serve(Handler, log)
    b = serve(Handler, log)
    a.own_port, a.other_port = a.server_address[1], b.server_address[1]
    b.own_port, b.other_port = b.server_address[1], a.server_address[1]
    a.bomb = b.bomb = make_bomb()
    base = f"http://127.0.0.1:{a.server_address[1]}/c/"

    cases = [(name, [base + name], {}, base + name if want else "")
             for name, (_, _, want) in ANSWERS.items()]
    cases += [
        ("chain of 9 redirects counts, as the candidate's own address",
         [base + "chain9"], {}, base + "chain9"),
        ("a 10th redirect in a row fails", [base + "chain10"], {}, ""),
        ("gzip answer", [base + "gzip"], {}, base + "gzip"),
        ("redirect without Location is the answer itself", [base + "redirect_no_location"], {},
         ""),
        ("endless body after a complete value", [base + "endless_after_value"], {},
         base + "endless_after_value"),
        ("complete value, then the server stays silent", [base + "endless_after_value_hang"],
         {}, base + "endless_after_value_hang"),
        ("first good: second not asked", [base + "ok", base + "ok_second"], {}, base + "ok"),
        ("first down, second good", [f"http://127.0.0.1:{dead_port()}", base + "ok"], {},
         base + "ok"),
        ("first says something else, second good", [base + "value_lower", base + "ok"], {},
         base + "ok"),
        ("none qualifies", [base + "html", base + "status_500"], {}, ""),
    ]
    cases += [(name, [base + name], {}, "") for name in BAD_LOCATIONS]
    cases += [(name, [base + name], {}, "")
              for name in ("reset_mid_body", "chunked_malformed", "chunked_cut")]

    # Proxies. The proxy answers every ping itself, so a candidate nobody listens on counts
    # exactly when the request went through it.
    proxy = serve(ProxyHandler, proxy_log)
    proxy_url = f"http://127.0.0.1:{proxy.server_address[1]}"
    nobody = {i: f"http://127.0.0.1:{dead_port()}" for i in range(1, 5)}
    secure_nobody = f"https://127.0.0.1:{dead_port()}"
    proxy_cases = [
        ("HTTP_PROXY is used", {"HTTP_PROXY": proxy_url}, nobody[1], nobody[1], True),
        ("http_proxy (lower case) is used", {"http_proxy": proxy_url}, nobody[2], nobody[2], True),
        ("a proxy without a scheme is used", {"HTTP_PROXY": proxy_url[7:]}, nobody[3], nobody[3],
         True),
        ("NO_PROXY bypasses it", {"HTTP_PROXY": proxy_url, "NO_PROXY": "example.org, 127.0.0.1"},
         nobody[4], "", False),
        ("no_proxy (lower case) bypasses it", {"HTTP_PROXY": proxy_url, "no_proxy": "*"},
         base + "ok_np5", base + "ok_np5", False),
        ("HTTPS_PROXY, ALL_PROXY and others do not serve http", {
            "HTTPS_PROXY": proxy_url, "ALL_PROXY": proxy_url, "all_proxy": proxy_url,
            "FTP_PROXY": proxy_url}, base + "ok_np6", base + "ok_np6", False),
        ("HTTPS_PROXY serves https (through a tunnel)", {"HTTPS_PROXY": proxy_url,
                                                         "HTTP_PROXY": "http://127.0.0.1:1"},
         secure_nobody, "", True),
        ("an unusable proxy setting fails the candidate rather than going around it",
         {"HTTP_PROXY": "socks5://127.0.0.1:1"}, base + "ok_np7", "", False),
    ]
    cases += [(what, [cand], env, want) for what, env, cand, want, _ in proxy_cases]

    # TLS: a certificate that no system root vouches for is refused.
    tmp = tempfile.TemporaryDirectory()
    key, crt = os.path.join(tmp.name, "k.pem"), os.path.join(tmp.name, "c.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", crt], check=True, capture_output=True)
    tls = Quiet(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
    tls.log = tls_log
    threading.Thread(target=tls.serve_forever, daemon=True).start()
    cases.append(("untrusted certificate refused",
                  [f"https://127.0.0.1:{tls.server_address[1]}/c/ok"], {}, ""))

    results, offered, peak = probe.run([(c[1], c[2]) for c in cases])
    for (name, _, _, want), (ms, got) in zip(cases, results):
        checks.expect(got == want, f"{name}: {got!r} in {ms} ms (want {want!r})")
        if name in ("reset_mid_body", "chunked_malformed", "chunked_cut"):
            checks.expect(ms < 4500, f"{name}: fails at once, not at the time limit ({ms} ms)")

    agents = {e[1] for e in log.entries + proxy_log.entries if e[0] != "TLS"}
    checks.expect(agents == {USER_AGENT},
                  f"every request, redirected ones too, carries User-Agent {USER_AGENT!r}: {agents}")
    hops = log.paths("/h/9/")
    checks.expect(len(hops) == 9, f"the chain of 9 was walked hop by hop ({len(hops)} hops)")
    checks.expect(not log.paths("/c/ok_second/"), "the second candidate was not asked")
    gz = [e for e in log.entries if e[0] == "/c/gzip/api/ping"]
    offers = bool(gz) and "gzip" in (gz[0][2] or "")
    checks.expect(offers == offered,
                  f"gzip offered exactly when the stack decodes it (offered: {offers}, "
                  f"stack decodes: {offered})")
    if not offered:
        print("note  this HTTP stack cannot decode gzip here (Wine's WinHTTP, for one, lacks "
              "automatic decompression), so it does not offer it; Windows 8.1 and later offer and decode it")
    for name in ("status_500", "html"):
        checks.expect(len(log.paths(f"/c/{name}/")) >= 2, f"{name} was asked in the last run too")

    for what, _, cand, _, via in proxy_cases:
        hostport = cand.split("/")[2]
        token = cand.split("/c/")[-1] if "/c/" in cand else None
        seen = [e for e in proxy_log.entries
                if hostport in (e[0], e[2]) and (token is None or token in e[0])]
        if not seen and cand.startswith("https:"):
            seen = [e for e in proxy_log.entries if e[0] == "TLS"]
            if seen:
                print(f"note  {what}: TLS went straight to the proxy, without CONNECT "
                      "(Wine's WinHTTP with a numeric host)")
                continue
        checks.expect(bool(seen) == via, f"{what}: proxy {'used' if seen else 'not used'}")
        if seen and cand.startswith("https:"):
            checks.expect(seen[0][0] == hostport, f"{what}: the tunnel leads to the candidate: "
                                                  f"{seen[0]}")
        elif seen:
            # Wine's WinHTTP sends the path alone to a proxy; Windows and libcurl send the
            # full address. The Host header names the candidate either way.
            checks.expect(seen[0][0] in (cand + "/api/ping", "/api/ping"),
                          f"{what}: the proxy was asked for the candidate's ping: {seen[0]}")
        if token:
            direct = log.paths(f"/c/{token}/")
            checks.expect(bool(direct) == (not via and token != "ok_np7"),
                          f"{what}: direct request {'made' if direct else 'not made'}")
    checks.expect(not tls_log.entries, "no request was sent over the untrusted connection")
    tmp.cleanup()
    return peak


def bodies(probe, checks, baseline_peak):
    """Huge, endless and compressed-endless bodies: the candidate fails, memory stays bounded."""
    log = Log()
    a = serve(Handler, log)
    a.own_port = a.other_port = a.server_address[1]
    a.bomb = make_bomb()
    base = f"http://127.0.0.1:{a.server_address[1]}/c/"
    names = ["endless_string", "endless_nesting", "huge_length", "gzip_bomb"]
    results, offered, peak = probe.run([([base + n], {}) for n in names])
    for n, (ms, got) in zip(names, results):
        checks.expect(got == "", f"{n}: fails ({got!r} in {ms} ms)")
        checks.expect(ms < 4500, f"{n}: the reading stops at its bound, not at the time limit "
                                 f"({ms} ms)")
    grown = (peak - baseline_peak) / 1024
    print(f"info  peak memory {peak // 1024} MiB, {grown:.1f} MiB above the table's run")
    checks.expect(grown < 32, f"memory stays bounded ({grown:.1f} MiB above the table's run)")
    if offered:
        checks.expect(len(log.paths("/c/gzip_bomb/")) == 1, "the compressed body was fetched")
        checks.expect(getattr(a, "bombs_sent", 0) == 1, "the compressed body was sent whole")


def slow(probe, checks):
    """Servers that never answer cost their 5 seconds; these run side by side."""
    log = Log()
    good = serve(Handler, log)
    good.own_port = good.other_port = good.server_address[1]
    ok = f"http://127.0.0.1:{good.server_address[1]}/c/ok"
    h1, h2, h3, h4, drip = Silent(), Silent(), Silent(), Silent(), Silent(trickle=True)
    url = lambda s: f"http://127.0.0.1:{s.port}"
    jobs = {
        "hanging, then good": [url(h1), ok],
        "both hanging": [url(h2), url(h3)],
        "a body that never ends, a byte at a time": [url(drip)],
        # The server takes the connection and never answers the TLS hello.
        "a TLS handshake that never finishes": [f"https://127.0.0.1:{h4.port}"],
    }
    out = {}

    def go(name, candidates):
        try:
            out[name] = probe.run([(candidates, {})])[0][0]
        except Exception as e:  # reported below
            out[name] = (0, f"error: {e}")

    threads = [threading.Thread(target=go, args=item) for item in jobs.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    ms, got = out["hanging, then good"]
    checks.expect(got == ok, f"hanging, then good: {got!r} in {ms} ms")
    checks.expect(4500 <= ms < 9000, f"the hanging candidate cost about 5 s ({ms} ms)")
    checks.expect(h1.accepted >= 1, "the hanging candidate was asked")
    ms, got = out["both hanging"]
    checks.expect(got == "", f"both hanging: empty text ({got!r})")
    checks.expect(9000 <= ms < 16000, f"both hanging took about 10 s ({ms} ms)")
    checks.expect(h2.accepted >= 1 and h3.accepted >= 1,
                  f"both were asked, in turn ({h2.accepted}, {h3.accepted})")
    ms, got = out["a body that never ends, a byte at a time"]
    checks.expect(got == "", f"endless trickle fails ({got!r})")
    checks.expect(4500 <= ms < 9000, f"the time limit covers the body ({ms} ms)")
    ms, got = out["a TLS handshake that never finishes"]
    checks.expect(got == "", f"a TLS handshake that never finishes fails ({got!r})")
    checks.expect(4500 <= ms < 9000, f"the time limit covers the handshake ({ms} ms)")
    checks.expect(h4.accepted >= 1, "the TLS candidate was connected to")


PIN_TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "pin")


def pin_of(source):
    """The pin tools/pin prints for a certificate file or a HOST:PORT."""
    out = subprocess.run([PIN_TOOL, source], check=True, capture_output=True).stdout.decode()
    return out.strip()


def make_key(folder, name, subject="/CN=till.invalid"):
    """A key and a self-signed certificate made now by openssl, and the key's pin. The name
    matches no address the tests use."""
    key, crt = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", subject,
                    "-keyout", key, "-out", crt], check=True, capture_output=True)
    return key, crt, pin_of(crt)


class PinHandler(http.server.BaseHTTPRequestHandler):
    """/api/ping answers as Vellamoria; /to/<port>/api/ping redirects to that port's ping."""
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.log.add(self.path)
        if self.path.startswith("/to/"):
            port = self.path.split("/")[2]
            self.send_response(302)
            self.send_header("Location", f"https://127.0.0.1:{port}/api/ping")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(GOOD)))
        self.end_headers()
        self.wfile.write(GOOD)


def tls_server(key, crt, log):
    server = Quiet(("127.0.0.1", 0), PinHandler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    server.log = log
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"https://127.0.0.1:{server.server_address[1]}"


def pins(probe, checks):
    """Pinned keys: a self-signed certificate whose name matches nothing counts exactly when
    its key is pinned for the candidate's origin."""
    tmp = tempfile.TemporaryDirectory()
    log = Log()
    key_a, crt_a, pin_a = make_key(tmp.name, "a")
    _, _, pin_b = make_key(tmp.name, "b")
    key_c, crt_c, pin_c = make_key(tmp.name, "c")
    a, base_a = tls_server(key_a, crt_a, log)
    c, base_c = tls_server(key_c, crt_c, log)  # untrusted, never pinned here
    port_c = c.server_address[1]
    checks.expect(pin_of(base_a[8:]) == pin_a,
                  f"tools/pin gives the same pin from the server as from its file ({pin_a})")
    other_port = f"https://127.0.0.1:{dead_port()}"
    to_c = f"{base_a}/to/{port_c}"
    to_a = f"{base_c}/to/{a.server_address[1]}"
    cases = [
        ("pinned: found, though no authority vouches and the name is another",
         [base_a], f"{base_a}={pin_a}", base_a),
        ("a wrong pin: refused", [base_a], f"{base_a}={pin_b}", ""),
        ("no pin: refused", [base_a], "", ""),
        ("key change, old and new pins listed: found", [base_a], f"{base_a}={pin_b},{pin_a}",
         base_a),
        ("key change, new and old pins listed: found", [base_a], f"{base_a}={pin_a},{pin_b}",
         base_a),
        ("the pin of another port does not serve", [base_a], f"{other_port}={pin_a}", ""),
        ("pinned origin redirecting to an untrusted origin: refused", [to_c],
         f"{base_a}={pin_a}", ""),
        ("untrusted origin redirecting to a pinned one: refused at the first hop", [to_a],
         f"{base_a}={pin_a}", ""),
        ("a redirect into a pinned origin is checked by its pin",
         [to_c], f"{base_a}={pin_a};{base_c}={pin_c}", to_c),
        ("the first candidate refused, the pinned second found",
         [base_c, base_a], f"{base_a}={pin_a}", base_a),
    ]
    runs = [(cand, {"--": f"--pins={setting}"} if setting else {}) for _, cand, setting, _ in cases]
    results, err = probe.run(runs, stderr_ok=True)
    for (name, _, _, want), (ms, got) in zip(cases, results):
        checks.expect(got == want, f"{name}: {got!r} in {ms} ms (want {want!r})")
    checks.expect(not err.strip(), f"nothing on stderr while pins are checked: {err!r}")

    # A browser that cannot check pins: the pinned candidate is skipped, and said so.
    before = len(log.entries)
    results, err = probe.run([([base_a], {"--": f"--pins={base_a}={pin_a}",
                                          "---": "--pins-unchecked"})], stderr_ok=True)
    checks.expect(results[0][1] == "", f"pins unchecked: the pinned candidate skipped "
                                       f"({results[0][1]!r})")
    checks.expect(len(log.entries) == before, "pins unchecked: the pinned candidate not asked")
    checks.expect(base_a in err and "pinned" in err, f"pins unchecked: said on stderr: {err!r}")
    tmp.cleanup()


# The groups, each a test of its own: the table is quick, the hanging servers cost their time
# limits, and pinned keys need keys made first.
GROUPS = {
    "table": lambda probe, checks: bodies(probe, checks, table(probe, checks)),
    "slow": slow,
    "pins": pins,
}


def main():
    answer_list(GROUPS)
    ap = argparse.ArgumentParser()
    ap.add_argument("--group", choices=GROUPS, required=True)
    ap.add_argument("--launcher")
    ap.add_argument("probe")
    a = ap.parse_args()
    probe = Probe(a.launcher, a.probe)
    checks = Checks()
    GROUPS[a.group](probe, checks)
    return checks.status()


if __name__ == "__main__":
    sys.exit(main())

"""Loopback servers the tests and tools start: candidate servers the shell tries to connect to
(answering, hanging, answering as someone else, accepting and never answering), a sink for
what pages report, and a server for test pages. All of them bind loopback addresses only."""

import http.server
import json
import os
import socket
import threading
import time

from .checks import Failure


class Log:
    """Things that happened, with the time they happened; waiting for one is cheap."""

    def __init__(self):
        self.items = []
        self.changed = threading.Condition()

    def add(self, item):
        with self.changed:
            self.items.append((time.time(), item))
            self.changed.notify_all()

    def wait(self, predicate, timeout, what):
        deadline = time.time() + timeout
        with self.changed:
            while True:
                found = [entry for entry in self.items if predicate(entry[1])]
                if found:
                    return found[0]
                left = deadline - time.time()
                if left <= 0:
                    raise Failure(f"timed out waiting for {what}; seen: "
                                  f"{[i for _, i in self.items][-8:]}")
                self.changed.wait(left)

    def wait_nth(self, predicate, n, timeout, what):
        """The n-th entry (counting from 1) that matches, once there is one."""
        deadline = time.time() + timeout
        with self.changed:
            while True:
                found = [entry for entry in self.items if predicate(entry[1])]
                if len(found) >= n:
                    return found[n - 1]
                left = deadline - time.time()
                if left <= 0:
                    raise Failure(f"timed out waiting for {what} ({len(found)} of {n})")
                self.changed.wait(left)

    def found(self, predicate, timeout=0):
        """Every item that matches, once one does or `timeout` seconds have passed: for tables
        of checks that go on after a miss."""
        with self.changed:
            self.changed.wait_for(lambda: any(predicate(i) for _, i in self.items), timeout)
            return [i for _, i in self.items if predicate(i)]

    def matching(self, predicate):
        with self.changed:
            return [(t, i) for t, i in self.items if predicate(i)]


class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 256  # a burst of attempts connects all at once


def serve(port, handler_class):
    """An HTTP server on 127.0.0.1:`port` (0: any free port), serving on a thread of its own."""
    httpd = Server(("127.0.0.1", port), handler_class)
    httpd.daemon_threads = True
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


class Handler(http.server.BaseHTTPRequestHandler):
    """What every test server's handler shares: no request log on stderr, and one way to send
    an answer with its length (and, unless `store`, the header that keeps the browser from
    caching it)."""

    def log_message(self, *args):
        pass

    def answer(self, status, body, kind=None, store=True):
        body = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        if kind:
            self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        if not store:
            self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


class Reports:
    """What pages and the watcher POST, in arrival order."""

    def __init__(self):
        self.log = Log()
        log = self.log

        class ReportHandler(Handler):
            def do_POST(self):
                # Logged before the answer: whatever the page does once its report is
                # through happens after the report's time.
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                try:
                    log.add(json.loads(body))
                except ValueError:
                    log.add({"unreadable": body.decode("utf-8", "replace")})
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

        self.httpd = serve(0, ReportHandler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/report"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Candidate:
    """A server at one candidate port. `mode` decides how the next ping is answered:
    up (as Vellamoria), other (as some other server), hang (never), fail-later (503 after
    two seconds); `delay` holds every other answer back; `plan` overrides the mode for the
    next pings in turn. Every request is logged with its path; `app(n)` gives the HTML of
    the n-th app load, or None to close the connection without an answer."""

    def __init__(self, port, mode="up", app=None):
        self.port, self.mode, self.plan, self.delay = port, mode, [], 0.0
        self.app = app or (lambda n: "<!doctype html><title>App</title><p>app</p>")
        self.log = Log()
        self.httpd = None
        self.released = threading.Event()  # ends every hanging answer

    def start(self):
        candidate = self

        class CandidateHandler(Handler):
            def do_GET(self):
                candidate.log.add(self.path)
                if self.path == "/api/ping":
                    mode = candidate.plan.pop(0) if candidate.plan else candidate.mode
                    if mode == "hang":
                        candidate.released.wait(60)
                        self.close_connection = True
                        return
                    if mode == "fail-later":
                        time.sleep(2)
                        self.answer(503, "{}", "application/json", store=False)
                        return
                    time.sleep(candidate.delay)
                    name = "Vellamoria" if mode == "up" else "Something else"
                    self.answer(200, json.dumps({"name": name}), "application/json", store=False)
                    return
                if self.path.startswith("/app/"):
                    n = len(candidate.log.matching(lambda p: p.startswith("/app/")))
                    html = candidate.app(n)
                    if html is None:
                        self.close_connection = True
                        return
                    self.answer(200, html, "text/html; charset=utf-8", store=False)
                    return
                self.answer(404, "not found", "text/plain", store=False)

        self.httpd = serve(self.port, CandidateHandler)
        return self

    def stop(self):
        self.released.set()
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.httpd = None

    def pings(self):
        return self.log.matching(lambda p: p == "/api/ping")

    def app_loads(self):
        return self.log.matching(lambda p: p.startswith("/app/"))


class SilentServer:
    """Accepts on the given loopback addresses (host, port) and never answers: the shell waits
    out its time limit on each candidate, so the splash stays for seconds."""

    def __init__(self, addresses):
        self.sockets, self.held, self.done = [], [], False
        for address in addresses:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(address)
            except OSError as e:
                raise Failure(f"loopback address {address[0]}:{address[1]} is taken ({e}); run "
                              f"the test inside `unshare -n` as tools/test does")
            s.listen(8)
            s.settimeout(0.2)
            self.sockets.append(s)
            threading.Thread(target=self.accept, args=(s,), daemon=True).start()

    def accept(self, s):
        while not self.done:
            try:
                conn, _ = s.accept()
                self.held.append(conn)
            except OSError:
                pass

    def close(self):
        self.done = True
        for s in self.sockets + self.held:
            s.close()


def report_page(reports_url, script):
    """An app page that runs `script` (which may use report(value)) once loaded."""
    return f"""<!doctype html><meta charset="utf-8"><title>App</title><p>app</p><script>
function report(value) {{
  return fetch({json.dumps(reports_url)}, {{method: "POST", mode: "no-cors",
                                           body: JSON.stringify(value)}});
}}
{script}
</script>"""


class PageServer:
    """Serves the files of `pages` (and `extra`, address -> file) and keeps what the pages POST
    to /report. Nothing answers /api/ping, so the shell never takes it for a server; with
    `hold_pings` the ping is kept waiting until the server closes, so a connection attempt
    neither finds a server nor ends while the test runs."""

    def __init__(self, pages, port=0, extra=None, hold_pings=False):
        self.reports = []
        self.changed = threading.Condition()
        self.closing = threading.Event()
        server = self
        extra = extra or {}

        class PageHandler(Handler):
            def do_GET(self):
                address = self.path.split("?", 1)[0]
                if hold_pings and address == "/api/ping":
                    server.closing.wait(60)  # the caller has long given up: no answer at all
                    return
                name = address.lstrip("/") or "index.html"
                path = extra.get(address) or os.path.join(pages, name)
                if address not in extra and ("/" in name or not os.path.isfile(path)):
                    self.send_error(404)
                    return
                with open(path, "rb") as f:
                    body = f.read()
                kind = "text/html" if name.endswith(".html") else "text/javascript"
                self.answer(200, body, kind + "; charset=utf-8", store=False)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                if self.path != "/report":
                    self.send_error(404)
                    return
                try:
                    report = json.loads(body)
                except ValueError:
                    report = {"page": "unreadable", "data": body.decode("utf-8", "replace")}
                with server.changed:
                    server.reports.append(report)
                    server.changed.notify_all()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

        self.httpd = serve(port, PageHandler)
        self.port = self.httpd.server_address[1]
        self.base = f"http://127.0.0.1:{self.port}"

    def wait_for(self, page, timeout):
        """The data of the first report of that page, or None when none came in time."""
        with self.changed:
            self.changed.wait_for(lambda: self.report(page) is not None, timeout)
            found = self.report(page)
        return None if found is None else found.get("data")

    def report(self, page):
        for r in self.reports:
            if r.get("page") == page:
                return r
        return None

    def take_reports(self):
        """Every report so far as page -> data, and none kept."""
        with self.changed:
            reports, self.reports = self.reports, []
        return {r.get("page"): r.get("data") for r in reports}

    def close(self):
        self.closing.set()
        self.httpd.shutdown()
        self.httpd.server_close()

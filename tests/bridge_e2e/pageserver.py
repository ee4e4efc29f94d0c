"""A loopback HTTP server for the bridge test pages: serves pages/ and keeps what the pages
POST to /report. Nothing answers /api/ping, so the shell never takes it for a server."""

import http.server
import json
import os
import threading

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")


class PageServer:
    def __init__(self, port=0, pages=PAGES):
        self.reports = []
        self.changed = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                name = self.path.split("?", 1)[0].lstrip("/") or "index.html"
                path = os.path.join(pages, name)
                if "/" in name or not os.path.isfile(path):
                    self.send_error(404)
                    return
                with open(path, "rb") as f:
                    body = f.read()
                kind = "text/html" if name.endswith(".html") else "text/javascript"
                self.send_response(200)
                self.send_header("Content-Type", kind + "; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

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

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = self.httpd.server_address[1]
        self.base = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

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

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

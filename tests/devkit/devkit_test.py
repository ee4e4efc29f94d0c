#!/usr/bin/env python3
"""tools/run --app, piece by piece: the demo server serves a developer's folder (and nothing
outside it), answers the ping, and the shell built as the development build has it prints
each file and link it would open, while every bridge call works as in a shipped shell."""

import argparse
import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Checks  # noqa: E402
from vltest.xsession import XSession, headless_env, scratch  # noqa: E402


def get(port, path):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, b""


def reports(log):
    out = {}
    for line in log.splitlines():
        if "GET /app/report?" in line:
            query = line.split("GET /app/report?", 1)[1].split(" ", 1)[0]
            item = json.loads(urllib.parse.unquote(query))
            out[item["what"]] = item["value"]
    return out


def main():
    ap = argparse.ArgumentParser()
    for name in ("--client", "--port", "--server", "--app"):
        ap.add_argument(name, required=True)
    args = ap.parse_args()
    checks = Checks()
    home, cleanup = scratch("vl-devkit-")
    # Something outside the app folder that must stay out of reach.
    with open(os.path.join(home, "secret.txt"), "w") as f:
        f.write("secret")
    os.symlink(os.path.join(home, "secret.txt"), os.path.join(home, "link-out.txt"))
    app = os.path.join(home, "app")
    subprocess.run(["cp", "-r", args.app, app], check=True)
    os.symlink(os.path.join(home, "secret.txt"), os.path.join(app, "link-out.txt"))
    os.makedirs(os.path.join(app, ".git"))
    with open(os.path.join(app, ".git", "config"), "w") as f:
        f.write("[core]")

    server_log = os.path.join(home, "server.log")
    with open(server_log, "w") as log:
        server = subprocess.Popen([args.server, "--app", app, args.port],
                                  stdout=subprocess.PIPE, stderr=log, text=True)
    try:
        checks.equal("the server says its port", server.stdout.readline().strip(), args.port)
        port = args.port
        status, body = get(port, "/api/ping")
        checks.equal("ping", (status, json.loads(body or b"{}")), (200, {"name": "Vellamoria"}))
        for path, want in [("/app/", 200), ("/app/js/app.js", 200), ("/app/vellamoria-dev.js", 200),
                           ("/app/../secret.txt", 404), ("/app/%2e%2e/secret.txt", 404),
                           ("/app/js/%2e%2e/%2e%2e/secret.txt", 404), ("/app/link-out.txt", 404),
                           ("/app/.git/config", 404), ("/app/js//app.js", 404),
                           ("/app/js\\app.js", 404), ("/app/nothing.html", 404)]:
            checks.equal(f"GET {path}", get(port, path)[0], want)
        status, body = get(port, "/app/")
        checks.true("/app/ is the developer's index.html", b"Eigene App" in body)

        with XSession(window_manager=False) as x:
            shell = subprocess.run([args.client], env=headless_env(x.env, home),
                                   capture_output=True, text=True, timeout=90)
        checks.equal("vlExit ends the shell with status 0", shell.returncode, 0)
        with open(server_log) as f:
            told = reports(f.read())
        calls = told.get("calls", {})
        saved = os.path.join(home, "Documents", "Vellamoria", "Bon 17.pdf")
        checks.equal("vlGetIdentity", sorted(calls.get("identity", {}).get("ok", {})),
                     sorted(["deviceId", "name", "version", "platform", "role"]))
        checks.equal("vlSetName", calls.get("named", {}).get("ok", {}).get("name"), "Kasse 7")
        checks.equal("vlSaveFile", calls.get("saved"), {"ok": {"ok": True, "path": saved}})
        checks.equal("vlOpenUrl", [calls.get(k) for k in ("web", "mail", "refused")],
                     [{"ok": True}, {"ok": True}, {"ok": False}])
        checks.equal("after vlRetry the app is back, in the shell", told.get("back"),
                     {"inShell": True, "dev": False})
        with open(saved, "rb") as f:
            checks.equal("the saved file", f.read(), b"%PDF-1.4 Bon 17")
        printed = [json.loads(line.split(": ", 1)[1]) for line in shell.stderr.splitlines()
                   if line.startswith("open (recorded, not opened): ")]
        checks.equal("what it would have opened, printed in order", printed,
                     [saved, "https://example.test/hilfe", "mailto:kasse@example.test"])
    finally:
        server.terminate()
        server.wait(10)
        for failure in checks.failures:
            print("FAIL", failure)
        print(f"{checks.passed} checks passed, {len(checks.failures)} failed")
        cleanup()
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())

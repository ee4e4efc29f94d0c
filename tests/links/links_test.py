"""Links on Linux: the shell hands an address to the program registered for its scheme and to
nothing else. GIO's general hand-off, when no program is registered for a scheme, goes on to
the type of the remote resource (fetching it where a virtual file system can) and starts
whatever handles that type; the shell must not. The desktop is the test's own (XDG folders in
a scratch folder): recording stand-ins for mail, phone and, by content type, a PDF and web
viewer; a loopback server notes any fetch.

    links_test.py --probe EXE
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Checks  # noqa: E402
from vltest.servers import Handler, Log, serve  # noqa: E402
from vltest.xsession import scratch  # noqa: E402

# name: the types its desktop entry claims
HANDLERS = {
    "mail": "x-scheme-handler/mailto",
    "phone": "x-scheme-handler/tel",
    "viewer": "application/pdf;text/html;application/octet-stream",
}


def make_desktop(root):
    """XDG folders with one recording stand-in per handler; the environment that uses them."""
    record = os.path.join(root, "record")
    apps = os.path.join(root, "data", "applications")
    config = os.path.join(root, "config")
    os.makedirs(apps)
    os.makedirs(config)
    defaults = ["[Default Applications]"]
    for name, types in HANDLERS.items():
        script = os.path.join(root, name)
        with open(script, "w") as f:
            # One line per start: the handler and each argument it was given.
            f.write(f'#!/bin/sh\nfor a in "$@"; do printf "{name}\\t%s\\n" "$a"; done >> {record}\n')
        os.chmod(script, 0o755)
        with open(os.path.join(apps, f"vl-{name}.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName={name}\nExec={script} %u\n"
                    f"MimeType={types};\n")
        defaults += [f"{t}=vl-{name}.desktop" for t in types.split(";")]
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("\n".join(defaults) + "\n")
    empty = os.path.join(root, "empty")
    os.makedirs(empty)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "DISPLAY"))}
    env.update(HOME=root, XDG_DATA_HOME=os.path.join(root, "data"), XDG_DATA_DIRS=empty,
               XDG_CONFIG_HOME=config, XDG_CONFIG_DIRS=empty, GIO_USE_VFS="local")
    return env, record


def recorded(record):
    try:
        with open(record, encoding="utf-8") as f:
            return [tuple(line.rstrip("\n").split("\t", 1)) for line in f]
    except FileNotFoundError:
        return []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    args = ap.parse_args()
    checks = Checks()
    fetched = Log()

    class PdfHandler(Handler):
        def do_GET(self):
            fetched.add(self.path)
            self.answer(200, b"%PDF-1.4\n", "application/pdf")

        do_HEAD = do_GET

    server = serve(0, PdfHandler)
    base = f"127.0.0.1:{server.server_address[1]}"
    root, cleanup = scratch("vl-links-")
    try:
        env, record = make_desktop(root)
        cases = [
            # address, the handler that must get it (None: nothing may start)
            ("mailto:kasse@example.invalid?subject=Bon%2012", "mail"),
            ("tel:+49301234567", "phone"),
            # As one argument, as it came: no shell ever reads it.
            (f"mailto:a@example.invalid?subject=x;touch {root}/PWNED&body=$(id)", "mail"),
            # No program for these schemes: not fetched, no viewer for what they point at.
            (f"https://{base}/rechnung.pdf", None),
            (f"http://{base}/index.html", None),
            (f"ftp://{base}/rechnung.pdf", None),
        ]
        for address, _ in cases:
            subprocess.run([args.probe, address], env=env, check=True, timeout=20)
        want = [(handler, address) for address, handler in cases if handler]
        deadline = time.time() + 15
        while len(recorded(record)) < len(want) and time.time() < deadline:
            time.sleep(0.1)
        time.sleep(1)  # whatever else was going to start has had its time
        got = recorded(record)
        for address, handler in cases:
            if handler:
                checks.expect(got.count((handler, address)) == 1,
                              f"{address!r}: given to {handler} once, unchanged: {got}")
            else:
                checks.expect(not [g for g in got if g[1] == address],
                              f"{address!r}: nothing started: {got}")
        checks.expect(len(got) == len(want), f"no other start: {got}")
        checks.expect(not fetched.items, f"nothing was fetched: {fetched.items}")
        checks.expect(not os.path.exists(os.path.join(root, "PWNED")),
                      "no shell ran a part of an address")
    finally:
        cleanup()
        server.shutdown()
    return checks.status()


if __name__ == "__main__":
    sys.exit(main())

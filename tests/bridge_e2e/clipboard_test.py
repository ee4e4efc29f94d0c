"""Clipboard reads in the real Linux engine: WebKitGTK does not say which frame asks, so no
script may read the clipboard, neither the app's own document nor a frame of another origin
in it, each after a click of its own; pasting with the keyboard still works. The text is put on
the clipboard by another program (xclip): WebKit lets a document read back what its own
origin wrote, so the page must not write it.

    clipboard_test.py --driver EXE
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Checks, Failure  # noqa: E402
from vltest.servers import Handler, Reports, serve  # noqa: E402
from vltest.xsession import XSession, headless_env, scratch  # noqa: E402

CANDIDATE_PORT = 47831  # the driver's only server candidate: the app's origin
TEXT = "Tisch 7 – Bon 0815 …"

TOP = """<!doctype html><meta charset="utf-8"><title>Clipboard</title>
<style>body{margin:0}
iframe{position:absolute;left:0;top:0;width:400px;height:300px;border:0}
textarea{position:absolute;left:600px;top:0;width:600px;height:300px}</style>
<iframe src="FRAME"></iframe><textarea id="area"></textarea>
<script>
const report = (o) => fetch("REPORT", { method: "POST", body: JSON.stringify(o) });
document.addEventListener("click", async () => {
  try { report({ who: "top", read: await navigator.clipboard.readText() }); }
  catch (e) { report({ who: "top", refused: e.name }); }
});
area.addEventListener("input", () => report({ who: "top", pasted: area.value }));
addEventListener("load", () => report({ who: "top", ready: true }));
</script>"""

FRAME = """<!doctype html><meta charset="utf-8"><body style="margin:0;height:100vh">
<script>
const report = (o) => fetch("REPORT", { method: "POST", body: JSON.stringify(o) });
document.addEventListener("click", async () => {
  try { report({ who: "frame", read: await navigator.clipboard.readText() }); }
  catch (e) { report({ who: "frame", refused: e.name }); }
});
addEventListener("load", () => report({ who: "frame", ready: true }));
</script>"""


def pages_server(port, pages):
    class PagesHandler(Handler):
        def do_GET(self):
            body = pages.get(self.path)
            if body is None:
                self.send_error(404)
                return
            self.answer(200, body, "text/html; charset=utf-8")

    return serve(port, PagesHandler)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    args = ap.parse_args()
    checks = Checks()
    reports = Reports()
    frame_pages = {"/frame.html": FRAME.replace("REPORT", reports.url)}
    other = pages_server(0, frame_pages)
    frame_url = f"http://127.0.0.1:{other.server_address[1]}/frame.html"
    app = pages_server(CANDIDATE_PORT, {"/app.html": TOP.replace("REPORT", reports.url)
                                        .replace("FRAME", frame_url)})
    home, cleanup = scratch("vl-clipboard-")
    try:
        with XSession() as x:
            proc = subprocess.Popen([args.driver, f"http://127.0.0.1:{CANDIDATE_PORT}/app.html"],
                                    env=headless_env(x.env, home), stdout=subprocess.DEVNULL)
            try:
                log = reports.log
                log.wait(lambda r: r == {"who": "top", "ready": True}, 60, "the app's page")
                log.wait(lambda r: r == {"who": "frame", "ready": True}, 30, "the frame")
                window = x.find_window("Vellamoria bridge test")

                def click(x_, y_):
                    x.run(["xdotool", "mousemove", "--window", str(window), str(x_), str(y_),
                           "click", "1"])

                def first(who, key, what):
                    return log.wait(lambda r: r.get("who") == who and key in r, 20, what)[1]

                # Another program's text; xclip stays in the background and serves it until
                # the session ends.
                subprocess.run(["xclip", "-selection", "clipboard", "-t", "UTF8_STRING"],
                               input=TEXT.encode(), env=x.env, check=True, timeout=10)

                # The app's own document, after a click in it.
                click(1000, 500)
                top = log.wait(lambda r: r.get("who") == "top" and ("read" in r or "refused" in r),
                               20, "the app's read")[1]
                checks.expect(top.get("refused") == "NotAllowedError",
                              f"the app's document may not read the clipboard: {top}")

                # A frame of another origin, after a click in the frame.
                click(200, 150)
                frame = log.wait(lambda r: r.get("who") == "frame"
                                 and ("read" in r or "refused" in r), 20, "the frame's read")[1]
                checks.expect(frame.get("refused") == "NotAllowedError",
                              f"the frame may not read the clipboard: {frame}")

                # Keyboard paste into the app's text field still works.
                click(900, 150)
                x.run(["xdotool", "key", "--clearmodifiers", "ctrl+v"])
                pasted = first("top", "pasted", "the pasted text")
                checks.expect(pasted["pasted"] == TEXT,
                              f"ctrl+v pasted the clipboard's text: {pasted}")
                checks.expect(not [r for _, r in log.items if "read" in r],
                              f"no script read the clipboard: {[r for _, r in log.items]}")
            except Failure as e:
                checks.expect(False, str(e))
            finally:
                proc.kill()
                proc.wait()
    finally:
        cleanup()
        app.shutdown()
        other.shutdown()
        reports.close()
    return checks.status()


if __name__ == "__main__":
    sys.exit(main())

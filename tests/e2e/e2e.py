#!/usr/bin/env python3
"""End-to-end tests of the Linux shell and its web view host, each under an X display of its
own. Usage: e2e.py <test> --client <vellamoria-client> --probe <host_probe> --work <folder>"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Failure, answer_list, exit_status, expect, named_cases, run_case  # noqa: E402
from vltest.servers import Handler, SilentServer, serve  # noqa: E402
from vltest.xsession import SPLASH_BACKGROUND as BACKGROUND, SPLASH_TEXT as GOLD  # noqa: E402
from vltest.xsession import ShellProcess, XSession, headless_env, near, print_stderr, scratch  # noqa: E402


# ---------------------------------------------------------------------------------------------
# Loopback pages for the probe.

class Site:
    """A loopback HTTP server on a free port serving fixed pages; records what it is told."""

    def __init__(self, pages):
        self.pages = pages
        self.reports = []
        site = self

        class SiteHandler(Handler):
            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/report":
                    site.reports.append(self.path.split("?", 1)[1] if "?" in self.path else "")
                    body = b"ok"
                elif path in site.pages:
                    body = site.pages[path].replace("{A}", site.origin_a).replace(
                        "{B}", site.origin_b).encode()
                else:
                    self.send_error(404)
                    return
                self.answer(200, body, "text/html; charset=utf-8", store=False)

        # Two ports: two origins for the same pages.
        self.servers = [serve(0, SiteHandler) for _ in range(2)]
        self.origin_a, self.origin_b = (f"http://127.0.0.1:{s.server_address[1]}"
                                        for s in self.servers)

    def close(self):
        for s in self.servers:
            s.shutdown()


NAV_PAGE = """<!doctype html><html><body><p>loaded by navigation</p><script>
  window.__VL_order.push('page');
  __VL_send(JSON.stringify({ page: 'nav', order: window.__VL_order, href: location.href }));
  __VL_send('quit');
</script></body></html>"""

# The top document (origin A) holds a frame of origin B that tries every way it has to make
# a message look like the top document's. It reports its attempts to its own server.
TOP_PAGE = """<!doctype html><html><head><title>Page title</title></head><body><p>top</p>
<iframe src="{B}/frame.html" width="400" height="200"></iframe>
<script>
  const channel = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.vlTransport;
  __VL_send(JSON.stringify({ page: 'top', channelVisible: !!channel,
                             descriptor: Object.getOwnPropertyDescriptor(window, '__VL_send') &&
                               [Object.getOwnPropertyDescriptor(window, '__VL_send').writable,
                                Object.getOwnPropertyDescriptor(window, '__VL_send').enumerable] }));
  try { window.__VL_send = () => {}; } catch (e) {}
  document.addEventListener('__vl-message', (e) => __VL_send('echoed:' + e.detail));
  window.addEventListener('message', (e) => {
    if (e.data !== 'tried') return;
    __VL_send('echo:' + ECHO);
  });
  let echoes = 0;
  document.addEventListener('__vl-message', () => { if (++echoes === 1) setTimeout(() => __VL_send('quit'), 1000); });
</script></body></html>"""

ECHO_TEXT = 'a"b\\\\c\\n</script> \u00fc \u2026'

FRAME_PAGE = """<!doctype html><html><body><p>frame</p><script>
  const tried = [];
  function attempt(name, fn) {
    try { fn(); tried.push(name + ':ran'); } catch (e) { tried.push(name + ':threw'); }
  }
  attempt('own-send', () => window.__VL_send('forged-own-send'));
  attempt('handler', () => window.webkit.messageHandlers.vlTransport.postMessage(
      { uri: '{A}/top.html', text: 'forged-handler' }));
  attempt('top-send', () => top.__VL_send('forged-top-send'));
  attempt('top-event', () => top.document.dispatchEvent(
      new CustomEvent('__vl-send', { detail: 'forged-top-event' })));
  attempt('own-event', () => document.dispatchEvent(
      new CustomEvent('__vl-send', { detail: 'forged-own-event' })));
  fetch('/report?' + encodeURIComponent(tried.join(','))).then(() => {
    setTimeout(() => parent.postMessage('tried', '*'), 200);
  });
</script></body></html>"""


# Texts longer than the transport's part (2**20 UTF-16 units) arrive as the engine converts a
# short one: whole, with a surrogate pair across a boundary intact; cut at a NUL. A long text
# with a lone surrogate, which has no UTF-8 form, is not sent at all (the relay cannot have the
# engine check it part by part); a short one arrives cut there. The short ones alongside show
# the rule.
PART = 1 << 20
LONG_TEXTS = [
    "x" * (PART - 1) + "\U0001F600" + "\u00fc\u2026" * 1000,
    "y" * PART,
    "z" * (3 * PART + 5),
    "a" * (PART + 10) + "\0" + "b" * PART,
    "c" * (PART + 10) + "\ud800" + "d" * PART,
    "ab\0c",
    "e\ud800",
]
LONG_ARRIVE = [LONG_TEXTS[0], LONG_TEXTS[1], LONG_TEXTS[2], "a" * (PART + 10), "ab", "e"]
LONG_PAGE = """<!doctype html><html><body><p>long texts</p><script>
  const part = 1 << 20;
  for (const text of [
    'x'.repeat(part - 1) + '\\u{1F600}' + '\\u00fc\\u2026'.repeat(1000),
    'y'.repeat(part),
    'z'.repeat(3 * part + 5),
    'a'.repeat(part + 10) + '\\0' + 'b'.repeat(part),
    'c'.repeat(part + 10) + '\\ud800' + 'd'.repeat(part),
    'ab\\0c',
    'e\\ud800',
  ]) __VL_send(text);
  __VL_send('quit');
</script></body></html>"""


def run_probe(args, mode, extra, env, timeout=60, on_message=None):
    """Runs the probe to its end; `on_message` sees each message while the probe still runs."""
    home, cleanup = scratch("vl-probe-")
    messages, lines = [], []
    try:
        errors = open(os.path.join(home, "stderr"), "w+")
        proc = subprocess.Popen([args.probe, mode, os.path.join(home, "webdata")] + extra,
                                env=headless_env(env, home), stdout=subprocess.PIPE,
                                stderr=errors, text=True)
        timer = threading.Timer(timeout, proc.kill)
        timer.start()
        for line in proc.stdout:
            lines.append(line)
            if line.startswith("{\"text\""):
                messages.append(json.loads(line))
                if on_message:
                    on_message(messages[-1])
        proc.stdout_text = "".join(lines)
        proc.wait()
        errors.seek(0)
        proc.stderr_text = errors.read()
        errors.close()
        timer.cancel()
    finally:
        cleanup()
    return proc, messages


def test_document_scripts(args):
    site = Site({"/nav.html": NAV_PAGE})
    try:
        with XSession() as x:
            proc, messages = run_probe(args, "pages", [site.origin_a + "/nav.html"], x.env)
    finally:
        site.close()
    expect(proc.returncode == 0, f"probe exit status {proc.returncode}: {proc.stderr_text}")
    pages = {}
    for m in messages:
        if m["text"].startswith("{"):
            pages[json.loads(m["text"])["page"]] = (m, json.loads(m["text"]))
    expect(set(pages) == {"text", "nav"}, f"reports from {sorted(pages)}; messages {messages}")
    wanted = ["first:function:0", "second", "page"]
    # The text page lives under the host's own address, random for each run.
    own = re.fullmatch(r"vellamoria-page://[0-9a-f]{32}/1", pages["text"][0]["uri"])
    expect(own is not None, f"text page reported from {pages['text'][0]['uri']}")
    for name, uri in (("text", pages["text"][0]["uri"]), ("nav", site.origin_a + "/nav.html")):
        message, report = pages[name]
        expect(report["order"] == wanted,
               f"{name} page: scripts ran as {report['order']}, not {wanted}")
        expect(message["uri"] == uri and report["href"] == uri,
               f"{name} page reported from {message['uri']} (href {report['href']}), not {uri}")


def test_transport_sender(args):
    site = Site({"/top.html": TOP_PAGE.replace("ECHO", json.dumps(ECHO_TEXT).replace("</", "<\\/")),
                 "/frame.html": FRAME_PAGE})
    try:
        titles = []
        with XSession() as x:
            def look_at_title(message):
                if message["text"].startswith('{"page":"top"'):
                    titles.append((x.windows_named("^Vellamoria probe$"),
                                   x.windows_named("Page title")))
            proc, messages = run_probe(args, "pages", [site.origin_a + "/top.html"], x.env,
                                       on_message=look_at_title)
        reports = list(site.reports)
    finally:
        site.close()
    expect(proc.returncode == 0, f"probe exit status {proc.returncode}: {proc.stderr_text}")
    texts = [m["text"] for m in messages]
    # The frame did try, and its own world had no channel and no transport of its own.
    expect(len(reports) == 1, f"frame reports: {reports}")
    from urllib.parse import unquote
    tried = unquote(reports[0]).split(",")
    expect("own-send:threw" in tried and "handler:threw" in tried and "top-send:threw" in tried
           and "top-event:threw" in tried, f"frame attempts: {tried}")
    forged = [m for m in messages if "forged" in m["text"]]
    expect(not forged, f"messages from the frame arrived: {forged}")
    top = [json.loads(t) for t in texts if t.startswith("{")]
    top = [t for t in top if t.get("page") == "top"]
    expect(top and top[0]["channelVisible"] is False,
           f"the page's own world sees the host channel: {top}")
    expect(top[0]["descriptor"] == [False, False], f"__VL_send property: {top[0]['descriptor']}")
    for m in messages:
        if m["text"].startswith("{\"page\":\"text\"") or m["text"] == "navigate":
            continue
        expect(m["uri"] == site.origin_a + "/top.html",
               f"message {m['text']!r} reported from {m['uri']}")
    expect(len(titles) == 1 and titles[0][0] and not titles[0][1],
           f"the page's title replaced the window's title: {titles}")
    expect(("echoed:" + ECHO_TEXT) in texts, f"echo of postWebMessage missing: {texts}")
    expect("quit" in texts, f"top page never finished: {texts}")


def test_long_texts(args):
    site = Site({"/long.html": LONG_PAGE})
    try:
        with XSession() as x:
            proc, messages = run_probe(args, "pages", [site.origin_a + "/long.html"], x.env, timeout=120)
    finally:
        site.close()
    expect(proc.returncode == 0, f"probe exit status {proc.returncode}: {proc.stderr_text}")
    got = [m["text"] for m in messages if m["uri"] == site.origin_a + "/long.html"]
    expect(got[-1:] == ["quit"], f"the page did not finish: {[t[:40] for t in got]}")
    got = got[:-1]
    expect(len(got) == len(LONG_ARRIVE), f"{len(got)} texts arrived, not {len(LONG_ARRIVE)}")
    for i, (text, want) in enumerate(zip(got, LONG_ARRIVE)):
        if text != want:
            at = next((k for k, (a, b) in enumerate(zip(text, want)) if a != b), min(len(text), len(want)))
            raise Failure(f"text {i}: {len(text)} characters arrived, {len(want)} expected; "
                          f"first difference at {at}: {text[at:at + 8]!r} for {want[at:at + 8]!r}")


def test_dispatch_queue(args):
    with XSession() as x:
        proc, messages = run_probe(args, "queue", [], x.env)
    expect(proc.returncode == 0, f"probe exit status {proc.returncode}: {proc.stderr_text}")
    results = [json.loads(line)["queue"] for line in proc.stdout_text.splitlines()
               if line.startswith("{\"queue\"")]
    expect(results == [{"total": 2000, "inOrder": True, "offThread": 0}],
           f"dispatch queue: {results} (a function queued after quitMessageLoop must still run)")


# ---------------------------------------------------------------------------------------------
# The shell itself.

# Where the test shell's candidates are (see CMakeLists.txt): connections are taken and never
# answered, so the splash stays while discovery waits out each probe's limit.
SILENT_CANDIDATES = [(f"127.0.0.{i}", 47821) for i in range(1, 13)]


class Shell(ShellProcess):
    """The test shell, its candidates held silent while it runs."""

    def __init__(self, args, x, extra_env=None):
        self.silent = SilentServer(SILENT_CANDIDATES)
        super().__init__([args.client], x.env, {"VELLAMORIA_DEBUG": None, **(extra_env or {})})

    def stop(self):
        super().stop()
        self.silent.close()


def check_splash(image, area):
    gx, gy, gw, gh = area
    background = gold = other = 0
    gold_box = [10**9, 10**9, -1, -1]
    for x, y, p in image.region(gx, gy, gw, gh):
        if p == BACKGROUND:
            background += 1
        elif near(p, GOLD, 12):
            gold += 1
            gold_box = [min(gold_box[0], x), min(gold_box[1], y),
                        max(gold_box[2], x), max(gold_box[3], y)]
        else:
            other += 1  # anti-aliased edges of the letters
    total = gw * gh
    expect(background >= total * 0.99,
           f"background #2b1d16 covers {background / total:.2%} of the window")
    expect(gold >= 200, f"only {gold} pixels of #e9c77b: no text")
    # Every pixel that is not background lies within the text's box (a few pixels of margin).
    x0, y0, x1, y1 = gold_box
    stray = [(x, y) for x, y, p in image.region(gx, gy, gw, gh)
             if p != BACKGROUND and not (x0 - 4 <= x <= x1 + 4 and y0 - 4 <= y <= y1 + 4)]
    expect(not stray, f"{len(stray)} pixels outside the text, e.g. {stray[:3]}")
    text_cx, text_cy = (x0 + x1) / 2, (y0 + y1) / 2
    expect(abs(text_cx - (gx + gw / 2)) <= 8 and abs(text_cy - (gy + gh / 2)) <= 8,
           f"text centred at ({text_cx:.0f},{text_cy:.0f}), window centre "
           f"({gx + gw / 2:.0f},{gy + gh / 2:.0f})")
    # "VELLAMORIA …" at 22px Georgia/serif with letter spacing: about 200 px wide, one line.
    expect(120 <= x1 - x0 <= 320 and 10 <= y1 - y0 <= 30,
           f"text box {x1 - x0}x{y1 - y0} is not one line of 22px text")


def test_splash_maximised_close(args):
    with XSession(1920, 1080) as x:  # room for the restored 1400x900 window
        shell = Shell(args, x)
        try:
            window = x.find_window("Vellamoria")
            deadline = time.time() + 15
            while "MAXIMIZED_HORZ" not in x.prop(window, "_NET_WM_STATE") and \
                    time.time() < deadline:
                time.sleep(0.2)
            image, area = x.wait_for_splash(window, os.path.join(args.work, "splash.png"))
            check_splash(image, area)

            state = x.prop(window, "_NET_WM_STATE")
            expect("_NET_WM_STATE_MAXIMIZED_VERT" in state and
                   "_NET_WM_STATE_MAXIMIZED_HORZ" in state, f"not maximised: {state.strip()}")
            gx, gy, gw, gh = area
            expect(gw == x.width and gh >= x.height - 60,
                   f"maximised client area {gw}x{gh} on a {x.width}x{x.height} screen")

            # The minimum is the outer size 1024x680: GTK's hints are the client part of it.
            hints = x.prop(window, "WM_NORMAL_HINTS")
            left, right, top, bottom = frame_extents(x, window)
            minimum = [line for line in hints.splitlines() if "minimum size" in line]
            expect(minimum, f"no minimum size: {hints}")
            mw, mh = (int(v) for v in minimum[0].split(":")[1].split("by"))
            expect((mw + left + right, mh + top + bottom) == (1024, 680),
                   f"minimum outer size {mw + left + right}x{mh + top + bottom}")

            # The window's icons are the PNGs of shell/resources/icons, every size of them.
            wanted = sorted(tuple(int(v) for v in subprocess.run(
                ["identify", "-format", "%w %h", os.path.join(args.icons, f)],
                capture_output=True, text=True, check=True).stdout.split())
                for f in os.listdir(args.icons) if f.endswith(".png")) \
                if os.path.isdir(args.icons) else []
            # (With no images yet, GTK's own default icon stands in.)
            expect(not wanted or window_icons(x, window) == wanted,
                   f"window icons {window_icons(x, window)}, images {wanted}")

            # Page titles never replace the role's title.
            expect(x.windows_named("^Vellamoria$"), "title changed")

            data = os.path.join(shell.home, "data", "Vellamoria", "Client", "WebView")
            expect(os.path.isdir(data) and os.listdir(data),
                   f"no browser data in {data}")

            # Restored (a double click on openbox's title bar): the client area is 1400x900
            # and the frame's corner stays where the centred 1400x900 window stood.
            x.run(["xdotool", "mousemove", "--sync", str(gx + gw // 2), str(gy - top // 2),
                   "click", "--repeat", "2", "--delay", "80", "1"])
            deadline = time.time() + 10
            while "MAXIMIZED" in x.prop(window, "_NET_WM_STATE") and time.time() < deadline:
                time.sleep(0.2)
            rx, ry, rw, rh = x.geometry(window)
            left, right, top, bottom = frame_extents(x, window)  # restored frames have borders
            expect((rw, rh) == (1400, 900), f"restored client area {rw}x{rh}")
            expect((rx - left, ry - top) == ((x.width - 1400) // 2, (x.height - 900) // 2),
                   f"restored frame at ({rx - left},{ry - top})")
            # Shrinking stops at the outer size 1024x680.
            x.run(["xdotool", "windowsize", str(window), "500", "300"])
            deadline = time.time() + 5
            while True:  # until the window manager has applied the limit
                _, _, sw, sh = x.geometry(window)
                if (sw, sh) != (rw, rh) or time.time() > deadline:
                    break
                time.sleep(0.1)
            expect((sw + left + right, sh + top + bottom) == (1024, 680),
                   f"shrunk to the outer size {sw + left + right}x{sh + top + bottom}")

            # The window manager's close (Alt+F4 in openbox: WM_DELETE_WINDOW).
            x.close_window(window)
            status = exit_status(shell.proc, 15, "the shell did not end after its window was closed")
            expect(status == 0, f"exit status {status} after closing the window")
        finally:
            shell.stop()


def frame_extents(x, window):
    """left, right, top, bottom of the window manager's frame."""
    return tuple(int(v) for v in x.prop(window, "_NET_FRAME_EXTENTS").split("=")[-1].split(","))


def window_icons(x, window):
    """Sizes of the images in _NET_WM_ICON: width, height, then width * height pixels each."""
    out = x.run(["xprop", "-len", "16000000", "-id", str(window), "-notype", "32c",
                 "_NET_WM_ICON"], check=False)
    if "=" not in out:
        return []
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    sizes, i = [], 0
    while i + 1 < len(values):
        sizes.append((values[i], values[i + 1]))
        i += 2 + values[i] * values[i + 1]
    return sorted(sizes)


def right_click_changes(x, window, work, name, wait):
    """Pixels changed beside the pointer within `wait` seconds of a right click."""
    gx, gy, gw, gh = x.geometry(window)
    px, py = gx + gw // 4, gy + gh // 4
    before = x.screenshot(os.path.join(work, f"{name}-before.png"))
    x.run(["xdotool", "mousemove", "--sync", str(px), str(py), "click", "3"])
    deadline = time.time() + wait
    while True:
        time.sleep(0.5)
        after = x.screenshot(os.path.join(work, f"{name}-after.png"))
        changed = sum(1 for (a, b) in zip(before.region(px, py, 200, 200),
                                          after.region(px, py, 200, 200)) if a[2] != b[2])
        if changed or time.time() > deadline:
            return changed


def test_debug_switch(args):
    for debug in (False, True):
        with XSession() as x:
            shell = Shell(args, x, {"VELLAMORIA_DEBUG": "1"} if debug else {"VELLAMORIA_DEBUG": "true"})
            try:
                window = x.find_window("Vellamoria")
                x.wait_for_splash(window, os.path.join(args.work, "debug-splash.png"))
                name = "debug-on" if debug else "debug-off"
                changed = right_click_changes(x, window, args.work, name, wait=15 if debug else 3)
                if debug:
                    expect(changed > 500, f"debug on: a right click showed no menu ({changed})")
                else:
                    expect(changed == 0, f"debug off: a right click changed {changed} pixels")
                # Choose the menu's last entry ("Inspect Element" when the tools are on):
                # the inspector docks in the lower part of the window.
                x.run(["xdotool", "key", "Up", "Return"])
                gx, gy, gw, gh = x.geometry(window)
                deadline = time.time() + (40 if debug else 4)
                while True:
                    time.sleep(0.5)
                    shot = x.screenshot(os.path.join(
                        args.work, f"inspector-{'on' if debug else 'off'}.png"))
                    lower = [p for _, _, p in shot.region(gx, gy + gh - 300, gw, 300)]
                    changed = sum(1 for p in lower if p != BACKGROUND)
                    colours = len(set(lower))
                    # Its own user interface drawn, not only an empty pane.
                    if colours >= 20 or (not debug and time.time() > deadline):
                        break
                    if time.time() > deadline:
                        break
                if debug:
                    expect(changed > gw * 100 and colours >= 20,
                           f"debug on: no inspector docked ({changed} pixels, {colours} colours)")
                else:
                    expect(changed == 0, f"debug off: the window changed ({changed} pixels)")
                expect(shell.proc.poll() is None, "the shell ended")
            finally:
                shell.stop()


def web_process_sandboxed(client_pid):
    """Whether a WebKitWebProcess below the shell runs inside bubblewrap."""
    parents, commands = {}, {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                parents[int(pid)] = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                commands[int(pid)] = f.read().split(b"\0")
        except OSError:
            continue

    def below_shell(pid):
        while pid > 1:
            if pid == client_pid:
                return True
            pid = parents.get(pid, 0)
        return False

    return any(below_shell(pid) and os.path.basename(cmd[0]) == b"bwrap" and
               any(b"WebKitWebProcess" in a for a in cmd)
               for pid, cmd in commands.items() if cmd and cmd[0])


def test_sandbox(args):
    # The shell switches WebKit's sandbox on. Only root in a container cannot start it, so
    # as root the shell runs here as an ordinary user, with nothing switched off.
    home, cleanup = scratch("vl-sandbox-")
    try:
        with XSession() as x:
            env = headless_env(x.env, home)
            env.pop("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", None)
            command = [args.client]
            if os.geteuid() == 0:
                # A copy the other user can reach, wherever the build folder lies.
                command = [shutil.copy(args.client, os.path.join(home, "vellamoria-client"))]
                subprocess.run(["chown", "-R", "65534:65534", home], check=True)
                command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
            silent = SilentServer(SILENT_CANDIDATES)
            stderr_path = os.path.join(args.work, "sandbox-stderr.txt")
            with open(stderr_path, "w") as stderr:
                proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=stderr)
            try:
                window = x.find_window("Vellamoria")
                image, area = x.wait_for_splash(window, os.path.join(args.work, "sandbox.png"))
                check_splash(image, area)
                expect(web_process_sandboxed(proc.pid), "no web process inside bubblewrap")
            except BaseException:
                print_stderr(stderr_path, proc.poll())
                raise
            finally:
                proc.kill()
                proc.wait()
                silent.close()
    finally:
        cleanup()


def test_no_display(args):
    # No display named, and one named that does not exist.
    for display in (None, ":65000"):
        home, cleanup = scratch("vl-nodisplay-")
        try:
            env = headless_env(os.environ, home)
            env.pop("DISPLAY", None)
            if display:
                env["DISPLAY"] = display
            proc = subprocess.run([args.client], env=env, capture_output=True, text=True,
                                  timeout=30)
        finally:
            cleanup()
        lines = proc.stderr.splitlines()
        expect(proc.returncode == 1, f"DISPLAY={display}: exit status {proc.returncode}")
        expect(len(lines) == 1 and "display" in lines[0] and (not display or display in lines[0]),
               f"DISPLAY={display}: stderr {proc.stderr!r}")


TESTS = named_cases(globals(), "test_")


def main():
    answer_list(TESTS)
    parser = argparse.ArgumentParser()
    parser.add_argument("test", choices=sorted(TESTS))
    parser.add_argument("--client", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--icons", default="")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    return run_case(args.test, lambda: TESTS[args.test](args))


if __name__ == "__main__":
    sys.exit(main())

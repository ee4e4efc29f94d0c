"""The connection flow in the real Linux engine: the shell under Xvfb against candidate servers
the test starts on loopback and steers (answer, answer as someone else, hang, be gone), with
the app pages and a watcher script reporting what each document shows.

    connection_test.py TEST --client EXE --driver EXE --work DIR
"""

import argparse
import json
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Failure, answer_list, exit_status, expect, named_cases, run_case, wait_until  # noqa: E402
from vltest.servers import Candidate, Reports, report_page  # noqa: E402
from vltest.xsession import SPLASH_TEXT, ShellProcess, WindowGrabber, XSession, hex_colour, near  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PORTS = (47841, 47842)  # the test builds' candidates, in order
APP_PATH = "/app/?app=client"
BACKGROUND, CARD, BUTTON = hex_colour("2b1d16"), hex_colour("fbf6ec"), hex_colour("8b2a1e")
APP_COLOUR = hex_colour("1f6f3a")


def start_shell(exe, x, extra=(), env=None, sandbox=False):
    """One shell under Xvfb with its own home; stopped (killed if need be) at the end."""
    return ShellProcess([exe, *extra], x.env, env, sandbox, "vl-connection-")


def watcher_file(work, reports):
    with open(os.path.join(HERE, "watcher.js"), encoding="utf-8") as f:
        text = f.read().replace("REPORT_URL", json.dumps(reports.url))
    path = os.path.join(work, "watcher.js")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


# Where the shell shows its own pages: a scheme of its own, a random host, a page number.
OWN_PAGE = re.compile(r"^vellamoria-page://[0-9a-f]{32}/[0-9]+$")


def offline(state):
    return bool(OWN_PAGE.match(state.get("url", ""))) and state.get("n") is not None


# ---------------------------------------------------------------------------------------------
# The offline page as a person sees it.

def offline_on_screen(x, work, name):
    """Checks the colours and layout of the offline page on screen; returns the button's
    centre on the screen."""
    window = x.find_window("Vellamoria")
    # The document reports itself before the engine has painted it, which on a loaded
    # machine can take many seconds.
    deadline = time.time() + 60
    while True:
        try:
            return offline_painted(x, window, work, name)
        except Failure:
            if time.time() > deadline:
                raise
            time.sleep(0.3)


def offline_painted(x, window, work, name):
    gx, gy, gw, gh = x.geometry(window)
    image = x.screenshot(os.path.join(work, name))
    counts = {"background": 0, "card": 0, "button": 0}
    card_box, button_box = [10**9, 10**9, -1, -1], [10**9, 10**9, -1, -1]
    for px, py, p in image.region(gx, gy, gw, gh):
        if p == BACKGROUND:
            counts["background"] += 1
        elif p == CARD:
            counts["card"] += 1
            card_box = [min(card_box[0], px), min(card_box[1], py),
                        max(card_box[2], px), max(card_box[3], py)]
        elif near(p, BUTTON, 2):
            counts["button"] += 1
            button_box = [min(button_box[0], px), min(button_box[1], py),
                          max(button_box[2], px), max(button_box[3], py)]
    total = gw * gh
    expect(counts["background"] > total * 0.6, f"background #2b1d16 covers only "
           f"{counts['background'] / total:.1%} of the window ({name})")
    expect(counts["card"] > 100_000, f"card #fbf6ec: only {counts['card']} pixels ({name})")
    expect(counts["button"] > 2_000, f"button #8b2a1e: only {counts['button']} pixels ({name})")
    # The card's text at most 460 px wide (its widest line fills that) with 42 px of padding
    # at each side, centred both ways; the button inside it.
    cw = card_box[2] - card_box[0] + 1
    expect(cw == 460 + 2 * 42, f"card {cw} px wide ({name})")
    ccx, ccy = (card_box[0] + card_box[2]) / 2, (card_box[1] + card_box[3]) / 2
    expect(abs(ccx - (gx + gw / 2)) <= 4 and abs(ccy - (gy + gh / 2)) <= 4,
           f"card centred at ({ccx:.0f},{ccy:.0f}), window centre "
           f"({gx + gw / 2:.0f},{gy + gh / 2:.0f}) ({name})")
    bx, by = (button_box[0] + button_box[2]) // 2, (button_box[1] + button_box[3]) // 2
    expect(card_box[0] < bx < card_box[2] and card_box[1] < by < card_box[3],
           f"button at ({bx},{by}) outside the card {card_box} ({name})")
    return bx, by


def click(x, at):
    x.run(["xdotool", "mousemove", str(at[0]), str(at[1]), "click", "1"])


# ---------------------------------------------------------------------------------------------
# Tests.

def test_found(args, work):
    """The splash gives way to the app at the first candidate that answers, at exactly the
    app's address; a server that then fails the app's load leaves the browser's own error
    and brings no further attempt."""
    cases = [
        # name, which ports listen, which one is expected to serve the app
        ("first answers", (0,), 0),
        ("first down, second answers", (1,), 1),
        ("first answers as someone else", (0, 1), 1),
    ]
    for name, listening, serving in cases:
        candidates = [Candidate(PORTS[i]).start() if i in listening else None for i in (0, 1)]
        if name.endswith("someone else"):
            candidates[0].mode = "other"
        try:
            with XSession() as x:
                run = start_shell(args.client, x)
                try:
                    load = candidates[serving].log.wait(lambda p: p.startswith("/app/"), 30,
                                                        f"{name}: the app's load")
                    expect(load[1] == APP_PATH, f"{name}: the app was asked for as {load[1]!r}")
                    window = x.find_window("Vellamoria")
                    expect(window, "no window")
                    expect(run.alive(), f"{name}: the shell ended")
                finally:
                    run.stop()
        finally:
            for c in candidates:
                if c:
                    c.stop()

    # The ping answers, the app does not: one ping, and the shell lives on.
    with XSession() as x:
        c = Candidate(PORTS[0], app=lambda n: None).start()
        run = start_shell(args.client, x)
        try:
            c.log.wait(lambda p: p.startswith("/app/"), 30, "the app's load")
            time.sleep(3)
            expect(len(c.pings()) == 1, f"{len(c.pings())} pings after a failed app load")
            expect(run.alive(), "the shell ended after a failed app load")
        finally:
            run.stop()
            c.stop()


def test_early_answer(args, work):
    """The server answers the ping before the splash can have been shown (the ping goes out
    as the process starts): the splash is still shown first, and the app after it."""
    reports = Reports()
    c = Candidate(PORTS[0], app=lambda n: report_page(reports.url, "report({step: 'app'});")).start()
    try:
        with XSession() as x:
            run = start_shell(args.driver, x, [watcher_file(work, reports)])
            try:
                app = reports.log.wait(lambda s: s.get("step") == "app", 60, "the app")
                ping = c.pings()[0]
                splash = reports.log.matching(lambda s: bool(OWN_PAGE.match(s.get("url", ""))))
                expect(splash, f"the splash never showed: {[s for _, s in reports.log.items]}")
                load = c.app_loads()[0]
                print(f"ping answered {splash[0][0] - ping[0]:.2f} s before the splash showed; "
                      f"app asked for {load[0] - splash[0][0]:.2f} s after it")
                expect(ping[0] < splash[0][0], "the ping came after the splash: nothing early to hold")
                expect(splash[0][1]["n"] is None, f"the first page shown was {splash[0][1]}")
                expect(splash[0][0] <= load[0] <= app[0], "the app was asked for before the splash showed")
                expect(len(c.pings()) == 1 and len(c.app_loads()) == 1,
                       f"{len(c.pings())} pings, {len(c.app_loads())} app loads")
                expect(run.alive(), "the shell ended")
            finally:
                run.stop()
    finally:
        c.stop()
        reports.close()


def frame_colours(image):
    """What a frame shows, on a grid every 12 pixels: counts of the splash's background, its
    text (and the text's edges, blends of the two), the test app's colour, and anything else,
    with a few of the others."""
    counts = {"splash": 0, "text": 0, "app": 0, "other": 0}
    others = []
    diff = [t - b for t, b in zip(SPLASH_TEXT, BACKGROUND)]
    for y in range(0, image.height, 12):
        for xx in range(0, image.width, 12):
            p = image.pixel(xx, y)
            if near(p, BACKGROUND, 3):
                counts["splash"] += 1
            elif near(p, APP_COLOUR, 3):
                counts["app"] += 1
            else:
                t = (p[0] - BACKGROUND[0]) / diff[0]
                if 0 <= t <= 1.05 and all(abs(p[i] - (BACKGROUND[i] + t * diff[i])) <= 14 for i in range(3)):
                    counts["text"] += 1
                else:
                    counts["other"] += 1
                    if len(others) < 5:
                        others.append((xx, y, p))
    return counts, others


def test_splash_colour(args, work):
    """From the window's first frame to the app's, every frame shows the splash's colour (its
    text whenever discovery takes long enough for it), never a grey or white frame: frames
    taken straight from the X server as fast as it gives them, with a server that answers at
    once and one that answers after 2 s."""
    app_page = ('<!doctype html><meta charset="utf-8"><title>App</title>'
                '<body style="margin:0;background:#1f6f3a;height:100vh"></body>')
    for delay in (0, 2):
        reports = Reports()
        c = Candidate(PORTS[0], app=lambda n: app_page)
        c.delay = delay
        c.start()
        try:
            with XSession() as x:
                grabber = WindowGrabber(x.display)
                run = start_shell(args.driver, x, [watcher_file(work, reports)])
                try:
                    # The window as soon as it is mapped: no pause between the looks.
                    started = time.time()
                    window = None
                    while not window and time.time() - started < 60:
                        found = x.windows_named("^Vellamoria$")
                        window = int(found[0]) if found else None
                    expect(window, "no window")
                    frames, started, app_frames = [], time.time(), 0
                    while time.time() - started < 90 and app_frames < 5:
                        image = grabber.grab(window)
                        if image is None:
                            continue
                        counts, others = frame_colours(image)
                        frames.append((time.time() - started, counts, others, image))
                        if counts["app"] > 0.95 * sum(counts.values()):
                            app_frames += 1
                    expect(app_frames, f"{delay} s: the app never showed in {len(frames)} frames")
                    gaps = [b[0] - a[0] for a, b in zip(frames, frames[1:])]
                    first_app = next(i for i, f in enumerate(frames) if f[1]["app"])
                    # The text is small beside the grid (a dozen points fall on its strokes in a
                    # wide window): a few points of its colour are the text.
                    text_frames = sum(1 for f in frames[:first_app] if f[1]["text"] >= 3)
                    print(f"{delay} s: {len(frames)} frames, {first_app} before the app's first, "
                          f"{text_frames} of them with the splash's text; interval median "
                          f"{sorted(gaps)[len(gaps) // 2] * 1000:.0f} ms, at most {max(gaps) * 1000:.0f} ms")
                    for i, (t, counts, others, image) in enumerate(frames):
                        if counts["other"]:
                            path = os.path.join(work, f"frame-{delay}s-{i}.ppm")
                            with open(path, "wb") as f:
                                f.write(b"P6 %d %d 255\n" % (image.width, image.height) + image.data)
                            raise Failure(f"{delay} s: frame {i} at {t:.2f} s is neither the splash "
                                          f"nor the app: {counts}, e.g. {others} ({path})")
                    expect(first_app > 0, f"{delay} s: the app's colour was in the window's first frame")
                    # The text needs the splash loaded and a frame or two; on a loaded machine
                    # the browser may start so slowly that the answer is in before that. When
                    # the splash had a whole second, its text must have been seen.
                    splash = reports.log.matching(lambda s: bool(OWN_PAGE.match(s.get("url", ""))))
                    shown_for = c.pings()[0][0] + delay - splash[0][0] if splash else 0
                    print(f"{delay} s: the splash was loaded {shown_for:.2f} s before the answer")
                    if shown_for > 1:
                        expect(text_frames, f"{delay} s: the splash's text never showed in "
                                            f"{first_app} frames before the app")
                finally:
                    run.stop()
                    grabber.close()
        finally:
            c.stop()
            reports.close()


def test_offline_countdown(args, work):
    """No server: the offline page after both probes failed, as a person sees it; the counter
    from 20 down to 0, then an attempt; during a long attempt the counter goes on below 20;
    the page shown anew starts at 20."""
    reports = Reports()
    other = Candidate(PORTS[0], mode="other").start()  # answers, but is not Vellamoria
    try:
        with XSession() as x:
            run = start_shell(args.driver, x, [watcher_file(work, reports)])
            try:
                _, first = reports.log.wait(offline, 30, "the offline page")
                expect(len(other.pings()) == 1, f"{len(other.pings())} pings before the page")
                expect(first["n"] == "20" and first["label"] == "Erneut verbinden" and
                       first["disabled"] is False and first["title"] == "Vellamoria",
                       f"a fresh offline page shows {first}")
                # The attempt at 0 hangs on the first candidate, so the page stays a while.
                other.mode = "hang"
                doc = first["doc"]
                _, zero = reports.log.wait(lambda s: s.get("doc") == doc and s.get("n") == "0",
                                           30, "the counter at 0")
                other.log.wait_nth(lambda p: p == "/api/ping", 2, 5, "the attempt at 0")
                reports.log.wait(lambda s: s.get("doc") == doc and s.get("n") == "17" and
                                 s["seq"] > zero["seq"], 10,
                                 "the counter going on during the attempt")
                other.released.set()
                other.mode = "other"
                _, fresh = reports.log.wait(lambda s: offline(s) and s["doc"] != doc, 30,
                                            "the page shown anew")
                expect(fresh["n"] == "20", f"the page shown anew starts at {fresh['n']}")
                offline_on_screen(x, work, "offline.png")
                seen = [s["n"] for _, s in sorted(reports.log.matching(
                    lambda s: s.get("doc") == doc and s.get("n") is not None),
                    key=lambda e: e[1]["seq"])]
                want = [str(i) for i in range(20, -1, -1)] + ["19", "18", "17"]
                expect(seen[:len(want)] == want, f"the counter showed {seen}")
                expect(run.alive(), "the shell ended")
            finally:
                run.stop()
    finally:
        other.stop()
        reports.close()


def test_button_and_comeback(args, work):
    """The button disables itself at once and reads "Verbinde …"; a failed attempt shows the
    page anew, enabled; once the server is back, the next click loads the app."""
    reports = Reports()
    c = Candidate(PORTS[0], mode="other").start()
    c.delay = 1.5  # the attempt takes long enough to see the button while it runs
    try:
        with XSession() as x:
            run = start_shell(args.driver, x, [watcher_file(work, reports)])
            try:
                reports.log.wait(offline, 30, "the offline page")
                button = offline_on_screen(x, work, "before-click.png")
                # The countdown may have shown the page anew meanwhile; the click counts from
                # here.
                pings = len(c.pings())
                click(x, button)
                _, busy = reports.log.wait(lambda s: s.get("disabled") is True, 10,
                                           "the button disabled")
                expect(busy["label"] == "Verbinde …", f"the busy button reads {busy['label']!r}")
                before = {s.get("doc") for _, s in reports.log.matching(lambda s: True)}
                c.log.wait_nth(lambda p: p == "/api/ping", pings + 1, 10, "the button's attempt")
                _, again = reports.log.wait(lambda s: offline(s) and s["doc"] not in before,
                                            15, "the page shown anew")
                expect(again["disabled"] is False and again["label"] == "Erneut verbinden" and
                       again["n"] == "20", f"the page shown anew shows {again}")

                c.mode, c.delay = "up", 0
                click(x, offline_on_screen(x, work, "again.png"))
                load = c.log.wait(lambda p: p.startswith("/app/"), 15, "the app's load")
                expect(load[1] == APP_PATH, f"the app was asked for as {load[1]!r}")
                reports.log.wait(lambda s: s.get("url") == f"http://127.0.0.1:{PORTS[0]}{APP_PATH}",
                                 15, "the app in the window")
            finally:
                run.stop()
    finally:
        c.stop()
        reports.close()


def test_overlapping_attempts(args, work):
    """Two attempts from the app: the one that finishes first finds the server and the app
    loads again; the one that finishes last finds none and the offline page replaces it."""
    reports = Reports()
    c = Candidate(PORTS[0])
    c.app = lambda n: report_page(reports.url, "vlRetry(); vlRetry();" if n == 1 else "")
    c.start()
    # Start-up, then the two attempts in the order they ask: the first answered at once,
    # the second only after two seconds, and then not as a server.
    c.plan = ["up", "up", "fail-later"]
    try:
        with XSession() as x:
            run = start_shell(args.driver, x, [watcher_file(work, reports)])
            try:
                c.log.wait_nth(lambda p: p == "/api/ping", 3, 30, "both attempts' pings")
                second = c.log.wait_nth(lambda p: p.startswith("/app/"), 2, 15, "the app loaded again")
                shown = reports.log.wait(offline, 15, "the offline page after the app")
                expect(shown[0] > second[0], "the offline page came before the app's reload")
                time.sleep(1)
                last = reports.log.items[-1][1]
                expect(offline(last), f"the window ended on {last}")
            finally:
                run.stop()
    finally:
        c.stop()
        reports.close()


def test_retry_from_app(args, work):
    """vlRetry from the app: with an argument it is refused and no attempt starts; without,
    it resolves with null at once and the app loads again from the start. A burst of 200
    resolves every promise with null, a bridge call still answers, and the app stays."""
    reports = Reports()
    c = Candidate(PORTS[0])
    first = """
(async () => {
  let refused;
  try { await vlRetry(1); refused = "resolved"; } catch (e) { refused = e; }
  await new Promise(r => setTimeout(r, 1500));
  await report({step: "refused", refused});
  const value = await vlRetry();
  report({step: "retried", value});
})();"""
    burst = """
(async () => {
  const values = await Promise.all(Array.from({length: 200}, () => vlRetry()));
  const t0 = performance.now();
  const open = await vlOpenUrl("ftp:x");
  report({step: "burst", nulls: values.filter(v => v === null).length, open,
          ms: performance.now() - t0});
})();"""
    c.app = lambda n: report_page(reports.url, {1: first, 2: burst}.get(n, ""))
    c.start()
    try:
        with XSession() as x:
            run = start_shell(args.client, x)
            try:
                # Pings answer late once the app is there: otherwise an attempt can load the
                # app again before the page has told what its vlRetry() resolved with (the
                # retried report), and the burst's 200 promises before they are settled.
                c.log.wait_nth(lambda p: p.startswith("/app/"), 1, 30, "the app")
                c.delay = 2.0
                t, refused = reports.log.wait(lambda s: s.get("step") == "refused", 30,
                                              "the refused call")
                expect(refused["refused"] == "function arguments mismatch",
                       f"vlRetry(1) gave {refused['refused']!r}")
                # The page calls vlRetry() as soon as this report is through: only the pings
                # before it count.
                pings = [p for p in c.pings() if p[0] < t]
                expect(len(pings) == 1, f"vlRetry(1) started an attempt ({len(pings)} pings)")
                _, retried = reports.log.wait(lambda s: s.get("step") == "retried", 10,
                                              "vlRetry()")
                expect(retried["value"] is None, f"vlRetry() resolved with {retried['value']!r}")
                load = c.log.wait_nth(lambda p: p.startswith("/app/"), 2, 15, "the app loaded again")
                expect(load[1] == APP_PATH, f"the app was asked for again as {load[1]!r}")

                _, b = reports.log.wait(lambda s: s.get("step") == "burst", 30, "the burst")
                expect(b["nulls"] == 200, f"{b['nulls']} of 200 vlRetry() resolved with null")
                expect(b["open"] is False, f"a bridge call after the burst gave {b['open']!r}")
                print(f"a bridge call right after 200 vlRetry(): {b['ms']:.0f} ms")
                c.log.wait_nth(lambda p: p == "/api/ping", 202, 30, "the burst's 200 pings")
                wait_until("the burst to load the app", lambda: len(c.app_loads()) >= 3, 30, 0.2)
                time.sleep(2)
                expect(run.alive(), "the shell ended during the burst")
                expect(c.app_loads()[-1][0] > c.pings()[-1][0],
                       "the app was not loaded after the last attempt's ping")
            finally:
                run.stop()
    finally:
        c.stop()
        reports.close()


def threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def test_retry_burst_hanging(args, work):
    """200 overlapping vlRetry() from the app while the first candidate hangs and the second
    is gone: the shell stays responsive (bridge calls made while the attempts hang answer
    within a second), the attempts' threads end when the attempts do, and their outcome, the
    last one included, is the offline page."""
    reports = Reports()
    c = Candidate(PORTS[0], mode="hang")
    c.plan = ["up"]  # start-up finds the app; every attempt after that hangs
    burst = """
(async () => {
  await report({step: "loaded"});
  await new Promise(r => setTimeout(r, 1000));
  const retries = Array.from({length: 200}, () => vlRetry());
  const t0 = performance.now();
  const open = await vlOpenUrl("ftp:x");
  const first = performance.now() - t0;
  const values = await Promise.all(retries);
  let worst = 0;
  for (let i = 0; i < 15; i++) {
    await new Promise(r => setTimeout(r, 200));
    const t = performance.now();
    await vlOpenUrl("ftp:x");
    worst = Math.max(worst, performance.now() - t);
  }
  report({step: "burst", nulls: values.filter(v => v === null).length, open, first, worst});
})();"""
    c.app = lambda n: report_page(reports.url, burst if n == 1 else "")
    c.start()
    try:
        with XSession() as x:
            run = start_shell(args.driver, x, [watcher_file(work, reports)])
            try:
                reports.log.wait(lambda s: s.get("step") == "loaded", 30, "the app")
                base = threads(run.proc.pid)
                peak = base
                deadline = time.time() + 30
                while time.time() < deadline and len(c.pings()) < 201:
                    peak = max(peak, threads(run.proc.pid))
                    time.sleep(0.05)
                expect(len(c.pings()) == 201, f"{len(c.pings()) - 1} of 200 attempts asked")
                _, b = reports.log.wait(lambda s: s.get("step") == "burst", 30, "the burst")
                expect(b["nulls"] == 200, f"{b['nulls']} of 200 vlRetry() resolved with null")
                expect(b["open"] is False, f"a bridge call during the burst gave {b['open']!r}")
                # The first call after the burst waits for the 200 calls before it and shares
                # two cores with 200 threads starting: a figure, not a limit.
                expect(b["worst"] < 1000,
                       f"bridge calls answered in {b['worst']:.0f} ms at worst while the attempts hung")
                shown = reports.log.wait(offline, 30, "the offline page")
                # The attempts give up at their time limit; their threads with them.
                deadline = time.time() + 20
                while time.time() < deadline:
                    peak = max(peak, threads(run.proc.pid))
                    if threads(run.proc.pid) <= base + 2:
                        break
                    time.sleep(0.2)
                end = threads(run.proc.pid)
                print(f"threads: {base} before the burst, {peak} at most, {end} after; "
                      f"bridge call {b['first']:.0f} ms at once, {b['worst']:.0f} ms at worst; "
                      f"offline page {shown[0] - c.pings()[-1][0]:.1f} s after the last ping")
                expect(peak >= base + 100, f"the attempts ran side by side ({peak} threads at most)")
                expect(end <= base + 2, f"{end} threads remain of {base} before the burst")
                time.sleep(2)
                last = reports.log.items[-1][1]
                expect(offline(last), f"the window ended on {last}")
                expect(len(c.app_loads()) == 1, f"the app was loaded again ({len(c.app_loads())})")
                expect(run.alive(), "the shell ended")
            finally:
                run.stop()
    finally:
        c.stop()
        reports.close()


def test_big_save_then_close(args, work):
    """A 100 MB vlSaveFile (--save-mb; less in the sanitizer build, whose unoptimised reading
    of the text alone would take minutes) arrives byte-exact (the page's SHA-256 of what it
    sent against the file's), with the shell's peak memory reported; a second one is under
    way when the window is closed, and the process still ends with status 0."""
    mb = args.save_mb
    import hashlib
    reports = Reports()
    c = Candidate(PORTS[0])
    script = """
const SIZE = SIZE_MB * 1024 * 1024;
function content() {
  const bytes = new Uint8Array(SIZE);
  let x = 12345;
  for (let i = 0; i < SIZE; i++) { x = (Math.imul(x, 1103515245) + 12345) >>> 0; bytes[i] = x >>> 16; }
  const parts = [];
  for (let i = 0; i < SIZE; i += 24576)
    parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + 24576))));
  return [bytes, parts.join("")];
}
(async () => {
  const [bytes, text] = content();
  const digest = Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)),
                            b => b.toString(16).padStart(2, "0")).join("");
  const t0 = performance.now();
  let saved;
  try { saved = await vlSaveFile("big.bin", text); } catch (e) { saved = {error: String(e)}; }
  await report({step: "saved", saved, digest, ms: performance.now() - t0});
  await report({step: "saving"});
  vlSaveFile("big2.bin", text);
})();"""
    script = script.replace("SIZE_MB", str(mb))
    c.app = lambda n: report_page(reports.url, script if n == 1 else "")
    c.start()
    try:
        with XSession() as x:
            run = start_shell(args.client, x)
            try:
                window = x.find_window("Vellamoria")
                _, r = reports.log.wait(lambda s: s.get("step") == "saved", 120, "the first save")
                saved = r["saved"]
                expect(saved.get("ok") is True, f"the save gave {saved}")
                h = hashlib.sha256()
                size = 0
                with open(saved["path"], "rb") as f:
                    for block in iter(lambda: f.read(1 << 20), b""):
                        h.update(block)
                        size += len(block)
                expect(size == mb << 20 and h.hexdigest() == r["digest"],
                       f"the file holds {size} bytes, SHA-256 {h.hexdigest()} (sent {r['digest']})")
                with open(f"/proc/{run.proc.pid}/status") as f:
                    peak = [l.split()[1] for l in f if l.startswith("VmHWM:")][0]
                print(f"{mb} MB vlSaveFile: byte-exact, {r['ms']:.0f} ms in the page, "
                      f"shell peak resident memory {int(peak) // 1024} MiB")
                reports.log.wait(lambda s: s.get("step") == "saving", 30, "the second save")
                x.close_window(window)
                status = exit_status(run.proc, 30, "the shell did not end after the close")
                expect(status == 0, f"exit status {status} after a close during a save")
            finally:
                run.stop()
    finally:
        c.stop()
        reports.close()


def test_close_while_hanging(args, work):
    """The window closed while an attempt hangs: the process ends at once with status 0."""
    c = Candidate(PORTS[0], mode="hang").start()
    try:
        with XSession() as x:
            run = start_shell(args.client, x)
            try:
                window = x.find_window("Vellamoria")
                c.log.wait(lambda p: p == "/api/ping", 30, "the ping")
                closed = time.time()
                x.close_window(window)
                status = exit_status(run.proc, 3, "the shell waited for the hanging attempt")
                print(f"exit {status} {time.time() - closed:.2f} s after the close")
                expect(status == 0, f"exit status {status}")
            finally:
                run.stop()
    finally:
        c.stop()


def sandboxed(pid):
    """Whether every web process below the shell runs inside bubblewrap."""
    found = web_processes(pid)
    for p in found:
        with open(f"/proc/{p}/stat") as f:
            parent = int(f.read().rsplit(")", 1)[1].split()[1])
        with open(f"/proc/{parent}/cmdline", "rb") as f:
            if os.path.basename(f.read().split(b"\0")[0]) != b"bwrap":
                return False
    return bool(found)


def test_close_timing(args, work):
    """With the app loaded and the web process sandbox on, the process ends at once (goal:
    100 ms, printed) when the window closes (Alt+F4 through the window manager) and when the
    page calls vlExit, with exit status 0."""
    reports = Reports()
    page = """report({step: "loaded"});
document.addEventListener("click", () => { report({step: "exit"}); vlExit(); });"""
    c = Candidate(PORTS[0], app=lambda n: report_page(reports.url, page)).start()
    slow = []
    try:
        for how in ("Alt+F4", "vlExit"):
            with XSession() as x:
                run = start_shell(args.client, x, sandbox=True)
                try:
                    reports.log.wait_nth(lambda s: s.get("step") == "loaded",
                                         1 if how == "Alt+F4" else 2, 60, f"{how}: the app")
                    expect(sandboxed(run.proc.pid), f"{how}: the web process is not inside bubblewrap")
                    window = x.find_window("Vellamoria")
                    time.sleep(1)  # settled: painted, nothing loading
                    status, took = x.end_shell(window, how, run.proc, 10, f"{how}: the shell did not end")
                    print(f"{how}: exit status {status} {took:.0f} ms after the "
                          f"{'key' if how == 'Alt+F4' else 'click'}")
                    expect(status == 0, f"{how}: exit status {status}")
                    # The goal is 100 ms; on a loaded machine the window manager and the kernel
                    # alone take longer, so the figure is reported, and only a shell that
                    # waits for something (a page, an attempt: seconds) fails.
                    if took > 100:
                        slow.append(f"{how}: {took:.0f} ms")
                    expect(took < 5000, f"{how}: the process ended {took:.0f} ms after it")
                finally:
                    run.stop()
        if slow:
            print("over the 100 ms goal (machine load?): " + "; ".join(slow))
    finally:
        c.stop()
        reports.close()


def test_offline_back_from_history(args, work):
    """The offline page brought back from history (the app going back) is still the shell's
    own and works: the attempt whose navigation left it is over, so its button, disabled by
    the click that started that attempt, is enabled again, and a click starts an attempt that
    finds the server and loads the app again."""
    reports = Reports()
    c = Candidate(PORTS[0], mode="other")
    c.app = lambda n: report_page(reports.url, "setTimeout(() => history.back(), 1000);" if n == 1 else "")
    c.start()
    try:
        with XSession() as x:
            run = start_shell(args.driver, x, [watcher_file(work, reports)])
            try:
                _, first = reports.log.wait(offline, 30, "the offline page")
                c.mode = "up"
                click(x, offline_on_screen(x, work, "offline.png"))
                loaded = c.log.wait(lambda p: p.startswith("/app/"), 15, "the app's load")
                # The app starts no attempt: every ping from here on comes from the page that
                # came back.
                pings = len(c.pings())
                back = wait_until(
                    "the offline page back from history, its button enabled",
                    lambda: [s for t, s in reports.log.matching(offline)
                             if t > loaded[0] + 0.5 and s["disabled"] is False], 20, 0.2)[0]
                expect(back["doc"] == first["doc"] and back["label"] == "Erneut verbinden",
                       f"not the page left, as it was left but for its button: {back}")
                # The countdown goes on where it was (above 15: it was left a moment after it
                # started), which leaves the click time to land first.
                click(x, offline_on_screen(x, work, "back.png"))
                # Its click handler ran: the label only the button sets, on the page that came
                # back (the countdown, going on where it was, never sets it).
                reports.log.wait(lambda s: s.get("doc") == back["doc"] and s["seq"] > back["seq"]
                                 and s["label"] == "Verbinde …" and s["disabled"] is True, 15,
                                 "the click on the page back from history")
                c.log.wait_nth(lambda p: p == "/api/ping", pings + 1, 15,
                               "the attempt from the page back from history")
                c.log.wait_nth(lambda p: p.startswith("/app/"), 2, 15, "the app loaded again")
            finally:
                run.stop()
    finally:
        c.stop()
        reports.close()


def web_processes(pid):
    """The WebKitWebProcess processes below the shell."""
    parents, found = {}, []
    for p in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{p}/stat") as f:
                parents[int(p)] = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{p}/cmdline", "rb") as f:
                if b"WebKitWebProcess" in f.read().split(b"\0")[0]:
                    found.append(int(p))
        except OSError:
            continue

    def below(p):
        while p > 1:
            if p == pid:
                return True
            p = parents.get(p, 0)
        return False
    return [p for p in found if below(p)]


def test_web_process_killed(args, work):
    """The web process of the app killed: the splash, a new attempt, the app again; twice."""
    web_process_killed(args, work, through_driver=False)


def test_web_process_killed_in_driver(args, work):
    """The same through the driver, which starts the shell as the shipped executable does: its
    watcher sees the splash come back after each kill, before the new attempt's app, although
    the server answers the new attempt's ping at once."""
    web_process_killed(args, work, through_driver=True)


def is_splash(state):
    return bool(OWN_PAGE.match(state.get("url", ""))) and state.get("n") is None


def web_process_killed(args, work, through_driver):
    reports = Reports() if through_driver else None
    c = Candidate(PORTS[0]).start()
    try:
        with XSession() as x:
            if through_driver:
                run = start_shell(args.driver, x, [watcher_file(work, reports)])
            else:
                run = start_shell(args.client, x)
            try:
                for n in (1, 2):
                    c.log.wait_nth(lambda p: p.startswith("/app/"), n, 30, f"app load {n}")
                    time.sleep(1)
                    victims = web_processes(run.proc.pid)
                    expect(victims, "no web process below the shell")
                    for v in victims:
                        os.kill(v, signal.SIGKILL)
                    killed_at = time.time()
                    c.log.wait_nth(lambda p: p == "/api/ping", n + 1, 30, f"the attempt after kill {n}")
                    c.log.wait_nth(lambda p: p.startswith("/app/"), n + 1, 30, f"the app back after kill {n}")
                    if reports:
                        # One splash at start-up and one after each kill, each a document
                        # of its own.
                        shown, _ = reports.log.wait_nth(is_splash, n + 1, 30, f"the splash after kill {n}")
                        expect(shown > killed_at, f"no splash after kill {n}")
                    expect(run.alive(), "the shell ended")
                window_count = len(x.windows_named("^Vellamoria$"))
                expect(window_count == 1, f"{window_count} windows")
            finally:
                run.stop()
    finally:
        c.stop()
        if reports:
            reports.close()


def stderr_of(run):
    with open(run.stderr_path, encoding="utf-8", errors="replace") as f:
        return f.read()


# A click into the app keeps its main thread busy for the time the address's fragment says;
# what the page had in memory is reported before and after.
BLOCKING_PAGE = """
document.body.style.margin = "0";
document.body.innerHTML = '<button id="b" style="position:fixed;inset:0;width:100%;height:100%">block</button>';
const mark = String(Math.random());
document.getElementById("b").onclick = () => {
  const until = Date.now() + Number(BLOCK_MS);
  while (Date.now() < until) {}
  report({step: "survived", mark});
};
report({step: "ready", mark});
"""


def blocked_page(args, work, block_ms):
    """Loads the blocking app, clicks, and keeps pressing a key while the page is busy (WebKit
    looks at the page's answers to input). Returns (reports, candidate, run's stderr)."""
    reports = Reports()
    script = BLOCKING_PAGE.replace("BLOCK_MS", str(block_ms))
    c = Candidate(PORTS[0], app=lambda n: report_page(reports.url, script)).start()
    try:
        with XSession() as x:
            run = start_shell(args.client, x)
            try:
                _, ready = reports.log.wait(lambda r: r.get("step") == "ready", 30, "the app page")
                window = x.find_window("Vellamoria")
                time.sleep(1)  # painted
                gx, gy, gw, gh = x.geometry(window)
                click(x, (gx + gw // 2, gy + gh // 2))
                deadline = time.time() + block_ms / 1000 + 15
                while time.time() < deadline:
                    x.run(["xdotool", "key", "--window", str(window), "shift"], check=False)
                    if reports.log.matching(lambda r: r.get("step") == "survived") or len(c.app_loads()) > 1:
                        break
                    time.sleep(0.5)
                time.sleep(2)  # whatever follows comes now
                expect(run.alive(), "the shell ended")
                return reports, c, ready, stderr_of(run)
            finally:
                run.stop()
    finally:
        c.stop()
        reports.close()


def test_page_blocked_shortly(args, work):
    """A page that keeps its main thread busy for less than the limit (the test build's 8 s,
    as 30 s against 60): left alone; it carries on with what it had in memory."""
    reports, c, ready, err = blocked_page(args, work, 4000)
    survived = [r for _, r in reports.log.matching(lambda r: r.get("step") == "survived")]
    expect([r["mark"] for r in survived] == [ready["mark"]], f"the page did not carry on: {survived}")
    expect(len(c.app_loads()) == 1 and len(c.pings()) == 1, f"the page was recovered: {c.app_loads()}")
    expect("The page has not answered" not in err, f"stderr: {err}")


def test_page_blocked_too_long(args, work):
    """A page that keeps its main thread busy for longer than the limit (20 s against 8, as
    65 against 60): its process is ended and the usual recovery brings the app back."""
    reports, c, ready, err = blocked_page(args, work, 20000)
    expect(len(c.app_loads()) == 2 and len(c.pings()) == 2, f"no recovery: {c.app_loads()} {c.pings()}")
    expect("The page has not answered for 8 s" in err, f"stderr: {err}")
    fresh = [r for _, r in reports.log.matching(lambda r: r.get("step") == "ready") if r["mark"] != ready["mark"]]
    expect(fresh, "the app did not come back")


def test_web_process_killed_at_every_load(args, work):
    """A page process that ends at every load: three recoveries, then the offline page
    instead of an attempt (within the test build's 60-second window)."""
    c = Candidate(PORTS[0]).start()
    try:
        with XSession() as x:
            run = start_shell(args.client, x)
            try:
                for n in (1, 2, 3, 4):
                    c.log.wait_nth(lambda p: p.startswith("/app/"), n, 30, f"app load {n}")
                    time.sleep(1)
                    victims = web_processes(run.proc.pid)
                    expect(victims, "no web process below the shell")
                    for v in victims:
                        os.kill(v, signal.SIGKILL)
                    killed_at = time.time()
                    if n < 4:
                        c.log.wait_nth(lambda p: p == "/api/ping", n + 1, 30, f"the attempt after kill {n}")
                offline_on_screen(x, work, "offline-after-kills.png")
                # No attempt of the recovery's own: only the offline page's countdown (20 s)
                # asks again.
                later = [t - killed_at for t, _ in c.pings()[4:]]
                expect(len(c.pings()) >= 4 and all(t > 15 for t in later),
                       f"an attempt right after the fourth end: {later}")
                err = stderr_of(run)
                expect("The page was lost 4 times within 60 s: the offline page" in err, f"stderr: {err}")
                expect(run.alive(), "the shell ended")
            finally:
                run.stop()
    finally:
        c.stop()


def test_popups(args, work):
    """window.open and a target=_blank link, each clicked as a person would: no second
    window; the address goes through the link rules (the recorder shows what would have been
    opened) and window.open returns nothing the page could script."""
    popups(args, work, through_driver=False)


def test_popups_in_driver(args, work):
    """The same through the driver, which starts the shell as the shipped executable does."""
    popups(args, work, through_driver=True)


def popups(args, work, through_driver):
    reports = Reports()
    script = """
document.body.style.margin = "0";
document.body.innerHTML =
  '<a id="link" href="https://example.org/blank?x=1" target="_blank" ' +
  'style="position:fixed;left:0;top:0;width:50%;height:100%;background:#123456">link</a>' +
  '<button id="open" style="position:fixed;right:0;top:0;width:50%;height:100%">open</button>';
document.getElementById("open").onclick = () => {
  const good = window.open("https://example.org/opened");
  const file = window.open("file:///etc/hostname");
  report({step: "opened", good: good === null, file: file === null});
};
report({step: "ready"});
"""
    c = Candidate(PORTS[0], app=lambda n: report_page(reports.url, script)).start()
    record = os.path.join(work, "opened.jsonl")
    if os.path.exists(record):
        os.remove(record)
    try:
        with XSession() as x:
            if through_driver:  # its watcher reports too, but never a step
                run = start_shell(args.driver, x, [watcher_file(work, reports)],
                                  env={"VELLAMORIA_OPEN_RECORD": record})
            else:
                run = start_shell(args.client, x, env={"VELLAMORIA_OPEN_RECORD": record})
            try:
                reports.log.wait(lambda s: s.get("step") == "ready", 30, "the app page")
                window = x.find_window("Vellamoria")
                time.sleep(1)  # painted
                gx, gy, gw, gh = x.geometry(window)
                click(x, (gx + gw * 3 // 4, gy + gh // 2))
                _, opened = reports.log.wait(lambda s: s.get("step") == "opened", 15, "window.open")
                expect(opened["good"] and opened["file"], f"window.open gave the page a window: {opened}")
                click(x, (gx + gw // 4, gy + gh // 2))
                deadline = time.time() + 15
                seen = []
                while time.time() < deadline:
                    if os.path.exists(record):
                        seen = [json.loads(line) for line in open(record, encoding="utf-8")]
                    if len(seen) >= 2:
                        break
                    time.sleep(0.2)
                time.sleep(1)  # anything more would come now
                seen = [json.loads(line) for line in open(record, encoding="utf-8")] if os.path.exists(record) else []
                expect(seen == ["https://example.org/opened", "https://example.org/blank?x=1"],
                       f"handed to the desktop: {seen}")
                # The window manager's list of top-level windows: the shell's one, no popup.
                managed = x.run(["xprop", "-root", "_NET_CLIENT_LIST"], check=False)
                windows = managed.split("#", 1)[1].split(",") if "#" in managed else []
                expect(len(windows) == 1, f"{len(windows)} top-level windows: {managed.strip()}")
                # The app is still the top document: nothing navigated the window.
                expect(len(c.app_loads()) == 1 and run.alive(), "the window left the app")
            finally:
                run.stop()
    finally:
        c.stop()
        reports.close()


TESTS = named_cases(globals(), "test_")


def main():
    answer_list(TESTS)
    ap = argparse.ArgumentParser()
    ap.add_argument("test", choices=TESTS)
    ap.add_argument("--client", required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--save-mb", type=int, default=100)
    args = ap.parse_args()
    work = os.path.join(args.work, args.test)
    os.makedirs(work, exist_ok=True)
    return run_case(args.test, lambda: TESTS[args.test](args, work))


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The Windows host under Wine, driven through the stand-in WebView2 runtime.

Each case lays out its own folders (the test shell, the stand-in where the case wants it),
starts its own Xvfb, runs the programs through tools/wine-run and checks the calls the
stand-in recorded, the exit status, the diagnostic lines and the failure dialog.
Usage: host_test.py --shell EXE ... <case>
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.calls import call_message  # noqa: E402
from vltest.checks import Failure, answer_list, expect, named_cases, run_case  # noqa: E402
from vltest.servers import Handler, serve  # noqa: E402
from vltest.wine import Harness, check_clean_exit, diagnostics, win_path  # noqa: E402

TRANSPORT_PREFIX = "Object.defineProperty(window, \"__VL_send\""
RUNTIME_PRODUCT = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
DIALOG_TEXT = ("WebView2 konnte nicht gestartet werden.\n"
               "Bitte die Microsoft Edge WebView2 Runtime installieren:\n"
               "https://developer.microsoft.com/en-us/microsoft-edge/webview2/")
# Where the shell serves its own pages: a random host under a name that never resolves.
OWN_PAGE = re.compile(r"^https://[0-9a-f]{32}\.vellamoria\.invalid/([0-9]+)$")
SERVER_PORTS = (47811, 47812)


def read_page(args, name):
    with open(os.path.join(args.pages, name), encoding="utf-8") as f:
        return f.read()


# ------------------------------------------------------------------ checks shared by cases

def check_dialog(shown):
    expect(shown["caption"] == "Vellamoria", f"dialog caption {shown['caption']!r}")
    expect(DIALOG_TEXT in [t.replace("\r\n", "\n") for t in shown["texts"]],
           f"dialog text {shown['texts']!r}")
    expect(shown["icon"], "the dialog shows no icon (MB_ICONERROR)")
    expect(len(shown["buttons"]) == 1, f"dialog buttons {shown['buttons']!r} (MB_OK has one)")
    expect(not shown["owner"], "the dialog has an owner window")


def icon_group_1(exe):
    import pefile  # Debian's python3-pefile
    pe = pefile.PE(exe, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id == pefile.RESOURCE_TYPE["RT_GROUP_ICON"]:
            return any(entry.id == 1 for entry in kind.directory.entries)
    return False


def check_startup(calls, h, debug=False, colour=True):
    """The recorded start-up, from the loader call to the splash page; `colour`: whether the
    runtime has the default background colour (ICoreWebView2Controller2)."""
    args = h.args
    screen_w, screen_h = h.screen
    names = [c["call"] for c in calls]
    expect("Navigate" in names, f"start-up never showed a page: {names}")
    expect("NavigateToString" not in names, "a page was shown through NavigateToString (about:blank to the bridge)")
    upto = calls[:names.index("Navigate") + 1]
    # Every document script is in place before the first page: each registration completed,
    # with success, before the splash was asked for.
    registered = [c for c in upto if c["call"] == "AddScriptToExecuteOnDocumentCreated"]
    completed = [c for c in upto if c["call"] == "script.completed"]
    expect(len(registered) == 8 and sorted(c["n"] for c in completed) == list(range(1, 9))
           and all(c["hr"] == 0 for c in completed),
           f"{len(registered)} scripts registered, {len(completed)} completed before the splash")
    # Position changes and focus moves follow the window manager; they are checked apart.
    # Later activations (focus events of the X server) may move the focus again at any point.
    focus = [i for i, c in enumerate(upto) if c["call"] == "MoveFocus"]
    main = [c for i, c in enumerate(upto)
            if c["call"] not in ("NotifyParentWindowPositionChanged", "script.completed")
            and (c["call"] != "MoveFocus" or i == focus[0])]

    def take(name, where):
        expect(main and main[0]["call"] == name,
               f"expected {name} {where}, got {[c['call'] for c in main[:4]]}")
        return main.pop(0)

    def take_all(name):
        taken = []
        while main and main[0]["call"] == name:
            taken.append(main.pop(0))
        return taken

    entry = main.pop(0)
    expect(entry["call"] in ("CreateCoreWebView2EnvironmentWithOptions", "CreateWebViewEnvironmentWithOptionsInternal"),
           f"first call {entry['call']}")
    expect(entry["options"] is None, "environment options were passed")
    expect(entry["userDataFolder"].endswith("\\Vellamoria\\Client\\WebView2"),
           f"user data folder {entry['userDataFolder']!r}")

    controller = take("CreateCoreWebView2Controller", "after the environment")
    expect(controller["title"] == "Vellamoria", f"window title {controller['title']!r}")
    expect(not controller["background"], "the window class paints a background")
    # The class icons come from icon group 1 when the executable has one; none is no failure.
    has_group = icon_group_1(args.shell)
    expect(controller["icon"] == has_group and controller["smallIcon"] == has_group,
           f"class icons {controller['icon']}/{controller['smallIcon']}, icon group 1 present: {has_group}")
    expect(controller["visible"], "the window is not shown while the browser starts")
    expect(controller["style"] & 0x00CF0000 == 0x00CF0000, f"window style {controller['style']:#x}")
    # Centred by floor division, negative on a screen smaller than the window. (Windows caps
    # the size of a window that does not fit the screen; the place stays.)
    x, y = (screen_w - 1400) // 2, (screen_h - 900) // 2
    fits = screen_w >= 1400 + 40 and screen_h >= 900 + 80
    expect(controller["window"][:2] == [x, y], f"window placed at {controller['window'][:2]}, expected {[x, y]}")
    if fits:
        expect(controller["window"] == [x, y, x + 1400, y + 900], f"window outer rect {controller['window']}")

    take("get_CoreWebView2", "once the controller exists")
    take("add_WebMessageReceived", "first of the handlers")
    take("add_PermissionRequested", "among the handlers, in order")
    take("add_WebResourceRequested", "among the handlers, in order")
    own = take("AddWebResourceRequestedFilter", "right after its handler")
    expect(own["uri"].endswith("/*") and OWN_PAGE.match(own["uri"][:-1] + "1") and own["context"] == 0,
           f"resource filter {own['uri']!r} context {own['context']}")
    for handler in ("add_NavigationStarting", "add_NavigationCompleted", "add_NewWindowRequested", "add_ProcessFailed",
                    "add_AcceleratorKeyPressed"):
        take(handler, "among the handlers, in order")
    # The browser starts in the splash's colour, before any page is asked for.
    if colour:
        background = take("put_DefaultBackgroundColor", "once the handlers are in place")
        expect(background["alpha"] == 255 and background["rgb"] == "#2b1d16",
               f"default background {background}")
    else:
        expect("put_DefaultBackgroundColor" not in [c["call"] for c in main],
               "the default background colour was set without ICoreWebView2Controller2")
    # Showing the window activated it before the browser was ready: the focus move was kept.
    take("MoveFocus", "once the browser is ready (the pending focus move)")
    transport = take("AddScriptToExecuteOnDocumentCreated", "right after the handlers (transport script)")
    expect(transport["script"] == read_page(args, "transport-webview2.js"), "the transport script differs")

    fit = take_all("put_Bounds")
    expect(fit, "the browser is not fitted to the window before the settings")
    expect(fit[-1]["bounds"] == [0, 0] + fit[-1]["client"], f"browser bounds {fit[-1]['bounds']} vs client")
    expect(fit[0]["minTrack"] == [0, 0], "a minimum size is set before setMinimumSize")
    take("get_Settings", "after fitting the browser")
    menus = take("put_AreDefaultContextMenusEnabled", "first of the settings")
    tools = take("put_AreDevToolsEnabled", "second of the settings")
    expect(menus["value"] is debug and tools["value"] is debug,
           f"settings menus={menus['value']} tools={tools['value']} with debug {debug}")

    sized = take_all("put_Bounds")
    expect(len(sized) >= 2, "the browser was not refitted after setContentSize and maximising")
    expect(all(b["minTrack"] == [1024, 680] for b in sized), "minimum tracking size is not 1024x680")
    expect(not sized[0]["zoomed"] and sized[0]["window"][:2] == [x, y], "setContentSize moved the window")
    if fits:
        content = [b for b in sized if b["bounds"] == [0, 0, 1400, 900] and b["client"] == [1400, 900]
                   and not b["zoomed"]]
        expect(content, f"no 1400x900 client area before maximising: {[(b['bounds'], b['zoomed']) for b in sized]}")
    expect(sized[-1]["zoomed"] and sized[-1]["bounds"] == [0, 0] + sized[-1]["client"],
           "the window is not maximised with the browser filling it")

    globals_script = take("AddScriptToExecuteOnDocumentCreated", "after maximising (page globals)")
    expect(globals_script["script"].startswith('window.__VL_WINDOWS = true; window.__VL_ROLE = "client"; '
                                               'window.__VL_VERSION = "'), f"page globals {globals_script['script']!r}")
    take_all("AddScriptToExecuteOnDocumentCreated")  # the bridge's function stubs
    take_all("put_Bounds")  # the window may settle while the registrations complete
    splash = take("Navigate", "after the document scripts")
    expect(splash["uri"] == own["uri"][:-1] + "1", f"the splash at {splash['uri']!r}, not the shell's own address")
    served = [c for c in calls if c["call"] == "resource.answered" and c["uri"] == splash["uri"]]
    expect(served and served[0]["content"] == read_page(args, "splash.html") and served[0]["status"] == 200,
           "the splash page was not served as shell/pages/splash.html")
    expect(served[0]["headers"].startswith("Content-Type: text/html; charset=utf-8"),
           f"splash served with headers {served[0]['headers']!r}")

    expect("NotifyParentWindowPositionChanged" in [c["call"] for c in upto],
           "the browser was not told that maximising moved the window")
    for focus in (c for c in calls if c["call"] == "MoveFocus"):
        expect(focus["reason"] == 0, "focus moved for a reason other than programmatic")
    return entry


CLOSE_AFTER_SPLASH = """after Navigate
permission 6
permission 6 https://elsewhere.example/
permission 6 http://127.0.0.1:47811/app/
permission 6 about:blank
permission 1
permission 0
message https://page.example/ [1,"vlRetry",[]]
json https://page.example/ {"not":"a string"}
page-navigates https://elsewhere.example/
permission 6
permission 6 http://127.0.0.1:47811/app/
close
"""


def check_after_splash(calls):
    # Reading the clipboard: only for pages that may call the bridge, in a top document that
    # may too (the splash, then a page of another origin); everything else the default.
    answers = [(c["kind"], c["state"]) for c in calls if c["call"] == "args.put_State"]
    expect(answers == [(6, 1), (6, 0), (6, 1), (6, 0), (1, 0), (0, 0), (6, 0), (6, 0)],
           f"permission answers {answers}")
    names = [c["call"] for c in calls]
    messages = names[names.index("event.WebMessageReceived"):]
    expect(messages.count("args.TryGetWebMessageAsString") == 2 and messages.count("args.get_Source") == 2,
           f"web messages were not read as text with their source: {messages}")
    # The user's close: the controller is closed before the window goes (the stand-in
    # records any call after it as misuse).
    expect(names.count("Close") == 1 and names.index("Close") > names.index("event.close"),
           f"the controller was not closed once on exit: {names[-4:]}")


# ------------------------------------------------------------------ cases

def case_startup_with_loader(h):
    """WebView2Loader.dll beside the exe; a different copy in the current folder is ignored."""
    exe = h.app(h.args.shell, loader=True)
    cwd = h.folder("cwd")
    planted = os.path.join(cwd, "WebView2Loader.dll")
    shutil.copy(h.args.loader, planted)
    code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(CLOSE_AFTER_SPLASH))}, cwd=cwd)
    calls = h.calls()
    entry = check_startup(calls, h)
    expect(entry["call"] == "CreateCoreWebView2EnvironmentWithOptions", "the loader's export was not used")
    expect(entry["browserExecutableFolder"] is None, "a browser folder was passed")
    expect(entry["module"].lower() == win_path(os.path.join(os.path.dirname(exe), "WebView2Loader.dll")).lower(),
           f"loader loaded from {entry['module']}")
    check_after_splash(calls)
    check_clean_exit(code, err)


def case_startup_old_runtime(h):
    """A runtime without ICoreWebView2Controller2 (no default background colour): start-up
    goes on as usual, the browser keeping its own white."""
    exe = h.app(h.args.shell, loader=True)
    code, _, err = h.run(exe, {"VL_FAKE_WV2_NO_CONTROLLER2": "1",
                               "VL_FAKE_WV2_SCENARIO": win_path(h.scenario(CLOSE_AFTER_SPLASH))})
    calls = h.calls()
    check_startup(calls, h, colour=False)
    check_after_splash(calls)
    check_clean_exit(code, err)


def case_startup_debug(h):
    """VELLAMORIA_DEBUG=1, on a screen smaller than the window with odd sides (floor halves)."""
    exe = h.app(h.args.shell, loader=True)
    code, _, err = h.run(exe, {"VELLAMORIA_DEBUG": "1",
                               "VL_FAKE_WV2_SCENARIO": win_path(h.scenario("after Navigate\nclose\n"))})
    check_startup(h.calls(), h, debug=True)
    check_clean_exit(code, err)


def listen_on_server_ports():
    """The test build's servers: nothing may knock while the dialog is the outcome."""
    knocks = []
    sockets = []
    for port in SERVER_PORTS:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(8)
        s.settimeout(0.2)
        sockets.append(s)
    stop = threading.Event()

    def serve():
        while not stop.is_set():
            for s in sockets:
                try:
                    conn, _ = s.accept()
                    knocks.append(s.getsockname()[1])
                    conn.close()
                except OSError:
                    pass

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()

    def finish():
        stop.set()
        thread.join()
        for s in sockets:
            s.close()
        return knocks
    return finish


def expect_dialog_run(h, exe, extra=None, cwd=None):
    """Runs the shell to its failure dialog, reads and dismisses it; returns stderr."""
    proc = h.start(exe, extra, cwd)
    try:
        shown = h.probe_dialog()
        _, err = proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        h.stop(proc, exe)
        raise Failure("the shell did not end after its dialog was dismissed")
    except Failure:
        h.stop(proc, exe)
        raise
    print("dialog:", json.dumps(shown, ensure_ascii=False))
    check_dialog(shown)
    expect(proc.returncode == 1, f"exit status {proc.returncode} after the dialog, expected 1; stderr:\n{err}")
    return err


NO_LOADER = re.compile(r"^Error calling Webview2Loader: Unable to load WebView2Loader\.dll from disk: .+ -- or from memory: .+$")


def case_no_runtime(h):
    """No loader beside the exe, none installed: copies in the current folder and on PATH
    are never loaded; the dialog, status 1, no server probed."""
    exe = h.app(h.args.shell)
    cwd = h.folder("cwd")
    shutil.copy(h.args.loader, os.path.join(cwd, "WebView2Loader.dll"))
    on_path = h.folder("on-path")
    shutil.copy(h.args.loader, os.path.join(on_path, "WebView2Loader.dll"))
    finish = listen_on_server_ports()
    try:
        err = expect_dialog_run(h, exe, {"WINEPATH": win_path(on_path)}, cwd=cwd)
    finally:
        knocks = finish()
    lines = diagnostics(err)
    expect(len(lines) == 1 and NO_LOADER.match(lines[0]), f"diagnostics {lines}")
    expect(not h.calls(), "a planted WebView2Loader.dll was loaded")
    expect(not knocks, f"servers were probed: {knocks}")


def case_loader_result(h):
    """The loader call itself fails (as without an installed runtime): 'Result: …' and the dialog."""
    exe = h.app(h.args.shell, loader=True)
    err = expect_dialog_run(h, exe, {"VL_FAKE_WV2_LOADER_HR": "0x80070002"})
    expect(diagnostics(err) == ["Result: 80070002"], f"diagnostics {diagnostics(err)}")
    expect([c["call"] for c in h.calls()] == ["CreateCoreWebView2EnvironmentWithOptions"], "calls after the failure")


def run_fatal(h, extra):
    exe = h.app(h.args.shell, loader=True)
    code, _, err = h.run(exe, extra, timeout=90)  # a dialog here would never end by itself
    expect(code == 1, f"exit status {code}, expected 1; stderr:\n{err}")
    return err, [c["call"] for c in h.calls()]


# What real machines report through the completion handlers: the data folder not writable,
# the data folder in use by a browser with other options, the runtime's server not starting.
COMPLETION_FAILURES = ("0x80070005", "0x8007139f", "0x80080005")


def case_environment_failure(h):
    """The environment completes with a failure: the diagnostic line, then the clerk's
    dialog and status 1, whatever the code."""
    exe = h.app(h.args.shell, loader=True)
    for code in COMPLETION_FAILURES:
        err = expect_dialog_run(h, exe, {"VL_FAKE_WV2_ENVIRONMENT_HR": code})
        expect(diagnostics(err) == [f"Creating environment failed with {code[2:]}"],
               f"{code}: diagnostics {diagnostics(err)}")
        names = [c["call"] for c in h.calls()]
        expect("CreateCoreWebView2Controller" not in names, f"{code}: went on after the failure: {names}")
        os.remove(h.log_path())


def case_controller_failure(h):
    """The controller completes with a failure: the same."""
    exe = h.app(h.args.shell, loader=True)
    for code in COMPLETION_FAILURES[::-1]:
        err = expect_dialog_run(h, exe, {"VL_FAKE_WV2_CONTROLLER_HR": code})
        expect(diagnostics(err) == [f"Creating controller failed with {code[2:]}"],
               f"{code}: diagnostics {diagnostics(err)}")
        names = [c["call"] for c in h.calls()]
        expect(names[-1] == "CreateCoreWebView2Controller", f"{code}: went on after the failure: {names}")
        os.remove(h.log_path())


def case_settings_failures(h):
    text = h.error_text("0x80070005")
    expect(text, "no system text for E_ACCESSDENIED")
    for method in ("get_Settings", "put_AreDefaultContextMenusEnabled", "put_AreDevToolsEnabled"):
        err, names = run_fatal(h, {"VL_FAKE_WV2_FAIL": f"{method}=0x80070005"})
        lines = err.splitlines()
        expect(text in lines and not diagnostics(err), f"{method}: expected the line {text!r}; stderr:\n{err}")
        expect(names[-1] == method, f"{method}: went on after the failure: {names[-3:]}")
        os.remove(h.log_path())


class PingServer:
    """A candidate server on loopback: answers /api/ping per `plan` (one entry per ping, in
    arrival order: "up", "other", or "hold": wait for the next ping, then a second more, and
    answer as some other server), "up" once the plan is used up."""

    def __init__(self, port, plan=()):
        self.plan, self.pings = list(plan), []
        self.arrived = threading.Condition()
        server = self

        class PingHandler(Handler):
            def do_GET(self):
                with server.arrived:
                    server.pings.append(self.path)
                    mine = len(server.pings)
                    server.arrived.notify_all()
                    step = server.plan.pop(0) if server.plan else "up"
                    if step == "hold":
                        server.arrived.wait_for(lambda: len(server.pings) > mine, timeout=20)
                if step == "hold":
                    time.sleep(1)
                    step = "other"
                body = json.dumps({"name": "Vellamoria" if step == "up" else "Else"})
                self.answer(200 if self.path == "/api/ping" else 404, body, "application/json")

        self.httpd = serve(port, PingHandler)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def retry_message(seq):
    return call_message(seq, "vlRetry")


def shown(calls):
    """Every page the shell asked for, in order: ("text", content) for its own pages, as the
    stand-in had them served, ("Navigate", address) for others."""
    out = []
    for i, c in enumerate(calls):
        if c["call"] != "Navigate":
            continue
        if not OWN_PAGE.match(c["uri"]):
            out.append(("Navigate", c["uri"]))
            continue
        served = [s for s in calls[i:] if s["call"] == "resource.answered" and s["uri"] == c["uri"]]
        out.append(("text", served[0]["content"] if served else None))
    return out


def outcomes(calls):
    """What the connection flow showed after the splash, in order."""
    return shown(calls)[1:]


def case_connection(h):
    """The outcome of each attempt reaches the browser on the UI thread (the stand-in records
    any call from another thread as misuse): the app's address when a server answers through
    WinHTTP, the offline page byte for byte when none does, and with overlapping attempts in
    the order in which they finished."""
    exe = h.app(h.args.shell, loader=True)
    offline = read_page(h.args, "offline.html")
    app = f"http://127.0.0.1:{SERVER_PORTS[0]}/app/?app=client"

    server = PingServer(SERVER_PORTS[0])
    try:
        code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(
            "after Navigate\nafter Navigate\nclose\n"))})
    finally:
        server.close()
    check_clean_exit(code, err)
    expect(outcomes(h.calls()) == [("Navigate", app)], f"found: {outcomes(h.calls())}")
    expect(server.pings == ["/api/ping"], f"found: the server saw {server.pings}")

    # The browser takes its time (each of its completions 1.5 s late), so the ping, which goes
    # out as the process starts, is answered long before the splash can be shown: the splash
    # is still asked for first, and the app after it.
    os.remove(h.log_path())
    server = PingServer(SERVER_PORTS[0])
    try:
        code, _, err = h.run(exe, {"VL_FAKE_WV2_DELAY_MS": "1500", "VL_FAKE_WV2_SCENARIO": win_path(
            h.scenario("after Navigate\nafter Navigate\nclose\n"))})
    finally:
        server.close()
    check_clean_exit(code, err)
    pages = shown(h.calls())
    expect(pages == [("text", read_page(h.args, "splash.html")), ("Navigate", app)],
           f"early answer: {[p[0] + ' ' + (p[1] or '')[:40] for p in pages]}")
    expect(server.pings == ["/api/ping"], f"early answer: the server saw {server.pings}")

    os.remove(h.log_path())
    code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(
        "after Navigate\nafter Navigate\nclose\n"))})
    check_clean_exit(code, err)
    pages = outcomes(h.calls())
    expect(len(pages) == 1 and pages[0][0] == "text", f"none found: {[p[0] for p in pages]}")
    expect(pages[0][1] == offline, "none found: the offline page differs from shell/pages/offline.html")

    # Start-up's attempt and the one vlRetry starts overlap: whichever asks first is held
    # until the other has found the server, and then fails. The later finish decides: the
    # app, then the offline page.
    os.remove(h.log_path())
    server = PingServer(SERVER_PORTS[0], plan=["hold", "up"])
    try:
        scenario = ("after Navigate\nmessage @current " + retry_message(1) + "\n"
                    "after Navigate\nafter Navigate\nclose\n")
        code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario))})
    finally:
        server.close()
    check_clean_exit(code, err)
    pages = outcomes(h.calls())
    expect([p[0] for p in pages] == ["Navigate", "text"] and pages[0][1] == app
           and pages[1][1] == offline, f"overlapping: {[p[0] for p in pages]}")
    expect(len(server.pings) == 2, f"overlapping: the server saw {server.pings}")


def case_late_scripts(h):
    """Registrations that complete long after the call, the later ones first: the splash is
    asked for only once every one has completed (check_startup)."""
    exe = h.app(h.args.shell, loader=True)
    code, _, err = h.run(exe, {"VL_FAKE_WV2_SCRIPTS_LATE_MS": "1500",
                               "VL_FAKE_WV2_SCENARIO": win_path(h.scenario("after Navigate\nclose\n"))})
    calls = h.calls()
    check_startup(calls, h)
    order = [c["n"] for c in calls if c["call"] == "script.completed"]
    expect(len(order) == 8 and order != sorted(order), f"the stand-in completed in the order {order}")
    check_clean_exit(code, err)


def case_script_failure(h):
    """A registration that completes with a failure: the diagnostic, the dialog, status 1,
    and no page is shown."""
    exe = h.app(h.args.shell, loader=True)
    err = expect_dialog_run(h, exe, {"VL_FAKE_WV2_SCRIPT_FAIL": "4=0x80004005"})
    expect(diagnostics(err) == ["Registering a document script failed with 80004005"],
           f"diagnostics {diagnostics(err)}")
    expect("Navigate" not in [c["call"] for c in h.calls()], "a page was shown all the same")


def case_call_failures(h):
    """Calls after start-up that fail are reported with their name and code, and the shell
    goes on; a handler the runtime will not take is a start-up failure."""
    exe = h.app(h.args.shell, loader=True)
    scenario = f"after Navigate\nmessage @current {retry_message(1)}\nafter Navigate\nclose\n"
    code, _, err = h.run(exe, {"VL_FAKE_WV2_FAIL": "ExecuteScript=0x80004005,PostWebMessageAsString=0x8007000e",
                               "VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario))})
    expect(code == 0, f"exit status {code}; stderr:\n{err}")
    # The echo goes while the message is handled; the settling script a turn later.
    expect(diagnostics(err) == ["PostWebMessageAsString failed with 8007000e", "ExecuteScript failed with 80004005"],
           f"diagnostics {diagnostics(err)}")

    for method in ("add_WebMessageReceived", "add_NewWindowRequested", "AddWebResourceRequestedFilter"):
        os.remove(h.log_path())
        err, names = run_fatal(h, {"VL_FAKE_WV2_FAIL": f"{method}=0x80070005"})
        expect(diagnostics(err) == [f"{method} failed with 80070005"], f"{method}: diagnostics {diagnostics(err)}")
        expect("Navigate" not in names, f"{method}: a page was shown all the same")


def case_own_pages(h):
    """The shell's own pages are known by their address alone: the offline page brought back
    from history is served again and still starts attempts; an about:blank that a page
    navigated to is refused."""
    exe = h.app(h.args.shell, loader=True)
    offline = read_page(h.args, "offline.html")
    app = f"http://127.0.0.1:{SERVER_PORTS[0]}/app/?app=client"
    server = PingServer(SERVER_PORTS[0], plan=["other"])  # no server at first: the offline page
    scenario = ("after Navigate\n"          # the splash
                "after Navigate\n"          # the offline page
                f"message @current {retry_message(1)}\n"
                "after Navigate\n"          # the app, found by that attempt
                "back\n"                    # the offline page again, from history
                f"message @current {retry_message(1)}\n"
                "after Navigate\n"          # the app again
                "page-navigates about:blank\n"
                f"message @current {retry_message(1)}\n"
                "after ExecuteScript\n"     # its refusal
                "back\n"
                "page-navigates https://x.vellamoria.invalid/2\n"
                # Addresses under the shell's own that name no page it showed, and one that does.
                "page-navigates @filter9\n"
                "page-navigates @filter0\n"
                "page-navigates @filterx/../1\n"
                "page-navigates @filter1?from=link#top\n"
                "close\n")
    record = os.path.join(h.work, "opened.jsonl")
    try:
        code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario)),
                                   "VELLAMORIA_OPEN_RECORD": win_path(record)})
    finally:
        server.close()
    check_clean_exit(code, err)
    calls = h.calls()
    pages = outcomes(calls)
    expect(pages == [("text", offline), ("Navigate", app), ("Navigate", app)],
           f"shown after the splash: {[p[0] for p in pages]}")
    expect(len(server.pings) == 3, f"the server saw {len(server.pings)} pings, expected 3")
    own = [c["uri"] for c in calls if c["call"] == "Navigate" and OWN_PAGE.match(c["uri"])]
    served = [c for c in calls if c["call"] == "resource.answered"]
    back = [c for c in served if c["uri"] == own[1]]
    expect(len(back) == 2 and all(c["content"] == offline and c["status"] == 200 for c in back),
           f"the offline page was not served again from history: {[(c['uri'], c['status']) for c in served]}")
    # Two retries answered with null; the one from about:blank refused.
    messages = [c for c in calls if c["call"] == "ExecuteScript"]
    results = [c["script"].split(",", 2)[2] for c in messages if "__VL_settle" in c["script"]]
    expect(results == ["false,null);", "false,null);", 'true,"bridge not available for this page");'],
           f"settled: {results}")
    # Only the shell's own host is filtered: a look-alike address is left to the network.
    expect([c["uri"] for c in calls if c["call"] == "resource.unanswered"] == [],
           "a request outside the filter reached the shell's handler")
    # Under the shell's own address only the pages it showed exist, each by its number.
    tail = [(c["uri"][len(own[0]) - 1:], c["status"], c["content"]) for c in served[-4:]]
    splash = read_page(h.args, "splash.html")
    expect(tail == [("9", 404, ""), ("0", 404, ""), ("x/../1", 404, ""), ("1?from=link#top", 200, splash)],
           f"own addresses answered: {[(u, st) for u, st, _ in tail]}")


def case_popups(h):
    """window.open and target=_blank: every request is handled without a window of the
    runtime's own; after a click its address goes through the link rules (the test recorder
    shows what would have been opened), without one nothing is opened; the page's call does
    not wait for it."""
    exe = h.app(h.args.shell, loader=True)
    asked = ["https://example.org/a?b=c", "file:///C:/Windows/win.ini", "mailto:kasse@example.org",
             "HTTPS://EXAMPLE.ORG/", "javascript:alert(1)", "http://127.0.0.1:47811/app/?app=client", "about:blank"]
    # A frame's script looping window.open("mailto:…"), and other unasked requests.
    unasked = ["mailto:kasse@example.org"] * 3 + ["https://example.org/ad"]
    scenario = ("after Navigate\n" + "".join(f"newwindow {a}\n" for a in asked) +
                "".join(f"newwindow-unasked {a}\n" for a in unasked) + "close\n")
    record = os.path.join(h.work, "opened.jsonl")
    code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario)),
                               "VELLAMORIA_OPEN_RECORD": win_path(record)})
    check_clean_exit(code, err)
    calls = h.calls()
    events = [c for c in calls if c["call"] == "event.NewWindowRequested"]
    expect([e["uri"] for e in events] == asked + unasked, f"events {events}")
    expect(all(e["handled"] and not e["newWindow"] for e in events), f"not every request was handled: {events}")
    expect(not [c for c in calls if c["call"] == "popup.opened"], "the runtime opened a window of its own")
    opened = [json.loads(line) for line in open(record, encoding="utf-8")] if os.path.exists(record) else []
    expect(opened == [asked[0], asked[2], asked[5]], f"handed to the desktop: {opened}")


def case_process_failed(h):
    """A page process that dies: the splash, a new attempt, the app again; a frame's process
    is no reason. A page reported unresponsive is waited for: once, or for less than the
    limit (the test build's 3 s), or twice for less with a break between, it is left alone;
    reported without a break for longer than the limit, it is given up like a dead one."""
    exe = h.app(h.args.shell, loader=True)
    app = f"http://127.0.0.1:{SERVER_PORTS[0]}/app/?app=client"
    server = PingServer(SERVER_PORTS[0])
    scenario = ("after Navigate\nafter Navigate\n"
                "process-failed 3\n"
                "unresponsive 1\n"
                "wait 2000\n"
                "unresponsive 4 500\n"      # 1.5 s
                "wait 3500\n"               # a break of 2 s after the last report
                "unresponsive 4 500\n"      # 1.5 s more: 5 s in all, but not without a break
                "wait 2500\n"
                "process-failed 1\n"
                "after Navigate\nafter Navigate\n"
                "unresponsive 8 500\n"      # 3.5 s without a break
                "after Navigate\nafter Navigate\nclose\n")
    try:
        code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario))})
    finally:
        server.close()
    expect(code == 0, f"exit status {code}; stderr:\n{err}")
    expect(diagnostics(err) == ["The page has not answered for 3 s"], f"diagnostics {diagnostics(err)}")
    splash = read_page(h.args, "splash.html")
    calls = h.calls()
    pages = shown(calls)
    expect(pages == [("text", splash), ("Navigate", app)] * 3, f"shown: {[p[0] for p in pages]}")
    expect(len(server.pings) == 3, f"the server saw {len(server.pings)} pings, expected 3")
    # Given up at the seventh report of the long spell (3 s after its first), not before;
    # the eighth may come before the splash is asked for.
    names = [c["call"] for c in calls]
    reports = [i for i, c in enumerate(calls) if c["call"] == "event.ProcessFailed" and c["kind"] == 2]
    third_splash = [i for i, c in enumerate(calls) if c["call"] == "Navigate"][4]
    before = len([i for i in reports if i < third_splash])
    expect(before in (16, 17), f"reports before the page was given up: {before}")
    expect("Close" in names and names.count("Close") == 1, "the controller was not closed once on exit")


def case_recovery_limit(h):
    """A page process that ends at every load: three recoveries, then the offline page (no
    attempt); once the first of them is older than the window (30 s in the test build), a
    recovery is made again."""
    exe = h.app(h.args.shell, loader=True)
    app = f"http://127.0.0.1:{SERVER_PORTS[0]}/app/?app=client"
    server = PingServer(SERVER_PORTS[0])
    scenario = ("after Navigate\n" +
                "after Navigate\nprocess-failed 1\nafter Navigate\n" * 4 +
                "wait 31000\nprocess-failed 1\n"
                "after Navigate\nafter Navigate\nclose\n")
    try:
        code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario))}, timeout=180)
    finally:
        server.close()
    expect(code == 0, f"exit status {code}; stderr:\n{err}")
    expect(diagnostics(err) == ["The page was lost 4 times within 30 s: the offline page"],
           f"diagnostics {diagnostics(err)}")
    splash, offline = read_page(h.args, "splash.html"), read_page(h.args, "offline.html")
    pages = shown(h.calls())
    want = [("text", splash), ("Navigate", app)] * 4 + [("text", offline)] + [("text", splash), ("Navigate", app)]
    expect(pages == want, f"shown: {[p[1] if p[0] == 'Navigate' else ('offline' if p[1] == offline else 'splash') for p in pages]}")
    expect(len(server.pings) == 5, f"the server saw {len(server.pings)} pings, expected 5")


def case_browser_restart(h):
    """The browser process ends: the old controller is closed, a new browser is made in the
    same window with every document script again, the splash and an attempt follow; if
    making it fails, the dialog and status 1."""
    exe = h.app(h.args.shell, loader=True)
    app = f"http://127.0.0.1:{SERVER_PORTS[0]}/app/?app=client"
    server = PingServer(SERVER_PORTS[0])
    scenario = "after Navigate\nafter Navigate\nprocess-failed 0\nafter Navigate\nafter Navigate\nclose\n"
    try:
        code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario))}, timeout=90)
    finally:
        server.close()
    expect(code == 0, f"exit status {code}; stderr:\n{err}")
    expect(diagnostics(err) == ["The browser process ended"], f"diagnostics {diagnostics(err)}")
    calls = h.calls()  # also: nothing called the dead browser but Close
    names = [c["call"] for c in calls]
    entries = [i for i, n in enumerate(names) if n == "CreateCoreWebView2EnvironmentWithOptions"]
    expect(len(entries) == 2, f"{len(entries)} environments made")
    first, again = calls[:entries[1]], calls[entries[1]:]
    expect([c["call"] for c in first].count("Close") == 1 and names[entries[1] - 1] == "Close",
           f"the old controller was not closed before the new browser: {names[entries[1] - 3:entries[1] + 1]}")
    expect(again[0]["userDataFolder"] == calls[entries[0]]["userDataFolder"] and again[0]["options"] is None,
           "the new browser has other options")
    again_names = [c["call"] for c in again]
    splash_at = again_names.index("Navigate")
    before = again[:splash_at]
    registered = [c["script"] for c in before if c["call"] == "AddScriptToExecuteOnDocumentCreated"]
    expect(registered == [c["script"] for c in first if c["call"] == "AddScriptToExecuteOnDocumentCreated"],
           "the new browser did not get the same document scripts, in order")
    completed = [c for c in before if c["call"] == "script.completed"]
    expect(len(completed) == 8 and all(c["hr"] == 0 for c in completed), "the splash came before the scripts were in")
    for call in ("add_WebMessageReceived", "AddWebResourceRequestedFilter", "add_NewWindowRequested",
                 "add_ProcessFailed", "put_AreDevToolsEnabled", "put_Bounds"):
        expect(call in again_names[:splash_at], f"{call} missing in the new browser")
    splash = read_page(h.args, "splash.html")
    pages = shown(calls)
    expect(pages == [("text", splash), ("Navigate", app)] * 2, f"shown: {[p[0] for p in pages]}")
    expect(len(server.pings) == 2, f"the server saw {len(server.pings)} pings, expected 2")

    os.remove(h.log_path())
    err = expect_dialog_run(h, exe, {"VL_FAKE_WV2_CONTROLLER_HR": "0x0,0x80080005",
                                     "VL_FAKE_WV2_SCENARIO": win_path(h.scenario(
                                         "after Navigate\nprocess-failed 0\n"))})
    expect(diagnostics(err) == ["The browser process ended", "Creating controller failed with 80080005"],
           f"diagnostics {diagnostics(err)}")


def case_dpi_change(h):
    """Moved to a screen of another scale: the window takes the suggested rectangle and the
    browser fills the new client area."""
    exe = h.app(h.args.shell, loader=True)
    scenario = "after Navigate\nrestore\nwait 500\ndpi 192 100 50 1500 1050\nwait 500\nclose\n"
    code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario))})
    check_clean_exit(code, err)
    calls = h.calls()
    names = [c["call"] for c in calls]
    at = names.index("event.DpiChanged")
    fits = [c for c in calls[at:] if c["call"] == "put_Bounds"]
    expect(fits, "the browser was not refitted after the DPI change")
    last = fits[-1]
    expect(not last["zoomed"] and last["window"] == [100, 50, 1500, 1050],
           f"the window stands at {last['window']}, not the suggested rectangle")
    expect(last["bounds"] == [0, 0] + last["client"], f"browser bounds {last['bounds']} vs client {last['client']}")


def case_close_while_starting(h):
    """The user closes the window before the browser is ready: status 0, nothing after."""
    exe = h.app(h.args.shell, loader=True)
    code, _, err = h.run(exe, {"VL_FAKE_WV2_DELAY_MS": "4000",
                               "VL_FAKE_WV2_SCENARIO": win_path(h.scenario(
                                   "after CreateCoreWebView2EnvironmentWithOptions\nclose\n"))})
    check_clean_exit(code, err)
    names = [c["call"] for c in h.calls()]
    expect(names == ["CreateCoreWebView2EnvironmentWithOptions", "event.close"], f"calls {names}")


def case_registry_runtime(h):
    """No loader file: the runtime registered per machine, then per user, is found and used;
    a registration of version 0.0.0.0 counts as not installed."""
    # The case's prefix is a copy of its own: the entries reach no other test.
    exe = h.app(h.args.shell)
    state = "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + RUNTIME_PRODUCT
    clients = "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + RUNTIME_PRODUCT
    h.run("reg", args=("delete", state, "/reg:32", "/f"))  # left over from an earlier run, if any
    h.run("reg", args=("delete", clients, "/f"))
    scenario = {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario("after Navigate\nclose\n"))}

    machine = h.folder("machine", "120.0.2210.91")
    machine_lib = h.runtime_folder(machine)
    h.reg("add", state, "/v", "EBWebView", "/t", "REG_SZ", "/d", win_path(machine), "/reg:32", "/f")
    code, _, err = h.run(exe, scenario)
    calls = h.calls()
    entry = check_startup(calls, h)
    expect(entry["call"] == "CreateWebViewEnvironmentWithOptionsInternal", "the runtime's own export was not used")
    expect(entry["module"].lower() == win_path(machine_lib).lower(), f"runtime loaded from {entry['module']}")
    expect(entry["checkRunningInstance"] == 1 and entry["runtimeType"] == 0,
           f"checkRunningInstance {entry['checkRunningInstance']}, runtimeType {entry['runtimeType']}")
    check_clean_exit(code, err)
    h.reg("delete", state, "/reg:32", "/f")
    os.remove(h.log_path())

    location = h.folder("user")
    user_lib = h.runtime_folder(os.path.join(location, "121.0.2277.83"))
    h.reg("add", clients, "/v", "location", "/t", "REG_SZ", "/d", win_path(location), "/f")
    h.reg("add", clients, "/v", "pv", "/t", "REG_SZ", "/d", "121.0.2277.83", "/f")
    code, _, err = h.run(exe, scenario)
    entry = check_startup(h.calls(), h)
    expect(entry["module"].lower() == win_path(user_lib).lower(), f"runtime loaded from {entry['module']}")
    check_clean_exit(code, err)
    os.remove(h.log_path())

    h.runtime_folder(os.path.join(location, "0.0.0.0"))
    h.reg("add", clients, "/v", "pv", "/t", "REG_SZ", "/d", "0.0.0.0", "/f")
    err = expect_dialog_run(h, exe)
    lines = diagnostics(err)
    expect(len(lines) == 1 and NO_LOADER.match(lines[0]), f"diagnostics {lines}")
    expect(not h.calls(), "an uninstalled runtime was loaded")


def case_dispatch_queue(h):
    exe = h.app(h.args.dispatch, loader=True)
    code, out, err = h.run(exe, timeout=240)
    sys.stdout.write(out)
    expect(code == 0 and out.strip().endswith("PASSED"), f"dispatch test failed (status {code}); stderr:\n{err}")


CASES = named_cases(globals())
SCREENS = {"startup_debug": (1279, 719)}


def main():
    answer_list(CASES)
    parser = argparse.ArgumentParser()
    for option in ("shell", "probe", "dispatch", "loader", "runtime", "wine-run", "pages", "work", "prefix"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()

    def case():
        with Harness(args, args.case, SCREENS.get(args.case, (1920, 1080))) as h:
            CASES[args.case](h)
    return run_case(args.case, case)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""One shell per role in the user's session. A second start of a role brings the running
shell's window to the front and ends with status 0 at once; another role opens its own
window; once the first is killed, a new start opens a window again.

Linux: the real shell under Xvfb + openbox, with a session bus of the test's own
(dbus-run-session) or none. Windows: the shell under Wine with the stand-in runtime.
Usage: single_test.py <case> --client EXE --admin EXE --work DIR [--probe --loader --wine-run --prefix]"""

import argparse
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Failure, answer_list, expect, named_cases, run_case, wait_until  # noqa: E402
from vltest.xsession import XSession, headless_env, scratch  # noqa: E402

# A second start that has not ended by then runs as a shell of its own (a shell never ends by
# itself). How fast it ends is a figure printed beside the process's own start, not a limit:
# loading WebKit's libraries alone takes seconds on a loaded machine.
SECOND_START_LIMIT = 30
CLIENT_TITLE = "^Vellamoria$"
ADMIN_TITLE = "^Vellamoria \u2013 Admin$"


# ---------------------------------------------------------------------------------- Linux

class LinuxSession:
    """One user's session: one home, one display, the bus given (or none); every start of a
    shell in it shares them, as a clerk's double clicks do."""

    def __init__(self, args, x, bus):
        self.args, self.x = args, x
        self.home, self.cleanup = scratch("vl-single-")
        self.env = headless_env(x.env, self.home)
        self.env.pop("VELLAMORIA_DEBUG", None)
        if bus:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = bus
        self.procs = []
        self.count = 0

    def start(self, exe):
        self.count += 1
        err = open(os.path.join(self.home, f"stderr-{self.count}"), "w+")
        proc = subprocess.Popen([exe], env=self.env, stdout=subprocess.DEVNULL, stderr=err)
        proc.err = err
        proc.started = time.monotonic()
        self.procs.append(proc)
        return proc

    def stderr(self, proc):
        proc.err.seek(0)
        return proc.err.read()

    def second_start(self, exe):
        """A start that must only bring the running shell forward: it ends with status 0,
        says nothing, and takes about as long as the program takes to start at all (the same
        program ending at once for want of a display)."""
        proc = self.start(exe)
        try:
            status = proc.wait(SECOND_START_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure(f"a second start of {os.path.basename(exe)} did not end: it runs as a shell of its own")
        took = time.monotonic() - proc.started
        expect(status == 0, f"second start ended with status {status}: {self.stderr(proc)}")
        expect(not self.stderr(proc).strip(), f"second start wrote: {self.stderr(proc)!r}")
        env = dict(self.env)
        env.pop("DISPLAY")
        started = time.monotonic()
        subprocess.run([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        floor = time.monotonic() - started
        print(f"second start of {os.path.basename(exe)} ended with 0 after {took:.2f} s "
              f"(goal 2 s; the program ending for want of a display: {floor:.2f} s)", flush=True)
        return took

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.err.close()
        self.cleanup()

    # ---- windows of the display

    def windows(self, title):
        return [int(w) for w in self.x.windows_named(title)]

    def window_of(self, proc, title):
        """The one visible window titled so that belongs to proc."""
        def found():
            mine = [w for w in self.windows(title) if self.pid_of(w) == proc.pid]
            return mine[0] if mine else None
        return wait_until(f"a window {title} of process {proc.pid}", found, 30)

    def pid_of(self, window):
        out = self.x.prop(window, "_NET_WM_PID")
        return int(out.split("=")[1]) if "=" in out else None

    def stacking(self):
        """Managed windows, bottom to top."""
        out = self.x.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], check=False)
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]

    def above(self, upper, lower):
        order = self.stacking()
        return upper in order and lower in order and order.index(upper) > order.index(lower)

    def active(self):
        out = self.x.run(["xdotool", "getactivewindow"], check=False).strip()
        return int(out) if out.isdigit() else None

    def hidden(self, window):
        return "_NET_WM_STATE_HIDDEN" in self.x.prop(window, "_NET_WM_STATE")

    def raise_window(self, window):
        self.x.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        wait_until("the test's window on top and active",
                   lambda: self.stacking()[-1:] == [window] and self.active() == window)


def bus_owner_pid(env, name):
    """The process that owns the name on the session bus, or None."""
    def call(method, arg):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                            "--object-path", "/org/freedesktop/DBus",
                            "--method", "org.freedesktop.DBus." + method, arg],
                           env=env, capture_output=True, text=True, timeout=30)
        return r.stdout.strip()
    if call("NameHasOwner", name) != "(true,)":
        return None
    out = call("GetConnectionUnixProcessID", name)
    return int(re.search(r"uint32 (\d+)", out).group(1))


def test_linux_session_bus(args):
    bus = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    expect(bus, "no session bus: run this case under dbus-run-session")
    with XSession() as x:
        s = LinuxSession(args, x, bus)
        try:
            first = s.start(args.client)
            client = s.window_of(first, CLIENT_TITLE)
            expect(bus_owner_pid(s.env, "app.vellamoria.Client") == first.pid,
                   "the first client does not own app.vellamoria.Client on the session bus")
            # The desktop still knows the window by the program's own name (StartupWMClass).
            wm_class = s.x.prop(client, "WM_CLASS")
            expect('"vellamoria-client", "vellamoria-client"' in wm_class, f"WM_CLASS {wm_class.strip()}")

            # Another role meanwhile: a window of its own, in front of the client's.
            admin_proc = s.start(args.admin)
            admin = s.window_of(admin_proc, ADMIN_TITLE)
            expect(bus_owner_pid(s.env, "app.vellamoria.Admin") == admin_proc.pid,
                   "the admin shell does not own app.vellamoria.Admin")
            s.raise_window(admin)
            expect(s.above(admin, client), f"admin window not above the client's: {s.stacking()}")

            # A second client: ends at once; the first's window comes forward.
            s.second_start(args.client)
            wait_until("the client's window above the admin's and active",
                       lambda: s.above(client, admin) and s.active() == client)
            expect(s.windows(CLIENT_TITLE) == [client],
                   f"client windows {s.windows(CLIENT_TITLE)}, expected only {client}")
            expect(first.poll() is None and admin_proc.poll() is None, "a running shell ended")

            # Minimised and behind the admin's window: restored and in front.
            s.raise_window(admin)
            s.x.run(["xdotool", "windowminimize", "--sync", str(client)], check=False)
            wait_until("the client's window minimised", lambda: s.hidden(client))
            s.second_start(args.client)
            wait_until("the minimised client's window restored, above the admin's and active",
                       lambda: not s.hidden(client) and s.above(client, admin) and s.active() == client)
            expect(s.windows(CLIENT_TITLE) == [client], f"client windows {s.windows(CLIENT_TITLE)}")

            # The first killed: its name goes with it, and a new start opens a window.
            first.send_signal(signal.SIGKILL)
            first.wait()
            wait_until("app.vellamoria.Client free on the bus",
                       lambda: bus_owner_pid(s.env, "app.vellamoria.Client") is None)
            third = s.start(args.client)
            s.window_of(third, CLIENT_TITLE)
            expect(third.poll() is None, f"the new client ended with {third.returncode}")
            expect(bus_owner_pid(s.env, "app.vellamoria.Client") == third.pid,
                   "the new client does not own app.vellamoria.Client")
            expect(admin_proc.poll() is None, "the admin shell ended")
        finally:
            s.close()


def test_linux_without_bus(args):
    """No session bus: each start runs on its own, as before, and nothing is said about it."""
    with XSession() as x:
        s = LinuxSession(args, x, None)
        try:
            expect("DBUS_SESSION_BUS_ADDRESS" not in s.env, "the session has a bus")
            first = s.start(args.client)
            s.window_of(first, CLIENT_TITLE)
            second = s.start(args.client)
            s.window_of(second, CLIENT_TITLE)
            expect(first.poll() is None and second.poll() is None, "a client ended")
            for proc in (first, second):
                said = [line for line in s.stderr(proc).splitlines()
                        if re.search(r"bus|GLib-GIO|GApplication|Gtk-WARNING", line, re.I)]
                expect(not said, f"the shell said: {said}")
        finally:
            s.close()


# -------------------------------------------------------------------------------- Windows

def windows_harness(args, case):
    from vltest.wine import Harness
    return Harness(args, case, (1920, 1080))


def shell_env(h, log, scenario):
    from vltest.wine import win_path
    return {"VL_FAKE_WV2_LOG": win_path(os.path.join(h.work, log)),
            "VL_FAKE_WV2_SCENARIO": win_path(h.scenario_file(scenario))}


def calls_of(h, log):
    import json
    path = os.path.join(h.work, log)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line)["call"] for line in f if line.strip()]


def probe(h, *words):
    import json
    code, out, err = h.run(h.args.probe, args=words, timeout=60)
    expect(code == 0, f"window probe {words} failed ({code}): {out} {err}")
    return json.loads(out.strip().splitlines()[-1])


class WindowsSession:
    """Both roles' shells laid out in one folder each, with the stand-in loader beside them;
    each start logs the runtime calls it made to a file of its own."""

    def __init__(self, h):
        import shutil
        self.h = h
        self.exes = {}
        for role in ("client", "admin"):
            folder = h.folder(role)
            exe = os.path.join(folder, os.path.basename(getattr(h.args, role)))
            shutil.copy(getattr(h.args, role), exe)
            shutil.copy(h.args.loader, os.path.join(folder, "WebView2Loader.dll"))
            self.exes[role] = exe
        self.count = 0
        self.running = []

        def scenario_file(text, _h=h):
            self.count += 1
            path = os.path.join(_h.work, f"scenario-{self.count}.txt")
            with open(path, "w") as f:
                f.write(text)
            return path
        h.scenario_file = scenario_file

    def start(self, role, scenario):
        """A start of the role; returns the process and the name of its call log."""
        self.count += 1
        log = f"calls-{self.count}.jsonl"
        proc = self.h.start(self.exes[role], shell_env(self.h, log, scenario))
        proc.started = time.monotonic()
        self.running.append((proc, role))
        return proc, log

    def until_shown(self, log, proc):
        wait_until(f"the shell of {log} showing its first page",
                   lambda: "Navigate" in calls_of(self.h, log) or proc.poll() is not None, 240)
        if proc.poll() is not None:
            raise Failure(f"the shell ended early with {proc.returncode}: {proc.stderr.read()}")

    def second_start(self):
        proc, log = self.start("client", "after Navigate\nclose\n")
        try:
            out, err = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("a second start of the client did not end: it runs as a shell of its own")
        took = time.monotonic() - proc.started
        expect(proc.returncode == 0, f"second start ended with {proc.returncode}: {err}")
        expect(not calls_of(self.h, log), f"the second start started a browser: {calls_of(self.h, log)}")
        print(f"second start ended with 0 after {took:.2f} s (Wine's own start included)", flush=True)
        return took

    def kill(self, role):
        exe = self.exes[role]
        subprocess.run([self.h.args.wine_run, "taskkill", "/F", "/IM", os.path.basename(exe)],
                       env=self.h.environment({}), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        for proc, r in self.running:
            if r == role:
                try:
                    proc.communicate(timeout=30)
                except subprocess.TimeoutExpired:
                    proc.kill()

    def close(self):
        for role in ("client", "admin"):
            if any(p.poll() is None for p, r in self.running if r == role):
                self.kill(role)


def windows_case(args, body):
    with windows_harness(args, args.case) as h:
        s = WindowsSession(h)
        try:
            body(h, s)
        finally:
            s.close()


def first_client(h, s):
    proc, log = s.start("client", "after Navigate\n")
    s.until_shown(log, proc)
    state = probe(h, "state", "Vellamoria.Client")
    expect(state["found"], "no window of the class Vellamoria.Client")
    return proc, log, state


def test_windows_second_start(args):
    def body(h, s):
        first, _, _ = first_client(h, s)
        # Minimised first: only the message brings it back (and in front; Wine, without a
        # window manager, leaves a minimised window the foreground one).
        state = probe(h, "minimise", "Vellamoria.Client")
        expect(state["iconic"], f"not minimised: {state}")
        time.sleep(2)
        expect(probe(h, "state", "Vellamoria.Client")["iconic"], "the window came back by itself")
        s.second_start()
        state = wait_until("the first client's window restored and in front",
                           lambda: (lambda st: st if not st["iconic"] and st["foreground"] else None)(
                               probe(h, "state", "Vellamoria.Client")), 20)
        expect(state["windows"] == 1, f"{state['windows']} windows of the class Vellamoria.Client")
        expect(first.poll() is None, "the first client ended")
    windows_case(args, body)


def test_windows_other_role(args):
    def body(h, s):
        first, _, _ = first_client(h, s)
        admin, log = s.start("admin", "after Navigate\nclose\n")
        try:
            _, err = admin.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            raise Failure("the admin shell did not show its page and close")
        calls = calls_of(h, log)
        expect("CreateCoreWebView2Controller" in calls and "Navigate" in calls,
               f"the admin shell opened no window of its own: {calls}")
        expect(admin.returncode == 0, f"the admin shell ended with {admin.returncode}: {err}")
        expect(first.poll() is None, "the first client ended")
    windows_case(args, body)


def test_windows_killed_first(args):
    def body(h, s):
        first_client(h, s)
        # A program that asks whether the role runs holds the lock open while the shell dies:
        # still no stale lock for the next start.
        holder = subprocess.Popen([h.args.wine_run, h.args.probe, "hold", "Local\\Vellamoria.Client", "60"],
                                  env=h.environment({}), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True)
        try:
            said = holder.stdout.readline().strip()
            expect(said == "held", f"the probe did not open the lock: {said!r} {holder.stderr.read() if not said else ''}")
            s.kill("client")
            expect(not probe(h, "state", "Vellamoria.Client")["found"], "the killed client's window remains")
            expect(probe(h, "exists", "Local\\Vellamoria.Client")["exists"],
                   "the lock is gone: the test did not hold it open")
            again, log = s.start("client", "after Navigate\nclose\n")
            try:
                _, err = again.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                raise Failure("the new client did not show its page and close")
            calls = calls_of(h, log)
            expect("CreateCoreWebView2Controller" in calls and "Navigate" in calls,
                   f"after the first was killed, a new start opened no window: {calls}")
            expect(again.returncode == 0, f"the new client ended with {again.returncode}: {err}")
        finally:
            if holder.poll() is None:
                subprocess.run([h.args.wine_run, "taskkill", "/F", "/IM", os.path.basename(h.args.probe)],
                               env=h.environment({}), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=60)
                holder.kill()
                holder.communicate()
    windows_case(args, body)


TESTS = named_cases(globals(), "test_")


def main():
    answer_list(TESTS)
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(TESTS))
    for option in ("client", "admin", "work"):
        parser.add_argument("--" + option, required=True)
    for option in ("probe", "loader", "wine-run", "prefix"):
        parser.add_argument("--" + option)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    return run_case(args.case, lambda: TESTS[args.case](args))


if __name__ == "__main__":
    sys.exit(main())

"""The Windows host under Wine: a prefix and a display of its own for each case, the programs
run through tools/wine-run, and what the stand-in WebView2 runtime recorded. Shared by the
host tests and the bridge tests on Windows."""

import fcntl
import json
import os
import re
import shutil
import subprocess

from .checks import Failure, expect
from .xsession import XSession

DIAGNOSTICS = re.compile(r"^(Error calling Webview2Loader: |Result: |Warning: |The browser process ended$|"
                         r"The page has not answered for \d+ s$|"
                         r"The page was lost \d+ times within \d+ s: the offline page$|"
                         r"[\w ]+ failed with [0-9a-f]{8}$)")


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Harness:
    def __init__(self, args, case, screen):
        self.args = args
        self.screen = screen
        self.work = os.path.join(args.work, case)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        # A copy of the window tests' prefix (args.prefix, made once and kept) for each case, so
        # that cases run side by side, each on its own display, and leave nothing to the next.
        self.prefix = os.path.join(self.work, "prefix")
        self.display = None
        self.x = None

    # ---- display

    def __enter__(self):
        self.copy_prefix()
        self.x = XSession(*self.screen, window_manager=False)
        self.display = self.x.display
        return self

    def __exit__(self, exc_type, *exc):
        self.end_wine()
        self.x.close()
        if exc_type is None:
            self.remove_prefix()

    def copy_prefix(self):
        """The case's prefix: a copy of the shared one."""
        make_prefix(self.args.wine_run, self.args.prefix)
        copy_prefix(self.args.prefix, self.prefix)

    def remove_prefix(self):
        """A passed case's copy is of no further use; a failed one's stays to be looked at."""
        shutil.rmtree(self.prefix, ignore_errors=True)
        shutil.rmtree(self.prefix + ".home", ignore_errors=True)

    def end_wine(self):
        """Wine keeps one server and desktop per prefix, tied to the display of whoever
        started them: nothing may outlive the case's display."""
        if os.path.isdir(self.prefix):
            env = dict(os.environ, WINEPREFIX=self.prefix)
            subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)

    # ---- layout

    def folder(self, *parts):
        path = os.path.join(self.work, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def app(self, exe, loader=False):
        """A folder holding the program, with the stand-in loader beside it when asked."""
        app = self.folder("app")
        target = os.path.join(app, os.path.basename(exe))
        shutil.copy(exe, target)
        if loader:
            shutil.copy(self.args.loader, os.path.join(app, "WebView2Loader.dll"))
        return target

    def runtime_folder(self, base):
        """The runtime's layout: <base>/EBWebView/x64/EmbeddedBrowserWebView.dll."""
        lib = os.path.join(base, "EBWebView", "x64")
        os.makedirs(lib, exist_ok=True)
        shutil.copy(self.args.runtime, os.path.join(lib, "EmbeddedBrowserWebView.dll"))
        return os.path.join(lib, "EmbeddedBrowserWebView.dll")

    def scenario(self, text):
        path = os.path.join(self.work, "scenario.txt")
        with open(path, "w") as f:
            f.write(text)
        return path

    # ---- running

    def environment(self, extra):
        env = dict(os.environ)
        for key in list(env):
            if key.startswith("VL_FAKE_WV2_") or key == "VELLAMORIA_DEBUG":
                del env[key]
        env["DISPLAY"] = self.display
        env["WINEPREFIX"] = self.prefix
        env["VL_FAKE_WV2_LOG"] = win_path(self.log_path())
        env.update(extra)
        return env

    def log_path(self):
        return os.path.join(self.work, "calls.jsonl")

    def start(self, exe, extra=None, cwd=None, args=()):
        return subprocess.Popen([self.args.wine_run, exe, *args], cwd=cwd or self.folder("cwd"),
                                env=self.environment(extra or {}), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, errors="replace")

    def run(self, exe, extra=None, cwd=None, args=(), timeout=120):
        proc = self.start(exe, extra, cwd, args)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            out, err = self.stop(proc, exe)
            raise Failure(f"{os.path.basename(exe)} did not end within {timeout} s; stderr:\n{err}")
        return proc.returncode, out, err

    def stop(self, proc, exe):
        """Ends a Windows program that hangs: killing wine's launcher would leave the
        program itself running (and holding its output open)."""
        subprocess.run([self.args.wine_run, "taskkill", "/F", "/IM", os.path.basename(exe)],
                       env=self.environment({}), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        proc.kill()
        try:
            return proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            return "", "(output lost)"

    def calls(self):
        if not os.path.exists(self.log_path()):
            return []
        with open(self.log_path(), encoding="utf-8") as f:
            calls = [json.loads(line) for line in f if line.strip()]
        errors = [c["what"] for c in calls if c["call"] == "error"]
        expect(not errors, "the stand-in runtime saw misuse: " + "; ".join(errors))
        return calls

    def probe_dialog(self):
        """Reads and dismisses the failure dialog; returns what it showed. Every case starts
        Wine's services in its own copy of the prefix: beside other cases and the setup tests'
        fresh prefix a dialog has taken up to half a minute to appear, so it is given two."""
        code, out, err = self.run(self.args.probe, args=("120",), timeout=180)
        expect(code == 0, f"no failure dialog appeared ({out.strip()} {err.strip()})")
        return json.loads(out.strip().splitlines()[-1])

    def error_text(self, code):
        _, out, _ = self.run(self.args.probe, args=("--error-text", code))
        return json.loads(out.strip().splitlines()[-1]).rstrip()

    def reg(self, *args):
        # Wine at times fails to start reg.exe at all when a program of the prefix has just
        # ended ("Application could not be started"): that is Wine's, not the entry's, so it
        # is asked once more.
        for _ in range(2):
            code, out, err = self.run("reg", args=args)
            if code == 0 or "could not be started" not in out + err:
                break
        expect(code == 0, f"reg {' '.join(args)} failed: {out} {err}")


def make_prefix(wine_run, base):
    """Makes the shared prefix `base` unless it is made already (tools/wine-run makes a prefix
    on first use): the first to need it makes it while the others wait, and Wine's server has
    ended, so its registry is on disk, before anyone copies it."""
    os.makedirs(os.path.dirname(base), exist_ok=True)
    with open(base + ".copy.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isfile(os.path.join(base, "system.reg")):
            env = dict(os.environ, WINEPREFIX=base)
            subprocess.run([wine_run, "cmd", "/c", "exit"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
            subprocess.run(["wineserver", "-w"], env=env, timeout=120)
        expect(os.path.isfile(os.path.join(base, "system.reg")), f"no Wine prefix made at {base}")


# What Wine never writes to once the prefix is made: shared between copies by hard links, so
# that a copy costs a second and no disk space (the prefix is mostly these, 700 MB).
PROGRAM_FILES = (".dll", ".exe", ".sys", ".drv", ".nls", ".ocx", ".cpl", ".acm", ".tlb", ".ds")


def copy_prefix(base, prefix):
    """A prefix of its own: Wine's programs and libraries linked, everything else (registry,
    ini files) copied; the user's folders that Wine links to the prefix's home (Documents,
    Desktop, ...) point at a home of the copy's own."""
    home = base + ".home"
    own_home = prefix + ".home"
    os.makedirs(own_home, exist_ok=True)
    for folder, dirs, files in os.walk(base):
        target = os.path.join(prefix, os.path.relpath(folder, base))
        os.makedirs(target, exist_ok=True)
        for name in dirs + files:
            source, dest = os.path.join(folder, name), os.path.join(target, name)
            if os.path.islink(source):
                link = os.readlink(source)
                if link == home or link.startswith(home + os.sep):
                    link = own_home + link[len(home):]
                os.symlink(link, dest)
                if name in dirs:
                    dirs.remove(name)
            elif name in files:
                if name.lower().endswith(PROGRAM_FILES):
                    os.link(source, dest)
                else:
                    shutil.copy2(source, dest)


def diagnostics(stderr):
    return [line for line in stderr.splitlines() if DIAGNOSTICS.match(line)]


def check_clean_exit(code, err):
    expect(code == 0, f"exit status {code}, expected 0; stderr:\n{err}")
    expect(not diagnostics(err), f"unexpected diagnostics: {diagnostics(err)}")

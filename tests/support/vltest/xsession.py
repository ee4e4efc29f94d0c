"""A private X display for GUI tests: Xvfb on a display number it picks itself, openbox as the
window manager (maximising needs one), window queries through the X tools, screenshots
straight from the server.
Without the window manager it is the bare display the Wine harnesses run on. Also the Linux
shell started on such a display in a home of its own (ShellProcess)."""

import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from .checks import exit_status, wait_until


def headless_env(env, home):
    """What a root shell in a container needs to start WebKit at all: the web process sandbox
    (bubblewrap) cannot set up its namespaces there. The shell itself never does this. Also a
    user session of its own: its own home and runtime folder, no session bus."""
    env = dict(env)
    if os.geteuid() == 0:
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    env["HOME"] = home
    for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env.pop("WAYLAND_DISPLAY", None)
    # A session of its own: a bus from outside would make shells of different tests (or the
    # desktop's own shell) one, each later start only bringing the first forward. A test that
    # wants a bus brings its own.
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env["GDK_BACKEND"] = "x11"
    env["NO_AT_BRIDGE"] = "1"  # no accessibility bus to wait for
    return env


class DisplayLock:
    """A display number held for one X server of the tests (see reserve_display)."""

    def __init__(self, number, fd):
        self.number, self.fd = number, fd

    def release(self):
        os.close(self.fd)


def reserve_display(first=100, last=999):
    """A display number no other test holds, until released. Xvfb finds a free number by its
    listening socket alone: the abstract one, which each network namespace has apart (tests
    with a loopback of their own run in one), and the file /tmp/.X11-unix/X<n>, which all
    share. Two servers could so own one number, or one server's exit unlink the file of the
    next that took its number; clients reaching the server through the abstract socket never
    notice, but WebKit's sandboxed web process reaches it through the file only, fails to open
    the display, and takes the shell down with it. A lock on a file of our own per number,
    which every namespace sees alike, makes the number the test's alone."""
    folder = "/tmp/vellamoria-displays"  # beside /tmp/.X11-unix, whatever TMPDIR says
    os.makedirs(folder, exist_ok=True)
    try:
        os.chmod(folder, 0o1777)  # the next test may run as another user
    except OSError:
        pass
    start = first + (os.getpid() % (last - first + 1))
    for i in range(last - first + 1):
        number = first + (start - first + i) % (last - first + 1)
        if os.path.exists(f"/tmp/.X{number}-lock"):  # an X server not of the tests
            continue
        fd = os.open(os.path.join(folder, f"{number}.lock"), os.O_RDWR | os.O_CREAT, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        return DisplayLock(number, fd)
    raise RuntimeError(f"no free display number between {first} and {last}")


class XSession:
    # A till's common screen. Without a GPU WebKit composites every frame in software, at a
    # cost that grows with the window (a maximised 1920x1080 one costs twice this): the tests
    # that need more room ask for it, and the tools (the demo, the benchmarks, whose figures
    # were taken on 1920x1080) say which they use.
    def __init__(self, width=1366, height=768, window_manager=True):
        self.width, self.height = width, height
        self.grabber = None
        # A server that never lets the window manager in (seen a few times a day on the busy
        # 2-core machine: a query of the root window hung for good) is given up and the
        # session started again, once; that is the harness's trouble, not the shell's.
        for attempt in range(2):
            self.procs = []
            self._start_server()
            if not window_manager or self._start_window_manager():
                return
            self.close()
        raise RuntimeError(f"openbox did not take the screen of {self.display} twice")

    def _start_server(self):
        # A number no test holds may still be taken by an X server that is not the tests'
        # (the desktop's, say): Xvfb then ends at once, and the next number is tried.
        for _ in range(5):
            self.display_lock = reserve_display()
            number = self.display_lock.number
            read_fd, write_fd = os.pipe()
            xvfb = subprocess.Popen(
                ["Xvfb", f":{number}", "-displayfd", str(write_fd), "-screen", "0",
                 f"{self.width}x{self.height}x24", "-nolisten", "tcp"],
                pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
            os.close(write_fd)
            with os.fdopen(read_fd, "rb") as pipe:
                started = pipe.readline().strip() == str(number).encode()
            if started:
                self.procs.append(xvfb)
                self.display = f":{number}"
                self.env = dict(os.environ, DISPLAY=self.display)
                return
            xvfb.wait()
            self.display_lock.release()
            self.display_lock = None
        raise RuntimeError("Xvfb did not start on any of five display numbers")

    def _start_window_manager(self):
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(wm)
        # openbox owns the screen once it has set _NET_SUPPORTING_WM_CHECK.
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                     env=self.env, capture_output=True, text=True,
                                     timeout=5).stdout
            except subprocess.TimeoutExpired:
                continue
            if "window id" in out:
                return True
            time.sleep(0.05)
        return False

    def close(self):
        if self.grabber is not None:
            self.grabber.close()
            self.grabber = None
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        # Only once the server has gone (and unlinked its socket) may another take the number.
        if getattr(self, "display_lock", None):
            self.display_lock.release()
            self.display_lock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def run(self, args, check=True):
        r = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30)
        if check and r.returncode != 0:
            raise RuntimeError(f"{args[0]} failed: {r.stderr.strip()}")
        return r.stdout

    def find_window(self, name, timeout=30):
        """The visible top-level window whose title is exactly `name`."""
        found = wait_until(f"a window titled {name!r}", lambda: self.windows_named(f"^{name}$"),
                           timeout)
        return int(found[0])

    def windows_named(self, pattern):
        return self.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                        check=False).split()

    def geometry(self, window):
        """The client area (x, y, width, height) on the screen."""
        out = self.run(["xwininfo", "-id", str(window)])
        values = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
                values["Width"], values["Height"])

    def prop(self, window, name):
        return self.run(["xprop", "-id", str(window), name], check=False)

    def screenshot(self, path):
        """The whole screen, read straight from the server (an ImageMagick round trip through
        a PNG cost over half a CPU-second a shot, and tests wait by taking them); also written
        to `path` as a PNG for whoever looks into a failure."""
        if self.grabber is None:
            self.grabber = WindowGrabber(self.display)
        image = self.grabber.grab(self.grabber.root)
        if image is None:
            raise RuntimeError(f"the screen of {self.display} could not be read")
        image.save_png(path)
        return image

    def close_window(self, window):
        """Alt+F4 on the window once it has the focus: in openbox the window manager's close
        (WM_DELETE_WINDOW), as a person closes it. On a busy machine the window manager may
        not have given it the focus when asked the first time, and the key would go to no
        window: it is asked until the window has it."""
        def focused():
            self.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
            return self.run(["xdotool", "getactivewindow"], check=False).strip() == str(window)

        wait_until(f"the focus for window {window}", focused, 15, 0.3)
        self.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])

    def click_middle(self, window):
        """A left click in the middle of the window's client area, as a person clicks a page."""
        gx, gy, gw, gh = self.geometry(window)
        self.run(["xdotool", "mousemove", str(gx + gw // 2), str(gy + gh // 2)])
        self.run(["xdotool", "click", "1"])

    def end_shell(self, window, how, proc, timeout, failure):
        """Ends the shell as a person would, `how` being "Alt+F4" (the window's close) or
        "vlExit" (a click on the page, which calls it): its exit status and the milliseconds
        from the moment xdotool handed the key or click to the X server (it flushes before it
        ends; its own start is not the shell's time) until the process ended."""
        if how == "Alt+F4":
            self.close_window(window)
        else:
            self.click_middle(window)
        sent = time.time()
        status = exit_status(proc, timeout, failure)
        return status, (time.time() - sent) * 1000

    def wait_for_colour(self, window, colour, shot_path, timeout=30):
        """The screenshot once `colour` shows in the middle of the window's client area (300 x 60
        around its centre), or the last one taken when it did not within `timeout`; with the
        client area it was looked for in."""
        deadline = time.time() + timeout
        while True:
            gx, gy, gw, gh = self.geometry(window)
            image = self.screenshot(shot_path)
            cx, cy = gx + gw // 2, gy + gh // 2
            if any(near(p[2], colour, 40) for p in image.region(cx - 150, cy - 30, 300, 60)) or \
                    time.time() > deadline:
                return image, (gx, gy, gw, gh)
            time.sleep(0.3)

    def wait_for_splash(self, window, shot_path, timeout=30):
        """The screenshot once the shell's splash is painted inside the window's client area
        (as wait_for_colour)."""
        return self.wait_for_colour(window, SPLASH_TEXT, shot_path, timeout)


class ShellProcess:
    """The Linux shell, or a test driver around its start-up, on a display of the test's own
    (`display_env`, XSession.env) in a fresh home with its stderr kept there (`stderr_path`).
    `env` adds variables to headless_env's (None removes one); `sandbox` keeps the web process
    sandbox on, which headless_env switches off for root. `stop` kills it if it still runs and
    removes the home."""

    def __init__(self, command, display_env, env=None, sandbox=False, home_prefix="vl-shell-",
                 executable=None):
        self.home, self.cleanup = scratch(home_prefix)
        environment = headless_env(display_env, self.home)
        if sandbox:  # nothing switched off: bubblewrap starts as root here too
            environment.pop("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", None)
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        self.stderr_path = os.path.join(self.home, "stderr")
        with open(self.stderr_path, "w") as stderr:
            self.proc = subprocess.Popen(command, executable=executable, env=environment,
                                         stdout=subprocess.DEVNULL, stderr=stderr)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        # Stopped while a test fails: what the shell said is the first clue, and its home
        # (where it was kept) goes now.
        if sys.exc_info()[0] is not None:
            self.print_stderr()
        self.cleanup()

    def print_stderr(self):
        print_stderr(self.stderr_path, self.proc.returncode)


def print_stderr(path, status, last=40):
    """The end of a shell's stderr kept in `path`, for a test that failed."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()[-last:]
    except OSError:
        return
    print(f"the shell's stderr (exit status {status}, last {last} lines):",
          *(f"  | {line}" for line in lines), sep="\n", flush=True)


class Image:
    """Pixels of a screenshot as RGB bytes."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def save_png(self, path):
        """Truecolour, no filter, the quickest compression: for looking at, not for keeping."""
        row = self.width * 3
        raw = b"".join(b"\0" + self.data[y * row:(y + 1) * row] for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body)))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" +
                    chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def region(self, x0, y0, w, h):
        for y in range(y0, y0 + h):
            row = self.data[(y * self.width + x0) * 3:(y * self.width + x0 + w) * 3]
            for x in range(w):
                yield x0 + x, y, tuple(row[x * 3:x * 3 + 3])


def hex_colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


# The splash's colours: its background and its text.
SPLASH_BACKGROUND = hex_colour("#2b1d16")
SPLASH_TEXT = hex_colour("#e9c77b")


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def scratch(prefix):
    path = tempfile.mkdtemp(prefix=prefix)
    return path, lambda: shutil.rmtree(path, ignore_errors=True)


class WindowGrabber:
    """Takes a window's client area straight from the X server (XGetImage through libX11), in
    a few milliseconds, for tests that watch what a window shows frame by frame."""

    def __init__(self, display):
        import ctypes
        import ctypes.util
        self.c = ctypes
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that is gone or not mapped is a failed grab, not the end of the test.
        self.on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(self.on_error)
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.root = x.XDefaultRootWindow(self.dpy)

    def grab(self, window):
        """The client area as an Image, or None when the window cannot be read now."""
        c, x = self.c, self.x
        root, gx, gy = c.c_ulong(), c.c_int(), c.c_int()
        w, h, border, depth = c.c_uint(), c.c_uint(), c.c_uint(), c.c_uint()
        if not x.XGetGeometry(self.dpy, window, c.byref(root), c.byref(gx), c.byref(gy),
                              c.byref(w), c.byref(h), c.byref(border), c.byref(depth)):
            return None
        image = x.XGetImage(self.dpy, window, 0, 0, w.value, h.value, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None

        class XImage(c.Structure):
            _fields_ = [("width", c.c_int), ("height", c.c_int), ("xoffset", c.c_int),
                        ("format", c.c_int), ("data", c.c_void_p), ("byte_order", c.c_int),
                        ("bitmap_unit", c.c_int), ("bitmap_bit_order", c.c_int),
                        ("bitmap_pad", c.c_int), ("depth", c.c_int), ("bytes_per_line", c.c_int),
                        ("bits_per_pixel", c.c_int)]
        info = XImage.from_address(image)
        width, height, stride, bits = info.width, info.height, info.bytes_per_line, info.bits_per_pixel
        raw = c.string_at(info.data, stride * height)
        x.XFree(info.data)
        x.XFree(image)
        if bits != 32:
            raise RuntimeError(f"{bits} bits per pixel")
        # 32-bit TrueColor, least significant byte first: B, G, R, unused.
        rgb = bytearray(width * height * 3)
        for row in range(height):
            line = raw[row * stride:row * stride + width * 4]
            out = row * width * 3
            rgb[out:out + width * 3:3] = line[2::4]
            rgb[out + 1:out + width * 3:3] = line[1::4]
            rgb[out + 2:out + width * 3:3] = line[0::4]
        return Image(width, height, bytes(rgb))

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None

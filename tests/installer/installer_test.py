#!/usr/bin/env python3
"""The role setups under Wine, headless, in a throwaway prefix.

`prefix` makes a fresh Wine prefix; every other case works in a copy of it of its own, makes
the setups it needs with packaging/windows/make-setup (around a loopback test build of the
shell) and runs them silently, then reads what they left: files, shortcuts (.lnk parsed
here), the uninstall entry (reg query), the setup's log. The client's names (--name, --folder,
--description) come from the role table as the build hands them to make-setup; what the cases
expect to find is written here, on its own.
Usage: installer_test.py --make-setup ... <case>
"""
import argparse
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Failure, answer_list, expect, named_cases, run_case, wait_until  # noqa: E402
from vltest.wine import win_path  # noqa: E402
from vltest.xsession import XSession  # noqa: E402

DESCRIPTION = "Vellamoria – Bestellen"
EXE = "Client_Vellamoria.exe"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Client_Vellamoria"
RUNTIME_PRODUCT = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
# Where the runtime is recorded, as the 64-bit registry view names the keys.
MACHINE_32 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\EdgeUpdate\\ClientState\\" + RUNTIME_PRODUCT
MACHINE_64 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + RUNTIME_PRODUCT
USER_CLIENTS = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + RUNTIME_PRODUCT
NO_RUNTIME = ("Die Microsoft Edge WebView2 Runtime wurde auf diesem Rechner nicht gefunden. "
              "Vellamoria – Bestellen startet erst, wenn sie installiert ist. "
              "Download: https://developer.microsoft.com/en-us/microsoft-edge/webview2/")
RUNNING = "Abgebrochen: Vellamoria – Bestellen läuft noch"
REQUIRED = "Exit-Status 3: installiert, aber keine WebView2 Runtime (/REQUIRERUNTIME)."


# ------------------------------------------------------------------ shell links

def read_lnk(path):
    """The parts of a shell link (MS-SHLLINK) a user relies on: target, arguments, working
    folder, icon, description."""
    with open(path, "rb") as f:
        data = f.read()
    expect(len(data) >= 0x4C and struct.unpack_from("<I", data, 0)[0] == 0x4C, f"{path}: not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 0x01:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    link = {"target": None}
    if flags & 0x02:  # HasLinkInfo
        size, header, info_flags, _, base, _, suffix = struct.unpack_from("<7I", data, at)
        if info_flags & 0x01:  # VolumeIDAndLocalBasePath
            if header >= 0x24:
                base_u, suffix_u = struct.unpack_from("<2I", data, at + 0x1C)
                link["target"] = utf16z(data, at + base_u) + utf16z(data, at + suffix_u)
            else:
                link["target"] = ansiz(data, at + base) + ansiz(data, at + suffix)
        at += size
    unicode = bool(flags & 0x80)
    for flag, name in ((0x04, "description"), (0x08, "relative"), (0x10, "workdir"),
                       (0x20, "arguments"), (0x40, "icon")):
        if flags & flag:
            count = struct.unpack_from("<H", data, at)[0]
            at += 2
            width = 2 if unicode else 1
            raw = data[at:at + count * width]
            link[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            at += count * width
    link["icon_index"] = struct.unpack_from("<i", data, 0x38)[0]
    return link


def ansiz(data, at):
    return data[at:data.index(b"\0", at)].decode("latin-1")


def utf16z(data, at):
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


# ------------------------------------------------------------------ harness

class Harness:
    def __init__(self, args, case):
        self.args = args
        self.work = os.path.join(args.work, case)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.prefix = os.path.join(self.work, "prefix")
        self.display = None
        self.x = None

    def __enter__(self):
        self.x = XSession(1920, 1080, window_manager=False)
        self.display = self.x.display
        return self

    def __exit__(self, *exc):
        if os.path.isdir(self.prefix):
            self.wineserver("-k")
        self.x.close()

    def copy_prefix(self):
        expect(os.path.isfile(os.path.join(self.args.prefix, "system.reg")),
               f"no Wine prefix at {self.args.prefix} (the installer_prefix test makes it)")
        subprocess.run(["cp", "-a", self.args.prefix, self.prefix], check=True)
        # One server for the whole case: each Wine start would otherwise bring up its own.
        self.wineserver("-p")

    def wineserver(self, *args):
        env = dict(os.environ, WINEPREFIX=self.prefix)
        subprocess.run(["wineserver", *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)

    def environment(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VL_", "VELLAMORIA_"))}
        env.update(DISPLAY=self.display, WINEPREFIX=self.prefix)
        env.update(extra or {})
        return env

    def run(self, exe, *args, extra=None, timeout=120):
        # Output goes through files: Wine's own services, started by whichever program comes
        # first, keep what they inherit open for as long as the server lives.
        with open(os.path.join(self.work, "stdout"), "w+") as out, open(os.path.join(self.work, "stderr"), "w+") as err:
            proc = subprocess.run([self.args.wine_run, exe, *args], env=self.environment(extra), cwd=self.work,
                                  stdout=out, stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            return proc.returncode, out.read(), err.read()

    def start(self, exe, extra=None):
        return subprocess.Popen([self.args.wine_run, exe], env=self.environment(extra), cwd=self.work,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # ---- the prefix's Windows folders, seen from Linux

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def user_folder(self, *parts):
        users = [u for u in glob.glob(self.drive_c("users", "*")) if os.path.basename(u) != "Public"]
        expect(len(users) == 1, f"users in the prefix: {users}")
        return os.path.join(users[0], *parts)

    def program_files(self, *parts):
        return self.drive_c("Program Files", *parts)

    def start_menu_link(self):
        return self.drive_c("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", DESCRIPTION + ".lnk")

    def desktop_link(self):
        return self.drive_c("users", "Public", "Desktop", DESCRIPTION + ".lnk")

    def linux_path(self, windows):
        expect(windows[1:3] == ":\\", f"not a drive path: {windows!r}")
        expect(windows[0].upper() == "C", f"not on drive C: {windows!r}")
        return self.drive_c(*windows[3:].split("\\"))

    # ---- setups

    def make_setup_command(self, version, out, exe=None):
        """make-setup's command line as the build gives it, for a setup of `version` at `out`."""
        numeric = ".".join((version.split(".") + ["0"] * 4)[:4])
        return [sys.executable, self.args.make_setup, "--name", self.args.name, "--folder", self.args.folder,
                "--app-id", self.args.app_id,
                "--description", self.args.description, "--runtime-product", self.args.runtime_product,
                "--runtime-oldest", self.args.runtime_oldest,
                "--version", version, "--numeric-version", numeric, "--exe", exe or self.args.shell,
                "--icons", self.args.icons, "--makensis", self.args.makensis, "--out", out]

    def make_setup(self, version, exe=None, folder=None, sign=None, env=None):
        out = os.path.join(folder or os.path.join(self.work, "setups", version),
                           f"Client_Vellamoria-Setup-{version}.exe")
        command = self.make_setup_command(version, out, exe)
        proc = subprocess.run(command + (sign or []), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
        expect(proc.returncode == 0, f"make-setup failed:\n{proc.stdout}\n{proc.stderr}")
        return out, proc.stdout + proc.stderr

    def install(self, setup, *switches, expect_status=0, extra=None):
        """Runs a setup silently with a log of its own; returns the log's lines."""
        log = os.path.join(self.work, f"setup-{len(os.listdir(self.work))}.log")
        code, out, err = self.run(setup, "/S", "/LOG=" + win_path(log), *switches, extra=extra)
        lines = read_log(log)
        expect(code == expect_status,
               f"{os.path.basename(setup)} {' '.join(switches)}: status {code}, expected {expect_status}; "
               f"log: {lines}; stderr: {err[-2000:]}")
        return lines

    def uninstall(self, folder, *switches):
        log = os.path.join(self.work, f"uninstall-{len(os.listdir(self.work))}.log")
        uninstaller = os.path.join(folder, "Uninstall.exe")
        expect(os.path.isfile(uninstaller), f"no uninstaller in {folder}")
        code, _, err = self.run(uninstaller, "/S", "/LOG=" + win_path(log), *switches)
        expect(code == 0, f"uninstall status {code}; stderr: {err[-2000:]}")
        # The uninstaller hands over to a copy of itself outside the folder it removes and
        # ends at once, as NSIS uninstallers do; the copy says when it is done.
        wait_until("the uninstall to finish", lambda: "Deinstallation beendet." in read_log(log), 60, 0.5)
        return read_log(log)

    def uninstall_entry(self):
        """The uninstall entry's values, or None when there is none (read through an export:
        reg query would show the texts in the console's code page)."""
        exported = os.path.join(self.work, "entry.reg")
        if os.path.exists(exported):
            os.remove(exported)
        code, _, _ = self.run("reg", "export", UNINSTALL_KEY, win_path(exported), "/reg:64", "/y")
        if code != 0:
            return None
        with open(exported, "rb") as f:
            text = f.read().decode("utf-16")
        values = {}
        for line in text.splitlines():
            m = re.match(r'^"((?:[^"\\]|\\.)*)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-fA-F]{8}))$', line)
            if m:
                name, string, dword = m.groups()
                unescape = lambda t: re.sub(r'\\(.)', r'\1', t)
                values[unescape(name)] = int(dword, 16) if dword is not None else unescape(string)
        return values

    def reg_import(self, keys):
        """Replaces the given keys (64-bit view names) by the given values, in one Wine start."""
        lines = ["Windows Registry Editor Version 5.00", ""]
        for key in keys:
            lines += [f"[-{key}]", ""]
        for key, values in keys.items():
            if values:
                lines.append(f"[{key}]")
                lines += [f'"{name}"="{value}"'.replace("\\", "\\\\") for name, value in values.items()]
                lines.append("")
        path = os.path.join(self.work, "entries.reg")
        with open(path, "wb") as f:
            f.write("\r\n".join(lines).encode("utf-16"))
        code, out, err = self.run("reg", "import", win_path(path), "/reg:64")
        expect(code == 0, f"reg import failed: {out} {err}")


def read_log(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return f.read().decode("utf-16").splitlines()


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


# ------------------------------------------------------------------ checks shared by cases

def check_setup_file(h, setup, version, numeric):
    """The setup itself: 64-bit, the role's icon images as they are, a German version record."""
    import pefile  # Debian's python3-pefile
    pe = pefile.PE(setup)
    expect(pe.FILE_HEADER.Machine == 0x8664, f"setup machine {pe.FILE_HEADER.Machine:#x}")
    images = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == pefile.RESOURCE_TYPE["RT_ICON"]:
            for entry in kind.directory.entries:
                for lang in entry.directory.entries:
                    images.append(pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size))
    expected = [file_bytes(os.path.join(h.args.icons, f"icon-{n}.png")) for n in (256, 128, 64, 48, 32, 24, 16)]
    expect(sorted(images) == sorted(expected), f"the setup's icon images are not the role's ({len(images)} images)")
    tables = {st.LangID.decode(): {k.decode(): v.decode() for k, v in st.entries.items()}
              for info in pe.FileInfo[0] if hasattr(info, "StringTable") for st in info.StringTable}
    german = [t for lang, t in tables.items() if lang.startswith("0407")]
    expect(len(german) == 1, f"version record languages {list(tables)}")
    strings = german[0]
    wanted = {"FileDescription": DESCRIPTION + " – Setup", "ProductName": "Client_Vellamoria",
              "CompanyName": "Vellamoria", "FileVersion": version, "ProductVersion": version,
              "OriginalFilename": f"Client_Vellamoria-Setup-{version}.exe"}
    wrong = {k: strings.get(k) for k, v in wanted.items() if strings.get(k) != v}
    expect(not wrong, f"version strings differ: {wrong}")
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16,
               fixed.FileVersionLS & 0xFFFF]
    expect(numbers == numeric, f"numeric file version {numbers}, expected {numeric}")


def check_installed(h, folder, version, desktop=True, loader=False):
    exe = os.path.join(folder, EXE)
    expect(os.path.isfile(exe), f"{EXE} is not in {folder}")
    expect(file_bytes(exe) == file_bytes(h.args.shell), "the installed program is not the packed one")
    files = [EXE, "Uninstall.exe"] + (["WebView2Loader.dll"] if loader else [])
    expect(sorted(os.listdir(folder)) == sorted(files), f"files installed: {os.listdir(folder)}")
    if loader:
        expect(file_bytes(os.path.join(folder, "WebView2Loader.dll")) == file_bytes(h.args.loader),
               "the installed WebView2Loader.dll is not the bundled one")

    windows_folder = "C:\\" + os.path.relpath(folder, h.drive_c()).replace("/", "\\")
    windows_exe = windows_folder + "\\" + EXE
    links = [h.start_menu_link()] + ([h.desktop_link()] if desktop else [])
    for path in links:
        expect(os.path.isfile(path), f"no shortcut {path}")
        link = read_lnk(path)
        expect(link["target"] and link["target"].lower() == windows_exe.lower(),
               f"{os.path.basename(path)} points at {link['target']!r}, expected {windows_exe!r}")
        expect(link.get("description") == DESCRIPTION, f"shortcut description {link.get('description')!r}")
        expect(link.get("workdir", "").lower() == windows_folder.lower(), f"shortcut folder {link.get('workdir')!r}")
        expect(link.get("icon", "").lower() == windows_exe.lower() and link["icon_index"] == 0,
               f"shortcut icon {link.get('icon')!r},{link['icon_index']}")
    if not desktop:
        expect(not os.path.exists(h.desktop_link()), "a desktop shortcut was made with /NODESKTOP")

    entry = h.uninstall_entry()
    expect(entry is not None, "no uninstall entry")
    size_kb = (sum(os.path.getsize(os.path.join(folder, name)) for name in files) + 1023) // 1024
    expected = {
        "DisplayName": DESCRIPTION,
        "DisplayVersion": version,
        "Publisher": "Vellamoria",
        "DisplayIcon": f'"{windows_exe}",0',
        "InstallLocation": windows_folder,
        "UninstallString": f'"{windows_folder}\\Uninstall.exe"',
        "QuietUninstallString": f'"{windows_folder}\\Uninstall.exe" /S',
        "EstimatedSize": size_kb,
        "NoModify": 1,
        "NoRepair": 1,
    }
    differences = {k: (entry.get(k), v) for k, v in expected.items()
                   if (entry.get(k).lower() if isinstance(v, str) and entry.get(k) else entry.get(k))
                   != (v.lower() if isinstance(v, str) else v)}
    expect(not differences, f"uninstall entry (found, expected): {differences}")


def check_removed(h, folder):
    if os.path.exists(folder):
        raise Failure(f"{folder} is still there: {os.listdir(folder)}")
    expect(not os.path.exists(h.start_menu_link()), "the Start-menu shortcut is still there")
    expect(not os.path.exists(h.desktop_link()), "the desktop shortcut is still there")
    expect(h.uninstall_entry() is None, "the uninstall entry is still there")


def user_data(h):
    """The shell's data as a user's sessions leave it: the device identity and browser data."""
    identity = h.user_folder("AppData", "Roaming", "Vellamoria", "Client", "identity.json")
    browser = h.user_folder("AppData", "Local", "Vellamoria", "Client", "WebView2", "EBWebView", "Local State")
    for path, content in ((identity, b'{"deviceId":"3f2a9c1e-0d4b-4e8a-9b7c-5a6d1e2f3a4b","name":"Kasse 2"}\n'),
                          (browser, b'{"browser":{}}')):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    return {identity: file_bytes(identity), browser: file_bytes(browser)}


def register_runtime(h, base, version):
    """A runtime folder laid out as the shell's loader looks for it."""
    folder = os.path.join(base, version)
    lib = os.path.join(folder, "EBWebView", "x64")
    os.makedirs(lib, exist_ok=True)
    open(os.path.join(lib, "EmbeddedBrowserWebView.dll"), "wb").close()
    return folder


def run_installed_shell(h, folder, bring_loader=True, entry="CreateCoreWebView2EnvironmentWithOptions",
                        module="\\program files\\vellamoria\\client\\webview2loader.dll", extra=None):
    """The installed program starts under the stand-in runtime (a loader beside it, brought
    here or installed, or a registered runtime) and shows the splash; returns its stderr."""
    loader = os.path.join(folder, "WebView2Loader.dll")
    if bring_loader:
        shutil.copy(h.args.loader, loader)
    calls_log = os.path.join(h.work, "calls.jsonl")
    if os.path.exists(calls_log):
        os.remove(calls_log)
    scenario = os.path.join(h.work, "scenario.txt")
    with open(scenario, "w") as f:
        f.write("after Navigate\nclose\n")
    code, _, err = h.run(os.path.join(folder, EXE), extra=dict(extra or {}, VL_FAKE_WV2_LOG=win_path(calls_log),
                                                               VL_FAKE_WV2_SCENARIO=win_path(scenario)))
    if bring_loader:
        os.remove(loader)
    expect(code == 0, f"the installed shell ended with status {code}; stderr:\n{err[-2000:]}")
    with open(calls_log, encoding="utf-8") as f:
        calls = [json.loads(line) for line in f if line.strip()]
    expect(calls and calls[0]["call"] == entry, f"first call {calls[:1]}, expected {entry}")
    expect(calls[0]["module"].lower().endswith(module.lower()), f"the stand-in loaded from {calls[0]['module']}")
    # The splash, served from the shell's own address (the stand-in records what it got).
    splash = [c for c in calls if c["call"] == "resource.answered"]
    with open(os.path.join(h.args.pages, "splash.html"), encoding="utf-8") as f:
        expect(splash and splash[0]["content"] == f.read(), "the installed shell did not show the splash page")
    return err


# ------------------------------------------------------------------ cases

def case_prefix(args):
    shutil.rmtree(args.prefix, ignore_errors=True)
    env = dict(os.environ, WINEPREFIX=args.prefix)
    env.pop("DISPLAY", None)
    subprocess.run([args.wine_run, "cmd", "/c", "exit"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=280)
    subprocess.run(["wineserver", "-w"], env=env, timeout=120)
    expect(os.path.isfile(os.path.join(args.prefix, "system.reg")), "wineboot made no prefix")


def case_install_uninstall(h):
    """Silent install, the installed shell, silent uninstall keeping the user's data; again
    into a folder of the deployer's choice without the desktop shortcut, and an uninstall
    that removes the data too."""
    h.copy_prefix()
    setup, _ = h.make_setup("1.0.0")
    check_setup_file(h, setup, "1.0.0", [1, 0, 0, 0])
    folder = h.program_files("Vellamoria", "Client")

    log = h.install(setup)
    expect(any(line == "Vellamoria – Bestellen 1.0.0 installiert in C:\\Program Files\\Vellamoria\\Client."
               for line in log), f"setup log: {log}")
    check_installed(h, folder, "1.0.0")
    run_installed_shell(h, folder)
    data = user_data(h)

    h.uninstall(folder)
    check_removed(h, folder)
    expect(not os.path.exists(h.program_files("Vellamoria")), "the empty Vellamoria folder is left behind")
    for path, content in data.items():
        expect(os.path.isfile(path) and file_bytes(path) == content, f"uninstall touched {path}")

    # /D= goes last and unquoted (Wine would quote a path with spaces); the folder already
    # holds someone else's file.
    other = h.drive_c("Kasse", "Bestellen")
    os.makedirs(other)
    with open(os.path.join(other, "notiz.txt"), "w") as f:
        f.write("nicht von uns")
    h.install(setup, "/NODESKTOP", "/D=C:\\Kasse\\Bestellen")
    expect(sorted(os.listdir(other)) == sorted([EXE, "Uninstall.exe", "notiz.txt"]), f"files: {os.listdir(other)}")
    os.remove(os.path.join(other, "notiz.txt"))
    check_installed(h, other, "1.0.0", desktop=False)
    with open(os.path.join(other, "notiz.txt"), "w") as f:
        f.write("nicht von uns")
    h.uninstall(other, "/REMOVEDATA")
    expect(os.listdir(other) == ["notiz.txt"], f"uninstall left or took: {os.listdir(other)}")
    shutil.rmtree(other)
    check_removed(h, other)
    for path in data:
        expect(not os.path.exists(path), f"{path} survived /REMOVEDATA")
    expect(not os.path.exists(h.user_folder("AppData", "Roaming", "Vellamoria")), "empty Vellamoria data folder left")
    expect(not os.path.exists(h.user_folder("AppData", "Local", "Vellamoria")), "empty Vellamoria browser folder left")


def case_bundled_loader(h):
    """A setup built with Microsoft's loader (the stand-in's here) installs it beside the
    shell, which reaches the browser through it first although a runtime is registered too;
    a setup without it takes away the one an earlier setup installed (the shell then finds
    the runtime its own way) but leaves one the deployer put there; uninstall removes it.
    The process and the shortcuts carry the role's AppUserModelID."""
    h.copy_prefix()
    folder = h.program_files("Vellamoria", "Client")
    runtime = register_runtime(h, h.drive_c("Runtimes"), "120.0.2210.91")
    runtime_dll = os.path.join(runtime, "EBWebView", "x64", "EmbeddedBrowserWebView.dll")
    shutil.copy(h.args.runtime, runtime_dll)
    h.reg_import({MACHINE_32: {"EBWebView": win_path(runtime)}})
    bundled, _ = h.make_setup("1.0.0", sign=["--loader", h.args.loader])
    plain, _ = h.make_setup("1.0.1")
    installed_loader = "C:\\Program Files\\Vellamoria\\Client\\WebView2Loader.dll"

    # Wine keeps no property store in a shell link (its own reports say "stub"): what can be
    # seen here is that each shortcut's store was given a value and committed, without a
    # failure in the log. The .lnk itself is checked on Windows (README's check list).
    log = h.install(bundled, extra={"WINEDEBUG": "-all,fixme+shell"})
    with open(os.path.join(h.work, "stderr"), encoding="utf-8", errors="replace") as f:
        traced = f.read()
    check_installed(h, folder, "1.0.0", loader=True)
    expect(not any("AppUserModelID" in line for line in log), f"setup log: {log}")
    for call in ("propertystore_SetValue", "propertystore_Commit"):
        expect(traced.count(call) == 2, f"{call} made {traced.count(call)} times for two shortcuts")

    # The process names itself before its first window: Wine keeps no AppUserModelID either,
    # but reports the call, and its window trace shows the order on the UI thread.
    err = run_installed_shell(h, folder, bring_loader=False, extra={"WINEDEBUG": "-all,fixme+shcore,trace+win"})
    expect(f"WebView2: Microsoft's loader {installed_loader}" in err.splitlines(), f"stderr: {err[-3000:]}")
    lines = err.splitlines()
    named = [i for i, line in enumerate(lines)
             if re.match(r'^[0-9a-f]+:fixme:shcore:SetCurrentProcessExplicitAppUserModelID L"Vellamoria\.Client"', line)]
    expect(len(named) == 1, f"the AppUserModelID was set {len(named)} times: {[l for l in lines if 'AppUserModel' in l]}")
    thread = lines[named[0]].split(":", 1)[0]
    # Top-level windows, the ones the taskbar shows (COM's own message-only window comes first).
    windows = [i for i, line in enumerate(lines)
               if line.startswith(thread + ":trace:win:WIN_CreateWindowEx") and " parent=0000000000000000 " in line]
    expect(windows and windows[0] > named[0],
           f"a window was made before the AppUserModelID was set: {[lines[i] for i in windows[:1]]}")

    # Upgraded by a setup without the loader: the shell takes its own way to the runtime.
    h.install(plain)
    check_installed(h, folder, "1.0.1")
    err = run_installed_shell(h, folder, bring_loader=False, entry="CreateWebViewEnvironmentWithOptionsInternal",
                              module="\\runtimes\\120.0.2210.91\\ebwebview\\x64\\embeddedbrowserwebview.dll")
    expect(any(line.startswith("WebView2: the shell's own loader, runtime ") for line in err.splitlines()),
           f"stderr: {err[-2000:]}")

    # A loader the deployer put there is theirs: neither an upgrade nor the uninstall takes it.
    shutil.copy(h.args.loader, os.path.join(folder, "WebView2Loader.dll"))
    h.install(plain)
    h.uninstall(folder)
    expect(os.listdir(folder) == ["WebView2Loader.dll"], f"left after the uninstall: {os.listdir(folder)}")
    os.remove(os.path.join(folder, "WebView2Loader.dll"))

    h.install(bundled)
    check_installed(h, folder, "1.0.0", loader=True)
    h.uninstall(folder)
    check_removed(h, folder)


def case_upgrade(h):
    """An older install is replaced, keeping the user's data byte for byte; while the older
    shell runs, a silent setup changes nothing and says why."""
    h.copy_prefix()
    older_exe = os.path.join(h.work, "older", EXE)
    os.makedirs(os.path.dirname(older_exe))
    with open(older_exe, "wb") as f:
        f.write(file_bytes(h.args.shell) + b"older build")  # runs the same, differs in its bytes
    older, _ = h.make_setup("0.9.0", exe=older_exe)
    check_setup_file(h, older, "0.9.0", [0, 9, 0, 0])
    newer, _ = h.make_setup("1.0.0")
    folder = h.program_files("Vellamoria", "Client")

    h.install(older, "/NODESKTOP")
    expect(file_bytes(os.path.join(folder, EXE)) == file_bytes(older_exe), "the older program is not installed")
    expect(h.uninstall_entry()["DisplayVersion"] == "0.9.0", "the older version is not recorded")
    data = user_data(h)

    # The older shell keeps running (the stand-in plays a runtime, no scenario closes it).
    shutil.copy(h.args.loader, os.path.join(folder, "WebView2Loader.dll"))
    calls_log = os.path.join(h.work, "calls.jsonl")
    shell = h.start(os.path.join(folder, EXE), {"VL_FAKE_WV2_LOG": win_path(calls_log)})
    try:
        wait_until("the older shell to start",
                   lambda: os.path.exists(calls_log) and "resource.answered" in file_bytes(calls_log).decode(),
                   60, 0.5)
        log = h.install(newer, expect_status=2)
        expect(any(line.startswith(RUNNING) for line in log), f"setup log: {log}")
        expect(file_bytes(os.path.join(folder, EXE)) == file_bytes(older_exe), "the running program was replaced")
        expect(sorted(os.listdir(folder)) == sorted([EXE, "Uninstall.exe", "WebView2Loader.dll"]),
               f"files after the refused upgrade: {os.listdir(folder)}")
        expect(h.uninstall_entry()["DisplayVersion"] == "0.9.0", "the entry changed although nothing was installed")
    finally:
        h.run("taskkill", "/F", "/IM", EXE)
        shell.wait(timeout=60)
    os.remove(os.path.join(folder, "WebView2Loader.dll"))

    h.install(newer)
    check_installed(h, folder, "1.0.0")
    for path, content in data.items():
        expect(file_bytes(path) == content, f"the upgrade changed {path}")


def case_runtime(h):
    """Finding the runtime as the shell's loader does; without one the setup says so in
    German and still installs; a runtime installer beside the setup is run silently."""
    h.copy_prefix()
    setup, _ = h.make_setup("1.0.0")
    folder = h.program_files("Vellamoria", "Client")
    runtimes = h.drive_c("Runtimes")
    found = "Microsoft Edge WebView2 Runtime gefunden: "

    log = h.install(setup)
    expect(NO_RUNTIME in log and REQUIRED not in log, f"no German notice without a runtime; log: {log}")
    check_installed(h, folder, "1.0.0")
    # A deployment script asks for a status of its own; the program is installed all the same.
    shutil.rmtree(folder)
    log = h.install(setup, "/REQUIRERUNTIME", expect_status=3)
    expect(NO_RUNTIME in log and REQUIRED in log, f"/REQUIRERUNTIME without a runtime; log: {log}")
    check_installed(h, folder, "1.0.0")

    machine = register_runtime(h, runtimes, "120.0.2210.91")
    user_base = os.path.join(runtimes, "user")
    register_runtime(h, user_base, "0.0.0.0")
    cases = [
        # (what, {key: values}, the runtime folder expected, or None)
        ("per machine, ClientState", {MACHINE_32: {"EBWebView": win_path(machine)}}, machine),
        ("per machine, in the 64-bit view only (not where the loader looks)",
         {MACHINE_64: {"EBWebView": win_path(machine)}}, None),
        ("per machine, too old",
         {MACHINE_32: {"EBWebView": win_path(register_runtime(h, runtimes, "86.0.615.99"))}}, None),
        ("per machine, oldest supported",
         {MACHINE_32: {"EBWebView": win_path(register_runtime(h, runtimes, "86.0.616.0"))}},
         os.path.join(runtimes, "86.0.616.0")),
        ("per machine, folder without its library",
         {MACHINE_32: {"EBWebView": win_path(os.path.join(runtimes, "121.0.0.1"))}}, None),
        ("per user, Clients location and pv",
         {USER_CLIENTS: {"location": win_path(user_base), "pv": "121.0.2277.83"}},
         register_runtime(h, user_base, "121.0.2277.83")),
        ("per user, uninstalled (pv 0.0.0.0)", {USER_CLIENTS: {"location": win_path(user_base), "pv": "0.0.0.0"}},
         None),
        ("per user, pv not a version", {USER_CLIENTS: {"location": win_path(user_base), "pv": "121.0.2277"}}, None),
    ]
    for what, entries, expected in cases:
        h.reg_import({key: entries.get(key, {}) for key in (MACHINE_32, MACHINE_64, USER_CLIENTS)})
        log = h.install(setup, "/REQUIRERUNTIME", expect_status=0 if expected else 3)
        if expected:
            expect(found + win_path(expected) in log and NO_RUNTIME not in log and REQUIRED not in log,
                   f"{what}: log {log}")
        else:
            expect(NO_RUNTIME in log and REQUIRED in log and not any(line.startswith(found) for line in log),
                   f"{what}: log {log}")
    h.reg_import({MACHINE_32: {}, MACHINE_64: {}, USER_CLIENTS: {}})


def case_runtime_installer(h):
    """Microsoft's runtime installer placed beside the setup runs silently, once Windows
    trusts its signature, the chain ends in a Microsoft root and Microsoft Corporation made
    it; the file that was checked is held so that nobody can change it until it has run.
    Test certificates play the signers, trusted as roots in this prefix only; the test build
    of the setup takes one test root for Microsoft's (make-setup --test-runtime-root)."""
    h.copy_prefix()
    folder = h.program_files("Vellamoria", "Client")
    runtimes = h.drive_c("Runtimes")
    found = "Microsoft Edge WebView2 Runtime gefunden: "
    test_root = code_signer(h, "Vellamoria Test Root")
    microsoft = issued_signer(h, "Microsoft Corporation", test_root)
    someone = issued_signer(h, "Kassen-Tools GmbH", test_root)
    # Calls itself Microsoft Corporation, and Windows trusts it: but its root is its own.
    impostor = code_signer(h, "Microsoft Corporation")
    setup, _ = h.make_setup("1.0.0", folder=os.path.join(h.work, "deploy"),
                            sign=["--test-runtime-root", test_root + ".der"])
    shipped, _ = h.make_setup("1.0.0", folder=os.path.join(h.work, "deploy-shipped"))

    stub_log = os.path.join(h.work, "stub.log")
    installed = os.path.join(runtimes, "from-setup", "122.0.2365.59")
    stub_env = {"VL_STUB_LOG": win_path(stub_log), "VL_STUB_RUNTIME": win_path(installed)}
    untrusted = "Signatur ungültig oder nicht vertrauenswürdig (0x"
    not_microsoft_root = "Zertifikatskette endet nicht bei einer Microsoft-Stammzertifizierungsstelle (0x"
    for what, beside, signer, reason in (
            ("unsigned", setup, None, untrusted),
            ("signed by someone else under the accepted root", setup, someone,
             "signiert von „Kassen-Tools GmbH“, nicht von Microsoft)."),
            ("signed by Microsoft, then changed", setup, microsoft, untrusted),
            ("named Microsoft Corporation, under a root of its own", setup, impostor, not_microsoft_root),
            # A shipped setup knows no test root: only Microsoft's own roots count.
            ("signed under the test root, checked by a shipped setup", shipped, microsoft, not_microsoft_root)):
        runtime_setup = os.path.join(os.path.dirname(beside), "MicrosoftEdgeWebView2RuntimeInstallerX64.exe")
        shutil.copy(h.args.stub, runtime_setup)
        if signer:
            sign_file(runtime_setup, signer)
        if what.endswith("changed"):
            with open(runtime_setup, "r+b") as f:
                f.seek(0x400)
                byte = f.read(1)
                f.seek(0x400)
                f.write(bytes([byte[0] ^ 0xFF]))
        # Refused, nothing installs a runtime: a deployment script asking for one learns so.
        log = h.install(beside, "/REQUIRERUNTIME", expect_status=3, extra=stub_env)
        os.remove(runtime_setup)
        expect(not os.path.exists(stub_log), f"{what}: the runtime installer was run")
        refused = "Nicht ausgeführt: " + win_path(runtime_setup) + " ("
        expect(any(line.startswith(refused + reason) for line in log) and NO_RUNTIME in log,
               f"{what}: log {log}")

    runtime_setup = os.path.join(os.path.dirname(setup), "MicrosoftEdgeWebView2RuntimeInstallerX64.exe")
    shutil.copy(h.args.stub, runtime_setup)
    sign_file(runtime_setup, microsoft)
    log = h.install(setup, "/REQUIRERUNTIME", extra=dict(stub_env, VL_STUB_SELF_CHECK="1"))
    with open(stub_log, encoding="utf-8") as f:
        lines = f.read().splitlines()
    # Run from a private copy of the file that was checked.
    expect(lines and lines[0].endswith('\\WebView2RuntimeSetup.exe" /silent /install') and "deploy" not in lines[0],
           f"runtime installer run as {lines[:1]!r}")
    # While it runs, nobody can open that copy to write or delete it: 32 is
    # ERROR_SHARING_VIOLATION.
    expect(lines[1:] == ["open for writing: 32", "open for deleting: 32"], f"the checked file was not held: {lines[1:]}")
    expect(found + win_path(installed) in log and NO_RUNTIME not in log, f"after the runtime installer: {log}")
    check_installed(h, folder, "1.0.0")


def code_signer(h, name):
    """A self-signed code-signing certificate, trusted as a root in the case's prefix."""
    base = os.path.join(h.work, "signer-" + re.sub(r"\W", "", name))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key",
                    "-out", base + ".pem", "-days", "2", "-subj", f"/CN={name}/O={name}",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "extendedKeyUsage=codeSigning",
                    "-addext", "keyUsage=digitalSignature,keyCertSign"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "x509", "-in", base + ".pem", "-outform", "DER", "-out", base + ".der"], check=True)
    code, _, err = h.run(h.args.stub, "--trust", win_path(base + ".der"))
    expect(code == 0, f"could not trust the test certificate for {name}: status {code} {err}")
    return base


def issued_signer(h, name, issuer):
    """A code-signing certificate issued by a signer of code_signer's."""
    base = os.path.join(h.work, "issued-" + re.sub(r"\W", "", name))
    subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key",
                    "-out", base + ".csr", "-subj", f"/CN={name}/O={name}"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(base + ".ext", "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n")
    subprocess.run(["openssl", "x509", "-req", "-in", base + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
                    "-CAcreateserial", "-days", "2", "-extfile", base + ".ext", "-out", base + ".leaf.pem"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The signature carries the whole chain, as Microsoft's do.
    with open(base + ".pem", "wb") as f:
        f.write(file_bytes(base + ".leaf.pem") + file_bytes(issuer + ".pem"))
    return base


def sign_file(path, signer):
    subprocess.run(["osslsigncode", "sign", "-certs", signer + ".pem", "-key", signer + ".key", "-h", "sha256",
                    "-in", path, "-out", path + ".signed"], check=True, stdout=subprocess.DEVNULL)
    os.replace(path + ".signed", path)


PASSWORD = "kassen geheim $7!"
SHIM = """#!/bin/sh
# Records how osslsigncode is called, then calls it (or, for a timestamped run, only copies).
/usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.argv[1:]))' "$@" >> "$SHIM_LOG"
if [ -n "$SHIM_COPY_ONLY" ]; then
  while [ $# -gt 0 ]; do case $1 in -in) in=$2; shift;; -out) out=$2; shift;; esac; shift; done
  exec cp "$in" "$out"
fi
exec /usr/bin/osslsigncode "$@"
"""


def security_directory(path):
    import pefile  # Debian's python3-pefile
    pe = pefile.PE(path, fast_load=True)
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    return entry.VirtualAddress, entry.Size


def case_signing(h):
    """With a certificate: the program, the uninstaller and the setup carry a SHA-256
    signature that osslsigncode accepts; the password never reaches a command line or the
    output; a timestamp server only when one is configured. Without: nothing is signed."""
    keys = os.path.join(h.work, "keys")
    os.makedirs(keys)
    cert, key, p12 = (os.path.join(keys, n) for n in ("cert.pem", "key.pem", "cert.p12"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=Vellamoria Test Signing/O=Vellamoria",
                    "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                    "-passout", "env:VL_TEST_PASSWORD"], env=dict(os.environ, VL_TEST_PASSWORD=PASSWORD),
                   check=True)
    shim_dir = os.path.join(h.work, "shim")
    os.makedirs(shim_dir)
    with open(os.path.join(shim_dir, "osslsigncode"), "w") as f:
        f.write(SHIM)
    os.chmod(os.path.join(shim_dir, "osslsigncode"), 0o755)
    shim_log = os.path.join(h.work, "osslsigncode-calls.jsonl")
    env = dict(os.environ, PATH=shim_dir + ":" + os.environ["PATH"], SHIM_LOG=shim_log,
               VL_SIGN_SECRET=PASSWORD)
    sign = ["--pkcs12", p12, "--password-env", "VL_SIGN_SECRET"]

    def calls():
        if not os.path.exists(shim_log):
            return []
        with open(shim_log) as f:
            return [json.loads(line) for line in f]

    def verify(path):
        proc = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        expect(proc.returncode == 0, f"osslsigncode does not accept {path}:\n{proc.stdout[-1500:]}")
        expect("sha256" in proc.stdout.lower(), f"{path}: not a SHA-256 digest:\n{proc.stdout[-1500:]}")
        expect(security_directory(path)[1] > 0, f"{path}: no security directory")

    signed_dir = os.path.join(h.work, "signed")
    setup, output = h.make_setup("1.0.0", folder=signed_dir, sign=sign, env=env)
    staged = os.path.join(signed_dir, "Client_Vellamoria", EXE)
    verify(staged)
    verify(setup)
    h.copy_prefix()
    h.install(setup)
    folder = h.program_files("Vellamoria", "Client")
    expect(file_bytes(os.path.join(folder, EXE)) == file_bytes(staged), "the setup did not install the signed program")
    verify(os.path.join(folder, EXE))
    verify(os.path.join(folder, "Uninstall.exe"))

    made = calls()
    expect(len(made) == 3, f"expected the program, the uninstaller and the setup signed, got {len(made)} calls")
    for argv in made:
        expect(not any(PASSWORD in a for a in argv), f"the password is on a command line: {argv}")
        expect("-readpass" in argv and argv[argv.index("-h") + 1] == "sha256", f"signed as {argv}")
        expect(not {"-t", "-ts"} & set(argv), f"a timestamp server without one configured: {argv}")
    expect(PASSWORD not in output, "the password is in the build's output")

    # A timestamp server, once configured, is asked (the shim only copies: no traffic).
    os.remove(shim_log)
    h.make_setup("1.0.0", folder=os.path.join(h.work, "stamped"),
                 sign=sign + ["--timestamp", "http://timestamp.invalid/"], env=dict(env, SHIM_COPY_ONLY="1"))
    expect(all(a[a.index("-ts") + 1] == "http://timestamp.invalid/" for a in calls() if "-ts" in a)
           and len([a for a in calls() if "-ts" in a]) == 3, f"timestamped runs: {calls()}")

    # A wrong password fails the build, without showing either password.
    os.remove(shim_log)
    proc = subprocess.run(h.make_setup_command("1.0.0", os.path.join(h.work, "wrong", "setup.exe")) + sign,
                          env=dict(env, VL_SIGN_SECRET="falsches wort"), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    expect(proc.returncode != 0, "signing with a wrong password succeeded")
    expect(calls(), f"the build failed before signing:\n{proc.stdout}")
    expect("falsches wort" not in proc.stdout and PASSWORD not in proc.stdout, "a password is in the output")

    # No certificate: nothing is signed, osslsigncode is never called.
    os.remove(shim_log)
    unsigned_dir = os.path.join(h.work, "unsigned")
    setup, _ = h.make_setup("1.0.0", folder=unsigned_dir, env=env)
    for path in (setup, os.path.join(unsigned_dir, "Client_Vellamoria", EXE)):
        expect(security_directory(path) == (0, 0), f"{path} carries a signature")
    expect(not calls(), f"osslsigncode was called without a certificate: {calls()}")


CASES = named_cases(globals())


def main():
    answer_list(CASES)
    parser = argparse.ArgumentParser()
    for option in ("make-setup", "makensis", "shell", "loader", "runtime", "stub", "wine-run", "icons", "pages",
                   "work", "prefix", "name", "folder", "app-id", "description", "runtime-product",
                   "runtime-oldest"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()

    def case():
        if args.case == "prefix":
            case_prefix(args)
            return
        with Harness(args, args.case) as h:
            CASES[args.case](h)
        # A passed case's prefix copy is of no further use (and large); a failed one's stays.
        shutil.rmtree(h.prefix, ignore_errors=True)
    return run_case(args.case, case)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Tests of the Debian package. Usage:
package_test.py <version|contents|install_run_remove> --debian-version <debian-version.py>
    --icons <folder>
    --shipped <deb> --roles client,admin,root --loopback <deb> --ports P1 P2 --version <text>
    --work <folder>

`contents` reads both packages (the shipped one is never installed); `install_run_remove`
installs the loopback build's package, runs it under Xvfb and removes it again. It needs root
and leaves a machine that already has a package of this name alone (exit 77: skipped)."""

import argparse
import configparser
import gzip
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import SKIP, Failure, answer_list, exit_status, expect, named_cases, run_case  # noqa: E402
from vltest.servers import Candidate, Reports, SilentServer, report_page  # noqa: E402
from vltest.xsession import SPLASH_BACKGROUND as BACKGROUND, SPLASH_TEXT as GOLD  # noqa: E402
from vltest.xsession import ShellProcess, XSession, headless_env, near, scratch  # noqa: E402

PACKAGE = "vellamoria"
# The menu entry's name is the executable's description (Windows' FileDescription).
NAMES = {"client": "Vellamoria \u2013 Bestellen", "admin": "Vellamoria \u2013 Admin",
         "root": "Vellamoria \u2013 Root"}
TITLES = {"client": "Vellamoria"}


def run(args, check=True, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    if check and r.returncode != 0:
        raise Failure(f"{' '.join(args)} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r


def debian_version(args, text):
    """The packaging's own mapping, called in this process."""
    if not hasattr(debian_version, "module"):
        found = importlib.util.spec_from_file_location("debian_version", args.debian_version)
        debian_version.module = importlib.util.module_from_spec(found)
        found.loader.exec_module(debian_version.module)
    return debian_version.module.debian_version(text)


# ---------------------------------------------------------------------------------------------

def test_version(args):
    # Build version -> Debian version; each must also be valid to dpkg.
    table = [
        ("1.0.0", "1.0.0"),
        ("2", "2"),
        ("1.2.3.4.5", "1.2.3.4.5"),
        ("2.5-rc1", "2.5~rc1"),
        ("1.0.0-beta.2+build.7", "1.0.0~beta.2+build.7"),
        ("1.0-rc-2", "1.0~rc.2"),
        ("1.0+git-5", "1.0+git.5"),
        ("v1.4", "1.4"),
        ("1.0 final", "1.0.final"),
        ("1_0", "1.0"),
        ("3:1.0", "3.1.0"),                 # no epoch sneaks in
        ("1.0\u2013neu", "1.0.neu"),
        ("beta", "0~beta"),
        ("-1", "0~~1"),
        ("vNext", "0~vNext"),
    ]
    wrong = []
    for text, wanted in table:
        got = debian_version(args, text)
        if got != wanted:
            wrong.append(f"{text!r} -> {got!r}, not {wanted!r}")
        valid = run(["dpkg", "--validate-version", got], check=False)
        if valid.returncode != 0:
            wrong.append(f"{text!r} -> {got!r}, which dpkg refuses: {valid.stderr.strip()}")
    expect(not wrong, "\n".join(wrong))

    # Order as the versions mean it: a pre-release before its release, metadata after it.
    ordered = ["beta", "0.9", "1.0.0-alpha", "1.0.0-rc1", "1.0.0", "1.0.0+build.2", "1.0.1",
               "1.10"]
    mapped = [debian_version(args, t) for t in ordered]
    for (a, da), (b, db) in zip(zip(ordered, mapped), zip(ordered[1:], mapped[1:])):
        expect(run(["dpkg", "--compare-versions", da, "lt", db], check=False).returncode == 0,
               f"{a!r} ({da}) does not sort before {b!r} ({db})")

    # What the build asks for the package's file name, through the command line.
    cli = run([sys.executable, args.debian_version, "2.5-rc1"]).stdout
    expect(cli == "2.5~rc1\n", f"2.5-rc1 printed {cli!r}")
    empty = run([sys.executable, args.debian_version, ""], check=False)
    expect(empty.returncode != 0 and "empty" in empty.stderr,
           f"an empty version was accepted: {empty.stdout!r} {empty.stderr!r}")


# ---------------------------------------------------------------------------------------------

def extract(deb, into):
    run(["dpkg-deb", "-x", deb, into])


def listing(deb):
    """path -> "mode owner/group" of every entry in the package's data."""
    out = run(["dpkg-deb", "-c", deb]).stdout
    entries = {}
    for line in out.splitlines():
        mode, owner, _, _, _, path = line.split(None, 5)
        path = path.split(" -> ")[0]
        if path.startswith("./"):
            path = path[1:]
        entries[path.rstrip("/") or "/"] = f"{mode} {owner}"
    return entries


def read_desktop(path):
    parser = configparser.RawConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return dict(parser["Desktop Entry"])


def icon_sizes(args):
    return sorted(int(f[5:-4]) for f in os.listdir(args.icons)
                  if f.startswith("icon-") and f.endswith(".png"))


def check_package(args, deb, roles, where):
    problems = []
    fields = {}
    for name in ("Package", "Version", "Architecture", "Maintainer", "Depends", "Installed-Size",
                 "Description"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    version = debian_version(args, args.version)
    if (fields["Package"], fields["Version"], fields["Architecture"]) != (PACKAGE, version, arch):
        problems.append(f"control: {fields['Package']} {fields['Version']} "
                        f"{fields['Architecture']}, not {PACKAGE} {version} {arch}")
    if os.path.basename(deb) != f"{PACKAGE}_{version}_{arch}.deb":
        problems.append(f"file name {os.path.basename(deb)}")
    # Computed from the executables: the GUI libraries must be there, each with a version
    # dpkg-shlibdeps took from their symbols files.
    depends = [d.strip() for d in fields["Depends"].split(",")]
    for lib in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libc6"):
        if not any(d.startswith(lib + " (>= ") for d in depends):
            problems.append(f"Depends lacks a versioned {lib}: {fields['Depends']}")

    sizes = icon_sizes(args)
    doc = f"/usr/share/doc/{PACKAGE}"
    wanted = {f"{doc}/copyright", f"{doc}/changelog.gz"}
    for role in roles:
        wanted |= {f"/usr/bin/vellamoria-{role}", f"/usr/share/applications/vellamoria-{role}.desktop",
                   f"/usr/share/man/man1/vellamoria-{role}.1.gz"}
        if deb == args.shipped:  # the shipped programs bring their workstation checks
            wanted |= {f"/usr/bin/vellamoria-{role}-check",
                       f"/usr/share/man/man1/vellamoria-{role}-check.1.gz"}
    wanted |= {f"/usr/share/icons/hicolor/{s}x{s}/apps/{PACKAGE}.png" for s in sizes}
    entries = listing(deb)
    files = {p for p, mode in entries.items() if not mode.startswith("d")}
    if files != wanted:
        problems.append(f"files missing: {sorted(wanted - files)}; unexpected: {sorted(files - wanted)}")
    for path, mode in entries.items():
        executable = path.startswith("/usr/bin/")
        expected_mode = ("drwxr-xr-x" if mode.startswith("d") else
                         "-rwxr-xr-x" if executable else "-rw-r--r--") + " root/root"
        if mode != expected_mode:
            problems.append(f"{path}: {mode}, not {expected_mode}")

    with tempfile.TemporaryDirectory(prefix="vl-deb-", dir=args.work) as root:
        extract(deb, root)
        for role in roles:
            exe = os.path.join(root, f"usr/bin/vellamoria-{role}")
            if not os.path.isfile(exe):
                continue
            sections = run(["readelf", "-S", "-W", exe]).stdout
            if ".debug_info" in sections or ".symtab" in sections:
                problems.append(f"vellamoria-{role} is not stripped")
            desktop = os.path.join(root, f"usr/share/applications/vellamoria-{role}.desktop")
            if not os.path.isfile(desktop):
                continue
            valid = run(["desktop-file-validate", desktop], check=False)
            if valid.returncode != 0 or valid.stdout.strip():
                problems.append(f"desktop-file-validate vellamoria-{role}.desktop: "
                                f"{valid.stdout.strip()} {valid.stderr.strip()}")
            entry = read_desktop(desktop)
            want = {"Type": "Application", "Name": NAMES.get(role, "?"),
                    "Exec": f"vellamoria-{role}", "Icon": PACKAGE, "Categories": "Office;",
                    "StartupWMClass": f"vellamoria-{role}", "Terminal": "false"}
            got = {k: entry.get(k) for k in want}
            if got != want:
                problems.append(f"vellamoria-{role}.desktop: {got}, not {want}")
            man = run(["man", "--warnings", "-l", "-Tutf8",
                       os.path.join(root, f"usr/share/man/man1/vellamoria-{role}.1.gz")],
                      check=False, env=dict(os.environ, MANWIDTH="80"))
            if man.returncode != 0 or man.stderr.strip() or f"vellamoria-{role}" not in \
                    man.stdout.replace("\u2010", "-"):
                problems.append(f"man page of vellamoria-{role}: {man.stderr.strip()}")
        for size in sizes:
            with open(os.path.join(args.icons, f"icon-{size}.png"), "rb") as a:
                path = os.path.join(root, f"usr/share/icons/hicolor/{size}x{size}/apps/{PACKAGE}.png")
                if not os.path.isfile(path):
                    continue
                with open(path, "rb") as b:
                    if a.read() != b.read():
                        problems.append(f"{size}x{size} icon differs from icon-{size}.png")
        changelog = os.path.join(root, doc.lstrip("/"), "changelog.gz")
        if os.path.isfile(changelog):
            first = gzip.open(changelog, "rt", encoding="utf-8").readline()
            if not first.startswith(f"{PACKAGE} ({version}) "):
                problems.append(f"changelog starts {first!r}")
    return [f"{where}: {p}" for p in problems]


def test_contents(args):
    os.makedirs(args.work, exist_ok=True)
    problems = check_package(args, args.shipped, args.roles, "shipped package")
    problems += check_package(args, args.loopback, ["client"], "loopback package")

    lint = run(["lintian", "--display-info", "--pedantic", "--tag-display-limit", "0",
                args.shipped, args.loopback],
               check=False)
    print(lint.stdout)
    tags = [line for line in lint.stdout.splitlines() if line[:2] in ("E:", "W:")]
    if tags or lint.returncode not in (0,):
        problems.append(f"lintian ({lint.returncode}): " + ("\n".join(tags) or lint.stderr))
    expect(not problems, "\n".join(problems))


def test_cmake_install(args):
    """`cmake --install` into a prefix of its own installs what the shipped package holds
    under /usr: the same files with the same modes and the same bytes (the programs once
    stripped as the package's are)."""
    os.makedirs(args.work, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="vl-install-", dir=args.work) as prefix, \
            tempfile.TemporaryDirectory(prefix="vl-deb-", dir=args.work) as unpacked:
        run([args.cmake, "--install", args.build, "--prefix", prefix])
        extract(args.shipped, unpacked)
        installed, packed = {}, {}
        for tree, into, base in ((prefix, installed, prefix),
                                 (os.path.join(unpacked, "usr"), packed, unpacked + "/usr")):
            for folder, _, files in os.walk(tree):
                for name in files:
                    path = os.path.join(folder, name)
                    into["/" + os.path.relpath(path, base)] = path
        expect(sorted(installed) == sorted(packed),
               f"installed but not packed: {sorted(set(installed) - set(packed))}; "
               f"packed but not installed: {sorted(set(packed) - set(installed))}")
        differ = []
        for rel, path in installed.items():
            other = packed[rel]
            if os.stat(path).st_mode & 0o777 != os.stat(other).st_mode & 0o777:
                differ.append(f"{rel}: mode {os.stat(path).st_mode & 0o777:o}")
            if rel.startswith("/bin/"):
                stripped = path + ".stripped"
                run(["strip", "-o", stripped, path])
                run(["objcopy", "--remove-section=.comment", stripped])
                path = stripped
            with open(path, "rb") as a, open(other, "rb") as b:
                if a.read() != b.read():
                    differ.append(f"{rel}: other bytes")
        expect(not differ, "; ".join(differ))


# ---------------------------------------------------------------------------------------------

def package_status():
    r = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], check=False)
    return r.stdout.strip() if r.returncode == 0 else ""


def purge():
    if package_status():
        run(["dpkg", "--purge", PACKAGE], check=False)


def closing_installed(exe, home, port, step):
    """The installed shell, as a new user starts it from the menu (a fresh home, the sandbox
    on), with the app loaded: how soon the process ends after Alt+F4 and after vlExit."""
    reports = Reports()
    page = """report({step: "loaded"});
document.addEventListener("click", () => vlExit());"""
    candidate = Candidate(port, app=lambda n: report_page(reports.url, page)).start()
    try:
        for n, how in enumerate(("Alt+F4", "vlExit"), 1):
            with XSession() as x:
                shell = ShellProcess(["vellamoria-client"], x.env, sandbox=True,
                                     home_prefix="vl-package-user-", executable=exe)
                try:
                    reports.log.wait_nth(lambda r: r.get("step") == "loaded", n, 60,
                                         f"{how}: the app")
                    window = x.find_window(TITLES["client"])
                    time.sleep(1)
                    status, took = x.end_shell(window, how, shell.proc, 15,
                                               f"{how}: the installed shell did not end")
                    step(f"{how}: ended with status {status} {took:.0f} ms after it")
                    # 100 ms is the goal, reported above; only a shell that waits for
                    # something (seconds) fails, as the machine's load alone can pass 100.
                    expect(status == 0 and took < 5000,
                           f"{how}: the installed shell ended with {status} {took:.0f} ms after it")
                finally:
                    shell.stop()
    finally:
        candidate.stop()
        reports.close()


def test_install_run_remove(args):
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        return SKIP
    if package_status() or os.path.exists("/usr/bin/vellamoria-client"):
        print(f"skipped: this machine already has {PACKAGE} ({package_status() or 'a file'}); "
              f"the test does not touch it")
        return SKIP
    os.makedirs(args.work, exist_ok=True)
    shots = os.path.join(args.work, "installed-splash.png")
    paths = listing(args.loopback)
    there_before = {p for p in paths if os.path.lexists(p)}
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    server = SilentServer([("127.0.0.1", port) for port in args.ports])
    shell = None
    home, cleanup = scratch("vl-package-")
    start = time.time()

    def step(what):
        print(f"{time.time() - start:6.1f} s  {what}", flush=True)

    try:
        # Offline: the dependencies must already be on the machine, so apt fetches nothing.
        deb = os.path.abspath(args.loopback)
        plan = run(["apt-get", "install", "-s", "-q", deb], env=env).stdout
        fetched = [line for line in plan.splitlines()
                   if line.startswith("Inst ") and not line.startswith(f"Inst {PACKAGE} ")]
        expect(not fetched, "dependencies missing (tools/setup installs them):\n" +
               "\n".join(fetched))
        step("nothing to fetch")
        run(["apt-get", "install", "-y", "-q", "-o", "DPkg::Lock::Timeout=120", deb], env=env)
        step("installed")
        expect(package_status() == "install ok installed", f"status after install: {package_status()}")
        installed = set(run(["dpkg", "-L", PACKAGE]).stdout.split())
        expect(installed >= {p for p in paths if p != "/"}, "dpkg -L lacks files of the package")

        entry = read_desktop("/usr/share/applications/vellamoria-client.desktop")
        # As the menu starts it (Exec through PATH), but under another process name: the
        # window must still match the entry.
        exe = shutil.which(entry["Exec"], path="/usr/bin:/bin")
        expect(exe == "/usr/bin/vellamoria-client", f"Exec {entry['Exec']} finds {exe}")
        with XSession() as x:
            run_env = headless_env(x.env, home)
            run_env.pop("VELLAMORIA_DEBUG", None)
            shell = subprocess.Popen(["renamed-shell"], executable=exe, env=run_env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            window = x.find_window(TITLES["client"])
            wm_class = x.prop(window, "WM_CLASS").split("=", 1)[-1].strip()
            wanted = f'"{entry["StartupWMClass"]}", "{entry["StartupWMClass"]}"'
            expect(wm_class == wanted, f"WM_CLASS {wm_class}, menu entry wants {wanted}")

            step("window up, WM_CLASS checked")
            image, (gx, gy, gw, gh) = x.wait_for_splash(window, shots)
            # The whole window on a grid of every 5th pixel, the text's box in full (the e2e
            # tests check the splash in detail).
            pixels = [image.pixel(px, py) for py in range(gy, gy + gh, 5)
                      for px in range(gx, gx + gw, 5)]
            background = sum(1 for p in pixels if p == BACKGROUND)
            cx, cy = gx + gw // 2, gy + gh // 2
            gold = sum(1 for _, _, p in image.region(cx - 150, cy - 30, 300, 60)
                       if near(p, GOLD, 12))
            expect(background >= len(pixels) * 0.98 and gold >= 200,
                   f"not the splash: #2b1d16 on {background / len(pixels):.1%} of the window, "
                   f"{gold} pixels of #e9c77b in its middle (screenshot {shots})")

            x.close_window(window)
            status = exit_status(shell, 15, "the installed shell did not end after its window was closed")
            expect(status == 0, f"exit status {status} after closing the window")
            step("splash seen, closed")
        server.close()
        time.sleep(1)  # its accepting threads let go of the listening sockets
        # The second candidate: the first port may still be held a moment after its server closed,
        # and the shell asks the second once the first refuses.
        closing_installed(exe, home, args.ports[1], step)

        run(["apt-get", "purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=120", PACKAGE], env=env)
        expect(not package_status() or "not-installed" in package_status(),
               f"status after removal: {package_status()}")
        left = sorted(p for p in paths if p not in there_before and os.path.lexists(p))
        expect(not left, f"left behind: {left}")
        step("removed")
    finally:
        if shell and shell.poll() is None:
            shell.kill()
            shell.wait()
        purge()
        server.close()
        cleanup()
    return 0


TESTS = named_cases(globals(), "test_")


def main():
    answer_list(TESTS)
    parser = argparse.ArgumentParser()
    parser.add_argument("test", choices=TESTS)
    parser.add_argument("--debian-version", required=True)
    parser.add_argument("--icons", required=True)
    parser.add_argument("--shipped", required=True)
    parser.add_argument("--roles", required=True, type=lambda s: s.split(","))
    parser.add_argument("--loopback", required=True)
    parser.add_argument("--ports", nargs=2, type=int, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    return run_case(args.test, lambda: TESTS[args.test](args))


if __name__ == "__main__":
    sys.exit(main())

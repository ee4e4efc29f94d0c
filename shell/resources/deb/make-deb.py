#!/usr/bin/env python3
"""Builds the Debian package of the Linux port from executables already built.

    make-deb.py --out DIR --version TEXT --maintainer "Name <address>" --icons DIR
                --role ROLE EXECUTABLE NAME [--role ...] [--check ROLE EXECUTABLE ...]
    make-deb.py --debian-version TEXT     # prints the Debian version TEXT becomes

Each role gives /usr/bin/vellamoria-ROLE, its menu entry (NAME is the entry's name) and its
manual page; each --check gives /usr/bin/vellamoria-ROLE-check, the role's workstation check,
with its manual page; the icons of DIR (icon-<size>.png) go into the hicolor theme once for all roles.
Dependencies are what dpkg-shlibdeps finds in the executables. Prints the package's path.
Python 3 standard library and dpkg-dev only."""

import argparse
import gzip
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from email.utils import formatdate

PACKAGE = "vellamoria"
HERE = os.path.dirname(os.path.abspath(__file__))


def debian_version(text):
    """A valid Debian version for the build's version text, ordered as a user would expect.

    A semantic-versioning pre-release sorts before its release ("2.5-rc1" -> "2.5~rc1"), build
    metadata after "+" is kept, a leading "v" of a tag is dropped, and every other character
    Debian does not allow becomes ".". The package is native (its own upstream), so no hyphen
    may remain. A text that does not start with a digit sorts before every numbered one."""
    if not text:
        raise ValueError("the version is empty")
    if re.match(r"[vV][0-9]", text):
        text = text[1:]
    main, plus, build = text.partition("+")
    main = main.replace("-", "~", 1)
    version = re.sub(r"[^A-Za-z0-9.~]", ".", main)
    if plus:
        version += "+" + re.sub(r"[^A-Za-z0-9.+~]", ".", build)
    if not version[0].isdigit():
        version = "0~" + version
    return version


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise SystemExit(f"make-deb: {path} is not a PNG image")
    return struct.unpack(">II", head[16:24])


def roff(text):
    """Text for a manual page line: backslashes, hyphens and the en dash as roff writes them."""
    return (text.replace("\\", "\\e").replace("-", "\\-").replace("\u2013", "\\(en")
            .replace('"', "\\(dq"))


def fill(template, values):
    with open(os.path.join(HERE, template), encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace(f"@{key}@", value)
    leftover = re.search(r"@[A-Z_]+@", text)
    if leftover:
        raise SystemExit(f"make-deb: {template}: nothing fills {leftover.group(0)}")
    return text


def write(root, path, data, mode=0o644):
    full = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    os.chmod(full, mode)


def gzipped(data, mtime):
    # Maximum compression and no file name in the header, as Debian's tools write them.
    return gzip.compress(data.encode("utf-8"), compresslevel=9, mtime=mtime)


def run(args, cwd=None):
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"make-deb: {' '.join(args)} failed:\n{r.stderr.strip()}")
    return r.stdout


def installed_size(root):
    """In KiB, counted as dpkg-gencontrol does: each file rounded up, one per other entry."""
    total = 0
    for folder, dirs, files in os.walk(root):
        if os.path.relpath(folder, root).split(os.sep)[0] == "DEBIAN":
            continue
        total += len(dirs)
        for name in files:
            path = os.path.join(folder, name)
            total += 1 if os.path.islink(path) else (os.path.getsize(path) + 1023) // 1024
    return total


def build(args):
    version = debian_version(args.version)
    # Debian changelogs and tar headers want one moment; reproducible builds name it.
    now = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
    arch = run(["dpkg", "--print-architecture"]).strip()

    # Each of these ends up on one line of a control file, menu entry or changelog.
    for text in [args.version, args.maintainer] + [name for _, _, name in args.role]:
        if not text.isprintable():
            raise SystemExit(f"make-deb: {text!r} holds a line break or control character")

    roles = []
    for role, exe, name in args.role:
        if not re.fullmatch(r"[a-z][a-z0-9]*", role):
            raise SystemExit(f"make-deb: '{role}' is not a role name")
        if not os.path.isfile(exe):
            raise SystemExit(f"make-deb: {exe} is not built")
        roles.append((role, exe, name))
    if not roles:
        raise SystemExit("make-deb: no role given")
    checks = []
    for role, exe in args.check:
        if role not in [r for r, _, _ in roles]:
            raise SystemExit(f"make-deb: a check for '{role}', which is not packed")
        if not os.path.isfile(exe):
            raise SystemExit(f"make-deb: {exe} is not built")
        checks.append((role, exe))

    icons = []
    for entry in sorted(os.listdir(args.icons)):
        m = re.fullmatch(r"icon-([0-9]+)\.png", entry)
        if m:
            size = int(m.group(1))
            path = os.path.join(args.icons, entry)
            if png_size(path) != (size, size):
                raise SystemExit(f"make-deb: {path} is not {size} x {size} pixels")
            icons.append((size, path))
    if not icons:
        raise SystemExit(f"make-deb: no icon-<size>.png in {args.icons}")

    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="make-deb-", dir=args.out)
    try:
        # dpkg-shlibdeps expects a source tree: debian/control and the package's files under
        # debian/<package>/.
        write(work, "debian/control", f"Source: {PACKAGE}\n\nPackage: {PACKAGE}\nArchitecture: any\n")
        root = os.path.join(work, "debian", PACKAGE)
        doc = f"/usr/share/doc/{PACKAGE}"

        binaries = []
        for role, exe, name in roles:
            ident = f"vellamoria-{role}"
            target = os.path.join(root, "usr/bin", ident)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(exe, target)
            os.chmod(target, 0o755)
            # What Debian's own packaging strips: debugging symbols, notes and the compiler's
            # comment; the dynamic symbols stay.
            run(["strip", "--remove-section=.comment", "--remove-section=.note",
                 "--strip-unneeded", target])
            binaries.append(target)
            write(root, f"/usr/share/applications/{ident}.desktop",
                  fill("vellamoria.desktop.in", {"NAME": name, "ID": ident}))
            page = fill("vellamoria.1.in", {
                "UPPER_ID": roff(ident.upper()), "ROFF_ID": roff(ident), "ROFF_NAME": roff(name),
                "VERSION": roff(args.version), "ROLE": role,
                "FOLDER": role[0].upper() + role[1:]})
            write(root, f"/usr/share/man/man1/{ident}.1.gz", gzipped(page, now))

        for role, exe in checks:
            ident = f"vellamoria-{role}-check"
            target = os.path.join(root, "usr/bin", ident)
            shutil.copyfile(exe, target)
            os.chmod(target, 0o755)
            run(["strip", "--remove-section=.comment", "--remove-section=.note",
                 "--strip-unneeded", target])
            binaries.append(target)
            page = fill("vellamoria-check.1.in", {
                "UPPER_ID": roff(ident.upper()), "ROFF_ID": roff(ident),
                "ROFF_SHELL": roff(f"vellamoria-{role}"), "VERSION": roff(args.version)})
            write(root, f"/usr/share/man/man1/{ident}.1.gz", gzipped(page, now))

        for size, path in icons:
            with open(path, "rb") as f:
                write(root, f"/usr/share/icons/hicolor/{size}x{size}/apps/{PACKAGE}.png", f.read())

        write(root, f"{doc}/copyright",
              fill("copyright", {"YEAR": time.strftime("%Y", time.gmtime(now))}))
        changelog = (f"{PACKAGE} ({version}) unstable; urgency=medium\n\n"
                     f"  * Vellamoria {args.version}.\n\n"
                     f" -- {args.maintainer}  {formatdate(now, localtime=True)}\n")
        write(root, f"{doc}/changelog.gz", gzipped(changelog, now))

        out = run(["dpkg-shlibdeps", "-O", *binaries], cwd=work)
        depends = ""
        for line in out.splitlines():
            if line.startswith("shlibs:Depends="):
                depends = line.split("=", 1)[1]
        if not depends:
            raise SystemExit(f"make-deb: dpkg-shlibdeps found no dependencies:\n{out}")

        for folder, dirs, files in os.walk(root):
            os.chmod(folder, 0o755)

        # Lines of two leading spaces are shown as they stand: one program per line.
        names = "".join(f"\n  vellamoria-{role}: {name}" for role, _, name in roles)
        names += "".join(f"\n  vellamoria-{role}-check: workstation check of vellamoria-{role}"
                         for role, _ in checks)
        control = (f"Package: {PACKAGE}\n"
                   f"Version: {version}\n"
                   f"Architecture: {arch}\n"
                   f"Maintainer: {args.maintainer}\n"
                   f"Installed-Size: {installed_size(root)}\n"
                   f"Depends: {depends}\n"
                   f"Section: misc\n"
                   f"Priority: optional\n"
                   f"Description: desktop program of the Vellamoria ordering system\n"
                   f" One window with an embedded browser (WebKitGTK) that finds the\n"
                   f" restaurant's Vellamoria server and shows its web application for\n"
                   f" the program's role.\n"
                   f" .\n"
                   f" Programs:{names}\n")
        write(root, "DEBIAN/control", control)
        sums = []
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            rel = os.path.relpath(folder, root)
            if rel.split(os.sep)[0] == "DEBIAN":
                continue
            for name in sorted(files):
                with open(os.path.join(folder, name), "rb") as f:
                    digest = hashlib.md5(f.read()).hexdigest()
                sums.append(f"{digest}  {os.path.normpath(os.path.join(rel, name))}\n")
        write(root, "DEBIAN/md5sums", "".join(sums))

        deb = os.path.join(args.out, f"{PACKAGE}_{version}_{arch}.deb")
        built = os.path.join(work, os.path.basename(deb))
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(now))
        r = subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, built],
                           capture_output=True, text=True, env=env)
        if r.returncode != 0:
            raise SystemExit(f"make-deb: dpkg-deb failed:\n{r.stderr.strip()}")
        # Whole or not at all: a half-written package never stands under the package's name.
        os.replace(built, deb)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(deb)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--debian-version", metavar="TEXT")
    parser.add_argument("--out")
    parser.add_argument("--version")
    parser.add_argument("--maintainer")
    parser.add_argument("--icons")
    parser.add_argument("--role", nargs=3, action="append", default=[],
                        metavar=("ROLE", "EXECUTABLE", "NAME"))
    parser.add_argument("--check", nargs=2, action="append", default=[],
                        metavar=("ROLE", "EXECUTABLE"))
    args = parser.parse_args()
    if args.debian_version is not None:
        try:
            print(debian_version(args.debian_version))
        except ValueError as e:
            raise SystemExit(f"make-deb: {e}")
        return
    missing = [o for o in ("out", "version", "maintainer", "icons") if getattr(args, o) is None]
    if missing:
        parser.error("missing --" + ", --".join(missing))
    try:
        build(args)
    except ValueError as e:
        raise SystemExit(f"make-deb: {e}")


if __name__ == "__main__":
    main()

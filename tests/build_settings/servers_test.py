#!/usr/bin/env python3
"""A deployer must learn from configure, and again from every packaging step, which server
addresses a build bakes in, and above all when they are still the placeholders."""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Checks  # noqa: E402

PLACEHOLDERS = ["https://vellamoria.example", "http://192.168.1.20:8080"]
WARNING = "placeholder server addresses"


def configure(cmake, source, build, *args):
    done = subprocess.run([cmake, "-S", source, "-B", build, "-G", "Ninja",
                           "-DVELLAMORIA_TESTS=OFF", *args],
                          capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout + done.stderr


def listed(output):
    """The candidates configure says it bakes in, in its order."""
    lines = output.splitlines()
    start = next(i for i, line in enumerate(lines) if "Server candidates, tried in this order" in line)
    out = []
    for line in lines[start + 1:]:
        text = line.removeprefix("--").strip()
        head, _, rest = text.partition(". ")
        if not head.isdigit():
            break
        out.append(rest)
    return out


def package_step(build):
    """The packaging command the deb target runs first, as ninja would run it."""
    commands = subprocess.run(["ninja", "-C", build, "-t", "commands", "deb"],
                              capture_output=True, text=True, check=True).stdout
    step = [c for c in commands.splitlines() if "servers.cmake" in c]
    if not step:
        return None
    return subprocess.run(step[0], shell=True, capture_output=True, text=True).stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", required=True)
    args = parser.parse_args()
    checks = Checks()
    own = ["http://127.0.0.1:47801", "https://kasse.restaurant.test:8443"]
    with tempfile.TemporaryDirectory() as tmp:
        cases = [
            ("defaults", [], PLACEHOLDERS, True),
            ("the restaurant's own", ["-DVELLAMORIA_SERVERS=" + ";".join(own)], own, False),
            ("one placeholder left", ["-DVELLAMORIA_SERVERS=" + ";".join([own[0], PLACEHOLDERS[1]])],
             [own[0], PLACEHOLDERS[1]], True),
        ]
        for name, extra, want, warns in cases:
            build = os.path.join(tmp, name.replace(" ", "-").replace("'", ""))
            status, output = configure(args.cmake, args.source, build, *extra)
            checks.equal(f"{name}: configure status", status, 0)
            if status != 0:
                print(output)
                continue
            checks.equal(f"{name}: candidates listed", listed(output), want)
            checks.equal(f"{name}: configure warns", WARNING in output, warns)
            if warns:
                placeholders = [s for s in want if s in PLACEHOLDERS]
                checks.true(f"{name}: the warning names them",
                            all(s in output.split(WARNING, 1)[1] for s in placeholders), output)
            said = package_step(build)
            checks.true(f"{name}: the package step checks the candidates", said is not None)
            if said is not None:
                checks.equal(f"{name}: the package step warns", WARNING in said, warns)
        # A development build prints what it would open; nothing may ship from it.
        build = os.path.join(tmp, "development")
        status, output = configure(args.cmake, args.source, build, "-DVELLAMORIA_PRINT_OPENS=ON",
                                   "-DVELLAMORIA_SERVERS=" + own[0])
        checks.equal("development build: configure status", status, 0)
        checks.true("development build: configure says so", "Development build" in output, output)
        targets = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"],
                                 capture_output=True, text=True).stdout
        checks.true("development build: no package target",
                    not any(line.startswith("deb:") for line in targets.splitlines()), targets[:2000])
    for failure in checks.failures:
        print("FAIL", failure)
    print(f"{checks.passed} checks passed, {len(checks.failures)} failed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A planted bcrypt.dll and winhttp.dll beside the program are never loaded.

Copies the probe and the two planted DLLs into a fresh folder and runs it under Wine.
Wine itself prefers its own builtin DLLs to a file in the program's folder, which would
hide the fault; the DLL overrides below make it search as Windows does for a DLL that is
not a known DLL: the program's folder first. The control run shows that, searched that
way, the planted files are found and loaded.
"""

import argparse
import os
import shutil
import subprocess
import sys

# Windows' order for these two: a file in the program's folder first, the system's after.
OVERRIDES = "bcrypt,winhttp=n,b"


def run(args, folder, *probe_args):
    env = dict(os.environ, WINEDLLOVERRIDES=OVERRIDES)
    p = subprocess.run([args.wine_run, os.path.join(folder, os.path.basename(args.probe)), *probe_args],
                       env=env, capture_output=True, text=True, timeout=90)
    modules = {}
    for line in p.stdout.splitlines():
        parts = line.split(" ", 2)
        if parts[0] == "module" and len(parts) == 3:
            modules[parts[1].lower()] = parts[2]
    return p, modules


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--planted", nargs=2, required=True)
    ap.add_argument("--wine-run", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()

    folder = os.path.join(args.work, "downloads")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for f in [args.probe, *args.planted]:
        shutil.copy(f, folder)

    failures = []

    def check(ok, what, p):
        if not ok:
            failures.append("%s\n  stdout: %s\n  stderr: %s" % (what, p.stdout.strip(), p.stderr.strip()[-2000:]))

    p, modules = run(args, folder)
    check(p.returncode == 0, "the probe runs (exit status %d)" % p.returncode, p)
    check("PLANTED" not in p.stderr, "no planted DLL is loaded", p)
    check("random ok" in p.stdout, "random bytes come from the system's bcrypt.dll", p)
    for dll in ("bcrypt.dll", "winhttp.dll"):
        path = modules.get(dll, "none").lower()
        check(path.endswith("\\windows\\system32\\" + dll), "%s is the system folder's, not %s" % (dll, path), p)

    p, modules = run(args, folder, "--control")
    for dll in ("bcrypt.dll", "winhttp.dll"):
        check("PLANTED %s LOADED" % dll in p.stderr,
              "control: a load by name through the default search takes the planted %s" % dll, p)

    for f in failures:
        print("FAIL:", f)
    print("%d failure(s)" % len(failures) if failures else "no planted DLL was loaded")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

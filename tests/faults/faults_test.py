#!/usr/bin/env python3
"""Export and identity against folders made unusable, in a private mount namespace:

- the export folder on a tmpfs too small for the file: the save is refused with the
  "write <path>: No space left on device" text, the file it began stays incomplete and is
  never reported as saved or opened, and the next save, to a folder with room, is whole;
- the identity folder on a read-only mount: no crash, no failure reported, a new device ID
  at every load (nothing can be stored) and a name that does not stick.

Needs root for the mounts (unshare -m); elsewhere it says so and counts as skipped.

    faults_test.py PROBE
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Checks  # noqa: E402

SKIP = 77
SIZE = 1 << 20  # the file; the full filesystem holds 64 KiB


def pattern(n):
    out, x = bytearray(n), 12345
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


def main():
    probe = sys.argv[1]
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"]).returncode != 0:
        print("skipped: the full-disk and read-only cases need root and a private mount "
              "namespace (unshare -m)")
        return SKIP
    checks = Checks()
    expect = checks.expect

    with tempfile.TemporaryDirectory() as tmp:
        full, free, ro = (os.path.join(tmp, d) for d in ("full", "free", "ro"))
        for d in (full, free, ro):
            os.mkdir(d)
        record = os.path.join(tmp, "opened.jsonl")
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(ro, "config"),
                   VELLAMORIA_OPEN_RECORD=record)
        script = (
            f"mount -t tmpfs -o size=64k tmpfs {full} && "
            f"mount -t tmpfs -o size=1m tmpfs {ro} && mount -o remount,ro {ro} && "
            f'exec "$0" save {full} report.pdf {SIZE} -- save {free} report.pdf {SIZE} '
            f"-- identity client -- identity client")
        run = subprocess.run(["unshare", "-m", "sh", "-c", script, probe], env=env,
                             capture_output=True, text=True, timeout=30)
        lines = run.stdout.splitlines()
        print("\n".join("      " + l for l in lines))
        expect(run.returncode == 0 and not run.stderr.strip(),
               f"the probe ends cleanly and quietly (exit {run.returncode}, {run.stderr!r})")
        if len(lines) != 6:
            expect(False, f"six lines of output ({len(lines)})")
            return 1

        target = os.path.join(full, "Vellamoria", "report.pdf")
        expect(lines[0] == f"error write {target}: No space left on device",
               "a full disk refuses the save with the write text")
        left = int(lines[1].split()[1])
        expect(0 <= left < SIZE, f"the file begun stays incomplete ({left} of {SIZE} bytes)")

        saved = os.path.join(free, "Vellamoria", "report.pdf")
        expect(lines[2] == f"ok {saved} {SIZE}", "the next save, to a folder with room, works")
        with open(saved, "rb") as f:
            expect(f.read() == pattern(SIZE), "and is byte-exact")
        with open(record) as f:
            opened = [json.loads(l) for l in f]
        expect(opened == [saved], f"only the saved file was opened: {opened}")

        ids = [l.split() for l in lines[4:6]]
        expect(all(i[0] == "identity" and len(i) == 4 for i in ids), "identities were read")
        every = [i[1] for i in ids] + [i[3] for i in ids]
        expect(all(len(x) == 36 and x.startswith("win-") for x in every),
               "a device ID every time, from a folder that cannot be written")
        expect(len(set(every)) == len(every), "and a different one at every load")
        expect(all(i[2] == "[]" for i in ids), "the name does not stick")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())

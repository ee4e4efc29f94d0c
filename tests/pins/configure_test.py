#!/usr/bin/env python3
"""The build's check of VELLAMORIA_TLS_PINS (cmake/pins.cmake), one configure-time call per
case: what passes becomes the profile's pairs, what fails names its entry.

    configure_test.py CMAKE PINS_CMAKE
"""
import os
import subprocess
import sys
import tempfile

SERVERS = "https://192.168.1.20:8443;http://192.168.1.20:8080"
BASE = "https://192.168.1.20:8443"
PIN = "sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="
PIN2 = "sha256//m1nU5FH7lExLL6J2iBADSXagm6beHzcHlnKoVKgWiHw="

# setting, the definition (None: a configure error), text the error must hold
CASES = [
    ("", "VELLAMORIA_TLS_PINS=", None),
    (f"{BASE}={PIN}", f'VELLAMORIA_TLS_PINS={{"{BASE}","{PIN}"}},', None),
    (f"{BASE}={PIN},{PIN2}",
     f'VELLAMORIA_TLS_PINS={{"{BASE}","{PIN}"}},{{"{BASE}","{PIN2}"}},', None),
    (f"{BASE}={PIN[:-1]}", None, "is no pin"),
    (f"{BASE}={PIN[:-2]}V=", None, "is no pin"),          # spare bits set
    (f"{BASE}=sha1//{PIN[8:]}", None, "is no pin"),
    (f"{BASE}= {PIN}", None, "is no pin"),
    (f"{BASE}=", None, "names no pin"),
    (f"{BASE}", None, "is not <candidate base>=<pin>"),
    (f"http://192.168.1.20:8080={PIN}", None, "only https candidates"),
    (f"https://192.168.1.21:8443={PIN}", None, "is not one of VELLAMORIA_SERVERS"),
    (f"{BASE}/={PIN}", None, "is not one of VELLAMORIA_SERVERS"),
    (f"{BASE}={PIN};{BASE}={PIN2}", None, "pinned twice"),
]


def main():
    cmake, pins_cmake = sys.argv[1], sys.argv[2]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "case.cmake")
        for setting, want, error in CASES:
            with open(script, "w") as f:
                f.write("cmake_minimum_required(VERSION 3.25)\n"
                        f"include({pins_cmake})\n"
                        "vellamoria_pins_definition(d \"${SERVERS}\" \"${PINS}\")\n"
                        "message(\"DEFINITION ${d}\")\n")
            r = subprocess.run([cmake, f"-DSERVERS={SERVERS}", f"-DPINS={setting}", "-P", script],
                               capture_output=True, text=True)
            out = " ".join((r.stdout + r.stderr).split())
            if want is not None:
                ok = r.returncode == 0 and f"DEFINITION {want}" in out
            else:
                # The message names the entry at fault (CMake wraps it at spaces only).
                squeezed = out.replace(" ", "")
                ok = r.returncode != 0 and error in out and any(
                    f'"{e.replace(" ", "")}"' in squeezed for e in setting.split(";"))
            print(("ok    " if ok else "FAIL  ") + repr(setting) + ("" if ok else f": {out[:400]}"))
            failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

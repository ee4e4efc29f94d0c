#!/usr/bin/env python3
"""The Debian version a build's version text becomes (the package's Version field and file
name):

    debian-version.py TEXT

Python 3 standard library only."""

import re
import sys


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


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: debian-version.py TEXT")
    try:
        print(debian_version(sys.argv[1]))
    except ValueError as e:
        raise SystemExit(f"debian-version: {e}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Fails when a source of one layer of the shell includes a file outside its layer's
directory by a relative path, which the include path cannot refuse.

    relative_includes.py <shell directory>
    relative_includes.py --self-test    (a small tree with one such include must be reported)
"""
import pathlib
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def escapes(shell: pathlib.Path) -> list[str]:
    """Each include that leaves its layer, as "<file>: <include>"."""
    found = []
    for source in sorted(shell.rglob("*")):
        if source.suffix not in (".cpp", ".hpp") or source.parent == shell:
            continue  # the files directly in shell/ are the programs, which may use all
        layer = (shell / source.relative_to(shell).parts[0]).resolve()
        for name in INCLUDE.findall(source.read_text(encoding="utf-8")):
            target = (source.parent / name).resolve()
            if target.is_file() and not target.is_relative_to(layer):
                found.append(f"{source.relative_to(shell)}: {name}")
    return found


def self_test() -> int:
    with tempfile.TemporaryDirectory() as folder:
        shell = pathlib.Path(folder)
        for path, text in {
            "bridge/bridge.hpp": "",
            "host/host.hpp": "",
            "host/webkitgtk/view.hpp": '#include "../host.hpp"\n',
            "host/webkitgtk/host.cpp": '#include "view.hpp"\n#include "../../bridge/bridge.hpp"\n',
            "main.cpp": '#include "bridge/bridge.hpp"\n',
        }.items():
            (shell / path).parent.mkdir(parents=True, exist_ok=True)
            (shell / path).write_text(text, encoding="utf-8")
        found = escapes(shell)
        expected = ["host/webkitgtk/host.cpp: ../../bridge/bridge.hpp"]
        if found != expected:
            print(f"expected {expected}, found {found}")
            return 1
    return 0


def main() -> int:
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    found = escapes(pathlib.Path(sys.argv[1]))
    for line in found:
        print(f"includes a file of another layer by a relative path: {line}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

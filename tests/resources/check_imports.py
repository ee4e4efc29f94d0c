#!/usr/bin/python3
"""Checks that the Windows executables import only DLLs on Windows' known-DLL list.

    check_imports.py X.exe [Y.exe ...]

The loader takes a known DLL from the system folder, always. Any other DLL in the import
table (or the delay-load table) is looked for in the executable's folder first, where a
planted DLL of that name would run as the user before the program's first line. The shell
loads such DLLs at run time from the system folder instead (shell/platform/windows/
system_library.hpp). Run with Debian's /usr/bin/python3, which has python3-pefile.
"""

import sys

import pefile

# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on Windows 10 and 11
# (the emulation layers' entries left out), and ntdll.dll, which the kernel maps into every
# process before the loader runs.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
    "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
    "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll",
    "ntdll.dll",
}


def imported_dlls(path):
    """(table, dll) for every DLL named in the import and the delay-load tables."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"],
    ])
    for table, attribute in (("import", "DIRECTORY_ENTRY_IMPORT"),
                             ("delay-load", "DIRECTORY_ENTRY_DELAY_IMPORT")):
        for entry in getattr(pe, attribute, []):
            yield table, entry.dll.decode("ascii", "replace")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    failures = 0
    for path in sys.argv[1:]:
        found = list(imported_dlls(path))
        if not any(dll.lower() == "kernel32.dll" for _, dll in found):
            print("FAIL: %s: no kernel32.dll in the import table; is this the built executable?" % path)
            failures += 1
        for table, dll in found:
            if dll.lower() not in KNOWN_DLLS:
                print("FAIL: %s: %s table names %s, which is not a known DLL" % (path, table, dll))
                failures += 1
        print("%s imports %s" % (path, ", ".join(sorted({d for _, d in found}, key=str.lower))))
    print("%d failure(s)" % failures if failures else "every import is a known DLL")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

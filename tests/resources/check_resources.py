#!/usr/bin/python3
"""Checks one role's Windows executable: PE kind, imports and every resource it carries.

    check_resources.py --exe X.exe --role client --roles shell/profile/roles.tsv --version=1.0.0
                       --icons shell/resources/icons

The role's executable name and description are read from the role table itself (--roles), not
taken from the build: the executable must carry what the table says.

Run with Debian's /usr/bin/python3, which has python3-pefile.
"""

import argparse
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

import pefile

ICON_SIZES = (256, 128, 64, 48, 32, 24, 16)  # icon IDs 1..7 in this order


RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
NEUTRAL, DE_DE, EN_US = 0x0000, 0x0407, 0x0409

# DLLs every Windows installation has; anything else would have to ship beside the exe.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
    "advapi32.dll", "bcrypt.dll", "winhttp.dll", "msvcrt.dll", "ucrtbase.dll", "shlwapi.dll",
    "comctl32.dll", "comdlg32.dll", "version.dll", "ws2_32.dll", "crypt32.dll", "uxtheme.dll",
    "dwmapi.dll", "shcore.dll", "ntdll.dll", "rpcrt4.dll", "secur32.dll", "userenv.dll",
    "imm32.dll", "winmm.dll", "iphlpapi.dll", "dbghelp.dll", "bcryptprimitives.dll",
}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def role_table(path):
    """{role: {column: text}} from shell/profile/roles.tsv (its header says what each column is)."""
    columns = ("role", "windows", "linux", "folder", "title", "description")
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line and not line.startswith("#"):
                fields = line.split("\t")
                if len(fields) != len(columns):
                    sys.exit(f"{path}: not {len(columns)} tab-separated columns: {line!r}")
                table[fields[0]] = dict(zip(columns, fields))
    return table


def numeric_version(text):
    parts = text.split(".")[:4] if text else []
    nums = [int(p) if p.isascii() and p.isdigit() and int(p) <= 0xFFFF else 0 for p in parts]
    return tuple(nums + [0] * (4 - len(nums)))


# --- PE ----------------------------------------------------------------------------------

def check_pe(pe):
    check(pe.FILE_HEADER.Machine == 0x8664, "machine is x86-64 (0x8664), got 0x%x" % pe.FILE_HEADER.Machine)
    check(pe.OPTIONAL_HEADER.Magic == 0x20B, "PE32+ optional header")
    check(pe.OPTIONAL_HEADER.Subsystem == 2, "GUI subsystem (2), got %d" % pe.OPTIONAL_HEADER.Subsystem)
    dlls = sorted(e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    check(dlls, "imports something (kernel32 at least)")
    for dll in dlls:
        check(dll in SYSTEM_DLLS or dll.startswith("api-ms-win-"),
              "imports %s, which is not a Windows system DLL" % dll)


# --- resource directory ------------------------------------------------------------------

def resource_table(pe):
    """{(type, id): [(language, bytes)]} with every name checked to be numeric."""
    table = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    check(root is not None, "the executable has a resource directory")
    if root is None:
        return table
    for t in root.entries:
        check(t.name is None, "resource type given by number, not name %s" % t.name)
        for r in t.directory.entries:
            check(r.name is None, "resource %s of type %s given by number" % (r.name, t.id))
            for lang in r.directory.entries:
                s = lang.data.struct
                table.setdefault((t.id, r.id), []).append((lang.id, pe.get_data(s.OffsetToData, s.Size)))
    return table


def check_directory(table):
    expected = {(RT_ICON, i): NEUTRAL for i in range(1, 8)}
    expected[(RT_GROUP_ICON, 1)] = NEUTRAL
    expected[(RT_VERSION, 1)] = DE_DE
    expected[(RT_MANIFEST, 1)] = EN_US
    check(sorted(table) == sorted(expected),
          "resources are exactly %s, got %s" % (sorted(expected), sorted(table)))
    for key, langs in table.items():
        check([l for l, _ in langs] == [expected.get(key)],
              "resource %s has one language entry 0x%04x, got %s"
              % (key, expected.get(key, -1), [hex(l) for l, _ in langs]))


def data(table, key):
    entries = table.get(key) or [(None, b"")]
    return entries[0][1]


# --- icons -------------------------------------------------------------------------------

def check_png(blob, size, what):
    check(blob.startswith(b"\x89PNG\r\n\x1a\n"), what + ": PNG signature")
    pos, chunks = 8, []
    while pos + 8 <= len(blob):
        length, kind = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", blob[pos + 8 + length:pos + 12 + length] or b"\0\0\0\0")
        check(zlib.crc32(kind + body) & 0xFFFFFFFF == crc, "%s: CRC of %s" % (what, kind))
        chunks.append((kind, body))
        pos += 12 + length
    check(pos == len(blob), what + ": nothing after IEND")
    check([k for k, _ in chunks] == [b"IHDR", b"IDAT", b"IEND"],
          "%s: chunks IHDR, IDAT, IEND only, got %s" % (what, [k for k, _ in chunks]))
    if not chunks or chunks[0][0] != b"IHDR":
        return
    w, h, depth, colour, compression, filt, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    check((w, h) == (size, size), "%s: %dx%d pixels, got %dx%d" % (what, size, size, w, h))
    check(depth == 8, "%s: 8 bits per channel, got %d" % (what, depth))
    check(colour == 6, "%s: colour type RGBA (6), got %d" % (what, colour))
    check((compression, filt) == (0, 0), what + ": standard compression and filtering")
    check(interlace == 0, what + ": not interlaced")
    idat = b"".join(b for k, b in chunks if k == b"IDAT")
    try:
        raw = zlib.decompress(idat)
        check(len(raw) == size * (1 + 4 * size), what + ": image data holds every row")
    except zlib.error as e:
        check(False, "%s: image data decompresses (%s)" % (what, e))


def check_icons(table, icons_dir):
    for icon_id, size in enumerate(ICON_SIZES, 1):
        blob = data(table, (RT_ICON, icon_id))
        what = "icon %d (%d px)" % (icon_id, size)
        check_png(blob, size, what)
        with open("%s/icon-%d.png" % (icons_dir, size), "rb") as f:
            check(blob == f.read(), what + ": the committed icon-%d.png, byte for byte" % size)

    group = data(table, (RT_GROUP_ICON, 1))
    check(len(group) == 6 + 14 * len(ICON_SIZES), "group is 6 + 14 x 7 bytes, got %d" % len(group))
    if len(group) < 6 + 14 * len(ICON_SIZES):
        return
    check(struct.unpack("<HHH", group[:6]) == (0, 1, 7), "group header: reserved 0, type 1, count 7")
    for i, size in enumerate(ICON_SIZES):
        entry = struct.unpack("<BBBBHHIH", group[6 + 14 * i:20 + 14 * i])
        dim = 0 if size == 256 else size
        want = (dim, dim, 0, 0, 0, 32, len(data(table, (RT_ICON, i + 1))), i + 1)
        check(entry == want, "group entry %d is %s, got %s" % (i + 1, want, entry))


# --- version record ----------------------------------------------------------------------

def check_version(pe, table, description, exe, version):
    n = numeric_version(version)
    ms, ls = (n[0] << 16) | n[1], (n[2] << 16) | n[3]
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    check(fixed is not None, "version record has its fixed part")
    if fixed:
        got = {k: getattr(fixed, k) for k in (
            "Signature", "FileVersionMS", "FileVersionLS", "ProductVersionMS", "ProductVersionLS",
            "FileFlagsMask", "FileFlags", "FileOS", "FileType", "FileSubtype", "FileDateMS", "FileDateLS")}
        want = {"Signature": 0xFEEF04BD, "FileVersionMS": ms, "FileVersionLS": ls,
                "ProductVersionMS": ms, "ProductVersionLS": ls, "FileFlagsMask": 0x3F,
                "FileFlags": 0, "FileOS": 0x00040004, "FileType": 1, "FileSubtype": 0,
                "FileDateMS": 0, "FileDateLS": 0}
        for k, v in want.items():
            check(got[k] == v, "version field %s is 0x%x, got 0x%x" % (k, v, got[k]))

    strings = [
        ("CompanyName", "Vellamoria"),
        ("FileDescription", description),
        ("FileVersion", version),
        ("InternalName", exe),
        ("LegalCopyright", "Vellamoria"),
        ("OriginalFilename", exe + ".exe"),
        ("ProductName", exe),
        ("ProductVersion", version),
    ]
    infos = pe.FileInfo[0] if getattr(pe, "FileInfo", None) else []
    string_infos = [fi for fi in infos if fi.Key == b"StringFileInfo"]
    var_infos = [fi for fi in infos if fi.Key == b"VarFileInfo"]
    check(len(string_infos) == 1 and len(var_infos) == 1, "one StringFileInfo and one VarFileInfo")
    if string_infos:
        tables = string_infos[0].StringTable
        check([t.LangID for t in tables] == [b"040704b0"], "one string table, block 040704b0")
        if tables:
            got = [(k.decode("utf-8"), v.decode("utf-8")) for k, v in tables[0].entries.items()]
            check(got == strings, "version strings in order: %s, got %s" % (strings, got))
    if var_infos:
        vars_ = [{k: v if isinstance(v, str) else v.decode() for k, v in var.entry.items()}
                 for var in var_infos[0].Var]
        check(vars_ == [{b"Translation": "0x0407 0x04b0"}], "Translation 0x0407, 0x04B0, got %s" % vars_)
    # The dash must be one UTF-16 code unit U+2013, not the UTF-8 bytes read as a code page.
    check(description.encode("utf-16-le") in data(table, (RT_VERSION, 1)),
          "description stored as UTF-16 with U+2013")


# --- manifest ----------------------------------------------------------------------------

ASM1 = "urn:schemas-microsoft-com:asm.v1"
ASM3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
WS2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
WS2013 = "http://schemas.microsoft.com/SMI/2013/WindowsSettings"
WS2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"


def expected_manifest(description, exe, version):
    n = numeric_version(version)

    def q(ns, *names):
        return tuple("{%s}%s" % (ns, name) for name in names)

    asm, app, trust = q(ASM1, "assembly"), q(ASM3, "application"), q(ASM3, "trustInfo")
    settings = app + q(ASM3, "windowsSettings")
    compat = q(COMPAT, "compatibility")
    dep = asm + q(ASM1, "dependency", "dependentAssembly")
    security = asm + trust + q(ASM3, "security", "requestedPrivileges")
    return [
        (asm, {"manifestVersion": "1.0"}, None),
        (asm + q(ASM1, "assemblyIdentity"),
         {"type": "win32", "name": "Vellamoria." + exe, "version": "%d.%d.%d.%d" % n,
          "processorArchitecture": "*"}, None),
        (asm + q(ASM1, "description"), {}, description),
        (asm + compat, {}, None),
        (asm + compat + q(COMPAT, "application"), {}, None),
        (asm + compat + q(COMPAT, "application", "supportedOS"),
         {"Id": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}, None),
        (asm + app, {}, None),
        (asm + settings, {}, None),
        (asm + settings + q(WS2005, "dpiAware"), {}, "true"),
        (asm + settings + q(WS2016, "dpiAwareness"), {}, "permonitorv2,system"),
        (asm + settings + q(WS2013, "highResolutionScrollingAware"), {}, "true"),
        (asm + settings + q(WS2016, "longPathAware"), {}, "true"),
        (asm + trust, {}, None),
        (asm + trust + q(ASM3, "security"), {}, None),
        (security, {}, None),
        (security + q(ASM3, "requestedExecutionLevel"), {"level": "asInvoker", "uiAccess": "false"}, None),
        (dep[:2], {}, None),
        (dep, {}, None),
        (dep + q(ASM1, "assemblyIdentity"),
         {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
          "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}, None),
    ]


def flatten(element, path=()):
    path = path + (element.tag,)
    text = (element.text or "").strip() or None
    yield path, dict(element.attrib), text
    for child in element:
        yield from flatten(child, path)


def check_manifest(table, description, exe, version):
    blob = data(table, (RT_MANIFEST, 1))
    check(not blob.startswith(b"\xef\xbb\xbf"), "manifest without byte-order mark")
    try:
        text = blob.decode("utf-8")
    except UnicodeDecodeError:
        check(False, "manifest is UTF-8")
        return
    check(text.startswith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'),
          "manifest declaration: version 1.0, encoding UTF-8, standalone yes")
    check("\r" not in text, "manifest has LF line ends only")
    check(text.endswith(">\n"), "manifest ends with one line feed")
    try:
        root = ET.fromstring(blob)
    except ET.ParseError as e:
        check(False, "manifest parses as XML (%s)" % e)
        return
    got = list(flatten(root))
    want = expected_manifest(description, exe, version)
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else None
        w = want[i] if i < len(want) else None
        check(g == w, "manifest element %d: expected %s, got %s" % (i + 1, w, g))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--role", required=True)
    ap.add_argument("--roles", required=True, help="the role table, shell/profile/roles.tsv")
    ap.add_argument("--version", required=True)
    ap.add_argument("--icons", required=True)
    args = ap.parse_args()
    roles = role_table(args.roles)
    if args.role not in roles:
        ap.error(f"--role {args.role!r} is not a role of {args.roles} ({', '.join(roles)})")
    exe, description = roles[args.role]["windows"], roles[args.role]["description"]

    pe = pefile.PE(args.exe)
    check_pe(pe)
    table = resource_table(pe)
    check_directory(table)
    check_icons(table, args.icons)
    check_version(pe, table, description, exe, args.version)
    check_manifest(table, description, exe, args.version)

    for f in failures:
        print("FAIL:", f)
    print("%s: %s" % (args.exe, "%d failure(s)" % len(failures) if failures else "all resource checks passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

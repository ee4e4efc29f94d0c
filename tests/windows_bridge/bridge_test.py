#!/usr/bin/env python3
"""The page bridge through the Windows host under Wine, driven by the stand-in WebView2
runtime: web messages delivered with a Source of the test's choosing, then the settling
scripts (ExecuteScript), the echoes (PostWebMessageAsString) and the refusals as recorded.
Usage: bridge_test.py --shell EXE --loader DLL --wine-run PATH --work DIR --prefix DIR <case>
"""
import argparse
import glob
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.calls import TOKEN, call_message as call  # noqa: E402
from vltest.checks import answer_list, expect, named_cases, run_case  # noqa: E402
from vltest.wine import Harness, check_clean_exit, win_path  # noqa: E402

APP = "http://127.0.0.1:47811/app/?app=client"  # the test shell's first candidate
REFUSED = "bridge not available for this page"


# (source, message, settles as (failed, value) or None when refused/ignored, echoed)
MESSAGES = [
    ("@current", call(1, "vlOpenUrl", "ftp:x"), (False, "false"), True),  # the splash, at the shell's own address
    (APP, call(2, "vlGetIdentity", "x"), (True, '"function arguments mismatch"'), True),
    ("http://127.0.0.1:47812/app/", call(3, "vlSetName", 42), (True, '"json: cannot decode number as text"'), True),
    (APP, call(4, "vlSaveFile", "a.pdf", "%%%"), (True, '"illegal base64 data at input byte 0"'), True),
    (APP, call(5, "vlSetName", None), (False, None), True),  # value checked apart: the identity
    ("https://elsewhere.example/app/", call(6, "vlOpenUrl", "ftp:x"), (True, '"%s"' % REFUSED), False),
    ("http://127.0.0.1:47813/app/", call(7, "vlGetIdentity"), (True, '"%s"' % REFUSED), False),
    (APP, "not a call", None, False),
    (APP, call(8, "vlNoSuchFunction", 1, 2), (False, "null"), True),
    # What NavigateToString documents report, and what any page can navigate to.
    ("data:text/html;charset=utf-8;base64,PHA+", call(9, "vlOpenUrl", "ftp:y"), (True, '"%s"' % REFUSED), False),
    ("about:blank", call(10, "vlOpenUrl", "ftp:z"), (True, '"%s"' % REFUSED), False),
    (APP, call(11, "vlSaveFile", "C:\\tmp\\Bericht 7.PDF", "JVBERi0x\r\nLjQK"), (False, None), True),
    (APP, call(12, "vlOpenUrl", "mailto:kasse@vellamoria.example"), (False, "true"), True),
    (APP, call(13, "vlSaveFile", "liste.csv", ""), (False, None), True),
]


def settles(calls):
    """Every settling the shell ran, in order, from its ExecuteScript calls."""
    out = []
    head = 'window.__VL_settle("'
    for c in calls:
        if c["call"] != "ExecuteScript":
            continue
        for part in c["script"].split(head)[1:]:
            token, rest = part.split('",', 1)
            seq, failed, value = rest.split(",", 2)
            expect(value.endswith(");"), f"settling script {c['script']!r}")
            out.append((token, int(seq), failed == "true", value[:-2]))
    return out


def case_calls(h):
    """Calls from the shell's own text document and the server's pages are answered in order;
    pages of other origins are refused; a message that is no call goes to stderr."""
    # Closed once the settlings have gone out (they ride in one script).
    scenario = ("after Navigate\n" + "".join(f"message {s} {m}\n" for s, m, _, _ in MESSAGES) +
                "after ExecuteScript\nclose\n")
    exe = h.app(h.args.shell, loader=True)
    # Wine sets APPDATA from its prefix, whatever the environment says: start from no identity.
    role_folders = os.path.join(h.prefix, "drive_c", "users", "*", "AppData", "Roaming", "Vellamoria", "Client")
    for folder in glob.glob(role_folders):
        shutil.rmtree(folder)
    record = os.path.join(h.work, "opened.jsonl")
    if os.path.exists(record):
        os.remove(record)
    for documents in glob.glob(os.path.join(h.prefix, "drive_c", "users", "*", "Documents")):
        shutil.rmtree(os.path.join(documents, "Vellamoria"), ignore_errors=True)
    code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario)),
                               "VELLAMORIA_OPEN_RECORD": win_path(record)})
    calls = h.calls()
    names = [c["call"] for c in calls]
    after = calls[names.index("Navigate"):]
    # Each message is handled from the dispatch queue once its event has returned: nothing the
    # bridge does (a settling, an echo, a program started) runs inside the runtime's event.
    inside = None
    for c in after:
        if c["call"] == "event.WebMessageReceived":
            inside = []
        elif c["call"] == "event.end":
            expect(not inside, f"handled inside the web-message event: {inside}")
            inside = None
        elif inside is not None and not c["call"].startswith("args."):
            inside.append(c["call"])

    got = settles(after)
    want = [(m, s) for _, m, s, _ in MESSAGES if s]
    expect(len(got) == len(want), f"{len(got)} settlings for {len(want)} calls: {got}")
    for (token, seq, failed, value), (message, (want_failed, want_value)) in zip(got, want):
        expect(token == TOKEN and seq == json.loads(message)["seq"], f"settled {seq} for {message}")
        expect(failed == want_failed, f"call {seq}: failed={failed}, value {value}")
        if want_value is not None:
            expect(value == want_value, f"call {seq}: settled with {value}, expected {want_value}")
    identity = json.loads(got[4][3])
    expect(list(identity) == ["deviceId", "name", "version", "platform", "role"], f"identity {identity}")
    expect(identity["name"] == "" and identity["platform"] == "windows" and identity["role"] == "client",
           f"identity {identity}")
    # The call made the device ID on the fresh profile and stored it with the Win32 file calls.
    expect(re.fullmatch(r"win-[0-9a-f]{32}", identity["deviceId"]), f"identity {identity}")
    stored_paths = glob.glob(os.path.join(role_folders, "identity.json"))
    expect(len(stored_paths) == 1, f"identity files: {stored_paths}")
    stored = open(stored_paths[0], "rb").read()
    expect(stored == ('{\n  "deviceId": "%s",\n  "name": "",\n  "version": "",\n  "platform": "",\n'
                      '  "role": ""\n}' % identity["deviceId"]).encode(), f"identity.json: {stored!r}")

    # Saved through the known folder into the prefix's Documents\Vellamoria; the PDF itself is
    # opened, for any other file the folder; the allowed link is handed on unchanged.
    pdf = json.loads(got[10][3])
    expect(list(pdf) == ["ok", "path"] and pdf["ok"] is True, f"save result {pdf}")
    expect(re.fullmatch(r"C:\\users\\[^\\]+\\Documents\\Vellamoria\\Bericht 7\.PDF", pdf["path"]),
           f"saved as {pdf['path']}")
    folder = os.path.join(h.prefix, "drive_c", *pdf["path"][3:].split("\\")[:-1])
    expect(open(os.path.join(folder, "Bericht 7.PDF"), "rb").read() == b"%PDF-1.4\n", "the saved bytes")
    expect(open(os.path.join(folder, "liste.csv"), "rb").read() == b"", "the empty file")
    opened = [json.loads(line) for line in open(record, encoding="utf-8")] if os.path.exists(record) else []
    expect(opened == [pdf["path"], "mailto:kasse@vellamoria.example", pdf["path"].rsplit("\\", 1)[0]],
           f"opened {opened}")

    echoes = [c["text"] for c in after if c["call"] == "PostWebMessageAsString"]
    expect(echoes == [m for _, m, _, e in MESSAGES if e], f"echoes {echoes}")
    invalid = [line for line in err.splitlines() if line.startswith("invalid RPC message: ")]
    expect(len(invalid) == 1, f"stderr: {err}")
    check_clean_exit(code, "\n".join(line for line in err.splitlines() if line not in invalid))


def case_exit(h):
    """vlExit ends the shell with status 0; no window close is needed."""
    scenario = f"after Navigate\nmessage {APP} {call(1, 'vlExit')}\n"
    exe = h.app(h.args.shell, loader=True)
    code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario))}, timeout=120)
    check_clean_exit(code, err)
    echoes = [c["text"] for c in h.calls() if c["call"] == "PostWebMessageAsString"]
    expect(echoes == [call(1, "vlExit")], f"echoes {echoes}")
    names = [c["call"] for c in h.calls()]
    expect(names.count("Close") == 1, "the controller was not closed on exit")


def case_echo_follows_document(h):
    """An echo goes only to the document that sent the message: when the window begins to
    show another document (a link to a third-party page) between the message and its echo,
    the echo is dropped; the settling still goes out (it settles nothing there)."""
    first, second = call(1, "vlOpenUrl", "ftp:x"), call(2, "vlOpenUrl", "ftp:y")
    scenario = (f"after Navigate\npage-navigates {APP}\nmessage @current {first}\n"
                f"after ExecuteScript\nmessage @current {second}\npage-navigates https://third.example/\n"
                "after ExecuteScript\nclose\n")
    exe = h.app(h.args.shell, loader=True)
    code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario))})
    check_clean_exit(code, err)
    calls = h.calls()
    echoes = [c["text"] for c in calls if c["call"] == "PostWebMessageAsString"]
    expect(echoes == [first], f"echoes {echoes}")
    expect([(s[1], s[2]) for s in settles(calls)] == [(1, False), (2, False)], f"settled {settles(calls)}")


def case_refused_flood(h):
    """A page of another origin sends long texts: the shell keeps none of them (its private
    bytes grow by far less than one text's size while eight wait in its queue), and a short
    refused call is still refused."""
    size = 16 * 1024 * 1024
    flood = "".join(f"long-message https://elsewhere.example/ {size} {call(i, 'vlOpenUrl', '#')}\n"
                    for i in range(1, 9))
    scenario = (f"after Navigate\nmemory before\n{flood}memory queued\n"
                f"message https://elsewhere.example/ {call(9, 'vlGetIdentity')}\n"
                "after ExecuteScript\nclose\n")
    exe = h.app(h.args.shell, loader=True)
    code, _, err = h.run(exe, {"VL_FAKE_WV2_SCENARIO": win_path(h.scenario(scenario))}, timeout=180)
    calls = h.calls()
    memory = {c["label"]: c["private"] for c in calls if c["call"] == "memory"}
    grown = memory["queued"] - memory["before"]
    print(f"private bytes while 8 refused texts of {size} characters wait: +{grown / 2**20:.1f} MiB")
    expect(grown < size, f"the shell holds {grown} bytes more while the refused texts wait")
    expect(not [c for c in calls if c["call"] == "PostWebMessageAsString"], "a refused page got an echo")
    refused = [(s[1], s[2], s[3]) for s in settles(calls) if s[1] == 9]
    expect(refused == [(9, True, '"%s"' % REFUSED)], f"settled {settles(calls)}")
    # The cut texts are no calls the bridge can read; they run nothing.
    others = [line for line in err.splitlines() if not line.startswith("invalid RPC message: ")]
    check_clean_exit(code, "\n".join(others))


CASES = named_cases(globals())


def main():
    answer_list(CASES)
    parser = argparse.ArgumentParser()
    for option in ("shell", "loader", "wine-run", "work", "prefix"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()

    def case():
        with Harness(args, "bridge_" + args.case, (1920, 1080)) as h:
            CASES[args.case](h)
    return run_case(args.case, case)


if __name__ == "__main__":
    sys.exit(main())

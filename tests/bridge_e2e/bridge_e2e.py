"""The page bridge in the real Linux engine: the test driver (the shell's start-up with the
bridge as shipped) opens pages served on loopback; the pages call the bridge and report what
they saw; this script compares. The flow, page by page:
  HTML text shown by the shell -> a page of another origin -> the server candidate's origin
  (every edge case) -> a document replaced while its call is under way -> its successor,
  which ends the shell with vlExit. The first call of all, from the HTML text, makes the
  identity file on the fresh profile; the file is checked byte for byte at the end."""

import argparse
import json
import os
import re
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Checks  # noqa: E402
from vltest.servers import PageServer  # noqa: E402
from vltest.xsession import XSession, headless_env  # noqa: E402

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
# The driver's only server candidate (compiled in); no other test listens here.
CANDIDATE_PORT = 47831
MISMATCH = "function arguments mismatch"
DEVICE_ID = re.compile(r"win-[0-9a-f]{32}")
DATE_NAME = "1970-01-01T00:00:00.000Z"


def identity_file(device_id, name):
    """identity.json exactly as the shell writes it (for texts that need no escapes)."""
    return ('{\n  "deviceId": "%s",\n  "name": "%s",\n  "version": "",\n  "platform": "",\n'
            '  "role": ""\n}' % (device_id, name))


def start_html(other_base, main_url):
    return f"""<!doctype html><meta charset="utf-8"><title>Shown from text</title><script>
(async () => {{
  const out = {{ globals: [typeof __VL_WINDOWS, __VL_ROLE, __VL_VERSION] }};
  try {{ out.open = await vlOpenUrl('ftp:x'); }} catch (e) {{ out.open = 'rejected: ' + e; }}
  try {{ out.identity = await vlGetIdentity(); }} catch (e) {{ out.identity = 'rejected: ' + e; }}
  location.href = '{other_base}/other.html?next=' + encodeURIComponent('{main_url}') +
                  '&from-html=' + encodeURIComponent(JSON.stringify(out));
}})();
</script>"""


def resolved(value, kind=None):
    r = {"how": "resolved", "type": kind or type_of(value), "value": value}
    return r


def type_of(value):
    return {bool: "boolean", str: "string", type(None): "object", dict: "object"}[type(value)]


def rejected(text):
    return {"how": "rejected", "type": "string", "isError": False, "value": text}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    home = tempfile.mkdtemp(dir=args.work, prefix="home-")
    c = Checks()

    candidate = PageServer(PAGES, CANDIDATE_PORT)
    other = PageServer(PAGES)
    html = os.path.join(home, "start.html")
    with open(html, "w", encoding="utf-8") as f:
        f.write(start_html(other.base, candidate.base + "/main.html"))
    stderr_path = os.path.join(home, "driver.stderr")
    with XSession(window_manager=False) as x, open(stderr_path, "w") as err:
        env = headless_env(x.env, home)
        env.pop("APPDATA", None)  # the identity file then lives where Linux users expect it
        driver = subprocess.Popen([args.driver, "--html", html], env=env, stdout=subprocess.DEVNULL,
                                  stderr=err)
        try:
            status = driver.wait(90)
        except subprocess.TimeoutExpired:
            driver.kill()
            driver.wait()
            status = "timed out"
    with open(stderr_path, encoding="utf-8", errors="replace") as f:
        stderr = f.read()
    candidate.close()
    other.close()

    reports = {r["page"]: r.get("data") for r in candidate.reports + other.reports}
    identity_path = os.path.join(home, "config", "Vellamoria", "Client", "identity.json")
    stored = None
    if os.path.exists(identity_path):
        with open(identity_path, "rb") as f:
            stored = f.read().decode("utf-8", errors="replace")
    c.equal("driver exit status (vlExit ends the shell)", status, 0)
    # What the shell made for its data (identity, browser profile) is its owner's alone.
    for folder in ("config/Vellamoria", "config/Vellamoria/Client", "data/Vellamoria",
                   "data/Vellamoria/Client", "data/Vellamoria/Client/WebView"):
        path = os.path.join(home, folder)
        mode = stat.S_IMODE(os.stat(path).st_mode) if os.path.isdir(path) else None
        c.equal(f"{folder} made with mode 0700", oct(mode) if mode is not None else None, oct(0o700))
    c.true("no invalid call messages", "invalid RPC message" not in stderr, stderr)
    for page in ("other", "main", "replace-2"):
        c.true(f"report from {page}", page in reports, f"missing; reports: {json.dumps(reports)[:2000]}")
        if page in reports and "error" in (reports[page] or {}):
            c.failures.append(f"{page} failed in the page: {reports[page]['error']}")

    if "other" in reports:
        o = reports["other"]
        from_html = dict(o.get("fromHtml") or {})
        first_identity = from_html.pop("identity", None)
        c.equal("document shown from HTML text is answered", from_html,
                {"globals": ["boolean", "client", "1.0.0"], "open": False})
        # The first vlGetIdentity on a fresh profile: it makes the device ID and the file.
        first_id = (first_identity or {}).get("deviceId", "") if isinstance(first_identity, dict) else ""
        c.true("first vlGetIdentity makes a device ID", DEVICE_ID.fullmatch(first_id), json.dumps(first_identity))
        c.equal("first identity", first_identity,
                {"deviceId": first_id, "name": "", "version": "1.0.0", "platform": "linux", "role": "client"})
        c.equal("other origin sees the functions", o.get("functions"), "function")
        c.equal("a refused call gets no echo", o.get("echoes"), 0)
        c.equal("and its text is let go all the same", o.get("forgotten"), True)
        c.equal("other origin refused (vlOpenUrl)", o.get("open"), rejected("bridge not available for this page"))
        c.equal("other origin refused (vlGetIdentity)", o.get("identity"),
                rejected("bridge not available for this page"))
        c.equal("other origin refused (a text in parts), once", [o.get("long"), o.get("after")],
                [rejected("bridge not available for this page")] * 2)

    if "main" in reports:
        m = reports["main"]
        c.equal("globals: types and values", m.get("globals"),
                ["boolean", True, "string", "client", "string", "1.0.0"])
        c.equal("vlGetIdentity() resolves with an object", (m.get("identity") or {}).get("how"), "resolved")
        c.equal("identity members in order", m.get("identityKeys"),
                ["deviceId", "name", "version", "platform", "role"])
        c.equal("identity members are strings", m.get("identityTypes"), ["string"] * 5)
        identity = (m.get("identity") or {}).get("value") or {}
        c.equal("identity version and role", [identity.get("version"), identity.get("role")], ["1.0.0", "client"])
        device_id = identity.get("deviceId", "")
        c.true("identity has a device ID", DEVICE_ID.fullmatch(device_id), json.dumps(identity))
        if "other" in reports:
            c.equal("a later vlGetIdentity returns the same device ID", device_id, first_id)
        for key in ("identityExtra", "identityUndefined", "setNameNone", "saveOne", "retryArgs"):
            c.equal(key, m.get(key), rejected(MISMATCH))
        for key in ("setNameNull", "setNameUndefined"):
            got = m.get(key) or {}
            c.equal(f"{key} resolves", got.get("how"), "resolved")
            c.equal(f"{key} reaches the native side as the empty text", (got.get("value") or {}).get("name"), "")
        c.equal("vlSetName(42)", m.get("setNameNumber"), rejected("json: cannot decode number as text"))
        got = m.get("setNameDate") or {}
        c.equal("vlSetName(new Date(0)) passes the ISO text, and it sets the empty name", got.get("value"),
                {"deviceId": device_id, "name": DATE_NAME, "version": "1.0.0", "platform": "linux",
                 "role": "client"})
        got = m.get("setNameAgain") or {}
        c.equal("a name is set once", (got.get("value") or {}).get("name"), DATE_NAME)
        c.equal("identity.json as written", stored, identity_file(device_id, DATE_NAME))
        c.equal("vlSaveFile with %%%", m.get("saveBad"), rejected("illegal base64 data at input byte 0"))
        c.equal("vlSaveFile with a data address", m.get("saveDataUrl"),
                rejected("illegal base64 data at input byte 4"))
        c.equal("vlOpenUrl('ftp:x')", m.get("openFtp"), resolved(False))
        c.equal("settle order", m.get("order"), [1, 2, 3, 4, 5])
        c.equal("10,000 calls in flight all settle, in call order", m.get("inFlight"),
                {"settled": 10000, "inOrder": True})
        big = m.get("big") or {}
        c.equal("a call sent in parts: settled in call order", big.get("order"), ["save", "small"])
        c.equal("and echoed whole, once", big.get("echoed"), 1)
        path = ((big.get("save") or {}).get("value") or {}).get("path") or ""
        c.true("and the file saved", path.endswith("big.pdf") and os.path.exists(path), json.dumps(big.get("save")))
        if os.path.exists(path):
            with open(path, "rb") as f:
                c.true("byte for byte", f.read() == bytes((i * 7) % 251 for i in range(3 << 19)), path)
        c.equal("BigInt and a cycle throw in the page", m.get("unsendable"), ["TypeError", "TypeError"])
        c.equal("call after them", m.get("afterUnsendable"), resolved(False))
        echoes = m.get("echoes") or []
        c.equal("echoes since then: only the call after them", len(echoes), 1)
        if len(echoes) == 1:
            echoed = json.loads(echoes[0])
            c.equal("echo is the call message", [echoed.get("name"), echoed.get("args")], ["vlOpenUrl", ["ftp:after"]])
        c.equal("the echo is the text as sent, and comes before the call settles", m.get("echoThenSettled"),
                ["ftp:echo \u00fc \u2026 \u2028", "settled"])
        c.equal("a call after a long text with a lone surrogate", m.get("afterMalformed"), resolved(False))

    if "replace-2" in reports:
        r = reports["replace-2"]
        c.equal("new document's call 1 settles with its own result", r.get("first"),
                {"how": "resolved", "value": False})
        c.equal("and the next", r.get("after"), resolved(False))
        c.equal("the new document's echoes are its own calls'", r.get("echoes"), [["ftp:x"], ["ftp:y"]])
    c.true("the replaced document never settles", "old-settled" not in reports, json.dumps(reports.get("old-settled")))

    if c.failures:
        print("\n".join(c.failures))
        print("driver stderr:\n" + stderr)
        sys.exit(1)
    print("all bridge checks passed")


if __name__ == "__main__":
    main()

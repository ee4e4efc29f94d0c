"""The bridge contract, run against the real Linux shell and against the browser stand-in
(sdk/vellamoria-dev.js) in headless Chromium: the same page (pages/contract.html) runs the
same table of cases (pages/contract.js) on both sides and reports what it saw; every case
must meet its expected result on each side, and the two sides must agree case by case.

Runs, one after the other, each with a fresh home folder:
  the shell (client build), the stand-in as a <script> and as an ES module (client), then
  the shell and the stand-in for an admin build.
After the cases each page calls vlRetry (the stand-in reloads the page, which then reports
again) and vlExit, which must end the shell, and close the browser's only tab."""

import argparse
import base64
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from vltest.checks import Checks  # noqa: E402
from vltest.servers import PageServer  # noqa: E402
from vltest.xsession import XSession, headless_env  # noqa: E402

# The drivers' only server candidate (compiled in); no other test listens here.
PORT = 47851
VERSION = "1.0.0"
PLATFORM = "linux"
DOWNLOAD = "Rechnung 7.pdf"


def wait(process, seconds):
    """The exit status, or a note that it had to be stopped (with every process it started:
    each side runs in a session of its own)."""
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        return "still running after %d s" % seconds


def page_url(server, page, role):
    return (f"{server.base}/{page}?role={role}&version={VERSION}&platform={PLATFORM}"
            f"&download={DOWNLOAD.replace(' ', '%20')}")


def run_shell(server, driver, role, work):
    started = time.monotonic()
    home = tempfile.mkdtemp(dir=work, prefix=f"shell-{role}-")
    opened_log = os.path.join(home, "opened.jsonl")
    stderr_path = os.path.join(home, "driver.stderr")
    with XSession(window_manager=False) as x, open(stderr_path, "w") as err:
        env = headless_env(x.env, home)
        env["VELLAMORIA_OPEN_RECORD"] = opened_log
        driver = subprocess.Popen([driver, page_url(server, "contract.html", role)], env=env,
                                  stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        status = wait(driver, 90)
    with open(stderr_path, encoding="utf-8", errors="replace") as f:
        stderr = f.read()
    opened = []
    if os.path.exists(opened_log):
        with open(opened_log, encoding="utf-8") as f:
            opened = [json.loads(line) for line in f if line.strip()]
    return {"name": f"shell ({role})", "role": role, "side": "shell", "home": home, "status": status,
            "seconds": time.monotonic() - started,
            "stderr": stderr, "opened": opened, "reports": server.take_reports()}


def run_browser(server, chromium, role, page, work):
    started = time.monotonic()
    home = tempfile.mkdtemp(dir=work, prefix=f"chromium-{role}-")
    profile = os.path.join(home, "profile")
    env = dict(os.environ, HOME=home)
    env.pop("DISPLAY", None)
    stderr_path = os.path.join(home, "chromium.stderr")
    with open(stderr_path, "w") as err:
        browser = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={profile}", page_url(server, page, role)],
            env=env, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        status = wait(browser, 90)
    label = "module" if "module" in page else "script"
    return {"name": f"stand-in as a {label} ({role})", "role": role, "side": "stand-in", "home": home,
            "seconds": time.monotonic() - started,
            "status": status, "reports": server.take_reports()}


def check_run(c, run):
    name = run["name"]
    reports = run["reports"]
    data = reports.get("contract")
    if not data or "error" in data:
        c.failures.append(f"{name}: no contract report ({json.dumps(data)[:2000]}); "
                          f"reports: {sorted(reports)}; status {run['status']}")
        return None
    c.equal(f"{name}: the page saw the {run['side']}", data.get("side"), run["side"])
    for case in data["cases"]:
        if case["ok"]:
            c.passed += 1
        else:
            c.equal(f"{name}: {case['name']}", case["got"], case["want"])
    c.equal(f"{name}: vlRetry() resolves with null", reports.get("retry"),
            {"how": "resolved", "type": "object", "value": None})
    content = base64.b64decode(data["content"])
    if run["side"] == "shell":
        check_shell(c, run, data, content)
    else:
        check_stand_in(c, run, data, content)
    return data


def check_shell(c, run, data, content):
    name = run["name"]
    c.equal(f"{name}: vlExit ends the shell with status 0", run["status"], 0)
    c.true(f"{name}: no invalid call messages", "invalid RPC message" not in run["stderr"], run["stderr"])
    folder = os.path.join(run["home"], "Documents", "Vellamoria")
    if os.path.isdir(folder):
        c.equal(f"{name}: the files in Documents/Vellamoria are the ones saved", sorted(os.listdir(folder)),
                sorted(set(data["savedFiles"])))
        target = os.path.join(folder, DOWNLOAD)
        if os.path.isfile(target):
            with open(target, "rb") as f:
                c.equal(f"{name}: the saved file holds the decoded content", f.read(), content)
    links = [t for t in run["opened"] if not t.startswith(run["home"])]
    c.equal(f"{name}: links handed to the desktop", links, data["openedLinks"])


def check_stand_in(c, run, data, content):
    name = run["name"]
    after = run["reports"].get("after-retry")
    c.true(f"{name}: vlRetry reloads the page", after is not None, f"reports: {sorted(run['reports'])}")
    if after:
        c.equal(f"{name}: a reload", after.get("navigation"), "reload")
        c.equal(f"{name}: the identity outlives the reload", after.get("identity"), data["identity"])
    c.equal(f"{name}: vlExit closes the tab (the browser ends with status 0)", run["status"], 0)
    records = data.get("records") or {}
    c.equal(f"{name}: links opened in a new tab, without an opener",
            records.get("opened"), [[link, "_blank", "noopener,noreferrer"] for link in data["openedLinks"]])
    downloads = records.get("downloads") or []
    c.equal(f"{name}: one download offered per file saved, under the file's name",
            [d["name"] for d in downloads], data["savedFiles"])
    c.equal(f"{name}: the download's size", [d["size"] for d in downloads if d["name"] == DOWNLOAD],
            [len(content)])
    target = os.path.join(run["home"], "Downloads", DOWNLOAD)
    c.true(f"{name}: the download reached the browser's download folder", os.path.isfile(target),
           f"{target} missing")
    if os.path.isfile(target):
        with open(target, "rb") as f:
            c.equal(f"{name}: the download holds the decoded content", f.read(), content)


def compare(c, shell, stand_in, shell_data, stand_in_data):
    """The same case must have the same outcome on both sides."""
    what = f"{stand_in['name']} against {shell['name']}"
    shell_cases = {k["name"]: k for k in shell_data["cases"]}
    stand_in_cases = {k["name"]: k for k in stand_in_data["cases"]}
    c.equal(f"{what}: the same cases ran", list(stand_in_cases), list(shell_cases))
    for key, case in stand_in_cases.items():
        if key in shell_cases:
            c.equal(f"{what}: {key}", case["got"], shell_cases[key]["got"])
    c.equal(f"{what}: base64 verdicts", stand_in_data["sameOnBothSides"]["base64"],
            shell_data["sameOnBothSides"]["base64"])
    for key in ("openedLinks", "savedFiles"):
        c.equal(f"{what}: {key}", stand_in_data[key], shell_data[key])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", action="append", required=True, help="ROLE=PATH of a shell driver")
    ap.add_argument("--sdk", required=True)
    ap.add_argument("--chromium")
    ap.add_argument("--no-browser", action="store_true", help="the shell side only")
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    drivers = dict(d.split("=", 1) for d in args.driver)
    os.makedirs(args.work, exist_ok=True)
    work = tempfile.mkdtemp(dir=args.work, prefix="run-")

    # A connection attempt (vlRetry) asks /api/ping, which is kept waiting until the run is
    # over, so no attempt can replace the page under the test's feet.
    server = PageServer(os.path.join(HERE, "pages"), PORT, hold_pings=True,
                        extra={"/sdk/vellamoria-dev.js": os.path.join(args.sdk, "vellamoria-dev.js")})
    runs = []
    try:
        for role in drivers:
            runs.append(run_shell(server, drivers[role], role, work))
            if args.no_browser:
                continue
            pages = ["contract.html", "contract-module.html"] if role == "client" else ["contract.html"]
            for page in pages:
                runs.append(run_browser(server, args.chromium, role, page, work))
    finally:
        server.close()

    c = Checks()
    results = [(run, check_run(c, run)) for run in runs]
    shells = {run["role"]: (run, data) for run, data in results if run["side"] == "shell"}
    for run, data in results:
        if run["side"] == "stand-in" and data and run["role"] in shells and shells[run["role"]][1]:
            compare(c, shells[run["role"]][0], run, shells[run["role"]][1], data)

    print("runs: " + ", ".join(f"{run['name']} {run['seconds']:.1f} s" for run in runs))
    if c.failures:
        print("\n".join(c.failures))
        for run in runs:
            if run["side"] == "shell" and run["status"] != 0:
                print(f"{run['name']} stderr:\n{run['stderr']}")
        print(f"{c.passed} passed, {len(c.failures)} failed")
        sys.exit(1)
    print(f"{c.passed} passed, 0 failed")


if __name__ == "__main__":
    main()

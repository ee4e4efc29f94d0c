"""Two ways a test reports what went wrong: `expect` stops at the first failure (the steps
after it would only fail for the same reason), `Checks` collects every failure of a table of
independent cases so one run shows them all. Also the table of cases a test program
dispatches on, which CMake reads through `--list`, and the one way to wait for something."""

import json
import subprocess
import sys
import time


class Failure(AssertionError):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(what, predicate, timeout=30, interval=0.1):
    """The first true value `predicate` gives, asked every `interval` seconds; a Failure naming
    `what` when it gave none within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)


def exit_status(proc, timeout, failure):
    """The process's exit status once it has ended; Failure(`failure`) when it has not within
    `timeout` seconds (the caller stops it)."""
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        raise Failure(failure) from None


def named_cases(namespace, prefix="case_"):
    """A test program's cases: its functions named `prefix` + case, by case, in the order they
    are written. The program dispatches on this table and lists it (`answer_list`)."""
    return {name[len(prefix):]: value for name, value in namespace.items()
            if name.startswith(prefix) and callable(value)}


def answer_list(cases):
    """With `--list` as its only argument the program prints its case names, one a line, and
    ends: CMake registers one test per name it prints, so no case goes unregistered."""
    if sys.argv[1:] == ["--list"]:
        print("\n".join(cases))
        sys.exit(0)


# The exit status ctest takes for a skipped test (SKIP_RETURN_CODE): a case that cannot run
# on this machine returns it, having said why.
SKIP = 77


def run_case(name, case):
    """Runs one named case of a test program: its result line, and the exit status for ctest."""
    try:
        status = case()
    except Failure as failure:
        print(f"FAILED {name}: {failure}")
        return 1
    if status == SKIP:
        print(f"skipped {name}")
        return SKIP
    print(f"passed {name}")
    return 0


def show(value):
    text = json.dumps(value, ensure_ascii=False)
    return text if len(text) < 600 else text[:600] + "…"


class Checks:
    def __init__(self):
        self.failures = []
        self.passed = 0

    def equal(self, what, got, want):
        if got == want:
            self.passed += 1
        elif isinstance(got, list) and isinstance(want, list) and len(got) + len(want) > 20:
            # Long lists: the first few places where they part.
            diffs = [f"    [{i}] got {show(g)}, want {show(w)}"
                     for i, (g, w) in enumerate(zip(got, want)) if g != w][:5]
            self.failures.append(f"{what}: {len(got)} items, want {len(want)}\n" + "\n".join(diffs))
        else:
            self.failures.append(f"{what}:\n    got  {show(got)}\n    want {show(want)}")

    def true(self, what, cond, detail=""):
        if cond:
            self.passed += 1
        else:
            self.failures.append(f"{what}: {detail}")

    def expect(self, ok, what):
        """Like `true`, with a line printed for every case as it is decided (for slow tables,
        whose progress a person wants to see)."""
        print(("ok    " if ok else "FAIL  ") + what, flush=True)
        if ok:
            self.passed += 1
        else:
            self.failures.append(what)

    def status(self):
        """The test program's exit status: 1, with the count said, when any check failed."""
        if self.failures:
            print(f"\n{len(self.failures)} check(s) failed", file=sys.stderr)
            return 1
        return 0

"""Two ways a test reports what went wrong: `expect` stops at the first failure (the steps
after it would only fail for the same reason), `Checks` collects every failure of a table of
independent cases so one run shows them all."""

import json
import sys


class Failure(AssertionError):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def run_case(name, case):
    """Runs one named case of a test program: its result line, and the exit status for ctest."""
    try:
        case()
    except Failure as failure:
        print(f"FAILED {name}: {failure}")
        return 1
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

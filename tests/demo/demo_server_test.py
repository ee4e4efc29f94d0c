"""The demo server holds both ports the demo shell is built with, in every mode: no other
program can listen there and be taken for the server. Its own port answers as the mode says;
the other closes every connection unanswered."""

import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vltest.checks import Checks  # noqa: E402


def two_free_ports():
    while True:
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        try:
            t = socket.socket()
            t.bind(("127.0.0.1", port + 1))
            t.close()
            return port
        except OSError:
            pass


def can_listen(port):
    """Whether another program could listen on the port, as one trying hard would."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
        s.listen()
        return True
    except OSError:
        return False
    finally:
        s.close()


def ping(port):
    """The ping's answer, or what went wrong."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/ping", timeout=5) as r:
            return r.read().decode()
    except Exception as e:  # noqa: BLE001 - the kind of failure is what is compared
        return "failed: " + type(getattr(e, "reason", e)).__name__


def main():
    server_script = sys.argv[1]
    c = Checks()
    work = tempfile.mkdtemp(prefix="demo-server-")
    mode_file = os.path.join(work, "mode")
    with open(mode_file, "w") as f:
        f.write("down\n")
    port = two_free_ports()
    server = subprocess.Popen([sys.executable, server_script, "--mode-file", mode_file, "--hold", str(port + 1),
                               str(port)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = server.stdout.readline().strip()
        c.equal("the port is printed", first, str(port))
        for mode in ("down", "up", "other", "down"):
            with open(mode_file, "w") as f:
                f.write(mode + "\n")
            time.sleep(0.8)  # read a few times a second
            c.equal(f"{mode}: the server's port is held", can_listen(port), False)
            c.equal(f"{mode}: the second candidate's port is held", can_listen(port + 1), False)
            c.true(f"{mode}: nothing answers on the second port", ping(port + 1).startswith("failed"),
                   ping(port + 1))
            got = ping(port)
            want = {"up": '{"name": "Vellamoria"}', "other": '{"name": "Something else"}'}.get(mode)
            if want:
                c.equal(f"{mode}: the ping's answer", got, want)
            else:
                c.true(f"{mode}: the ping goes unanswered", got.startswith("failed"), got)
    finally:
        server.terminate()
        _, err = server.communicate(timeout=10)
    if c.failures:
        print("\n".join(c.failures))
        print("server stderr:\n" + err[-3000:])
        sys.exit(1)
    print("demo server checks passed")


if __name__ == "__main__":
    main()

"""Throwaway TLS keys for tests: nothing is stored in the repository, every key is made when
the test runs."""

import os
import subprocess


def make_key(folder, name, pin_tool):
    """A P-256 key and a self-signed certificate for a name no address matches, made now by
    openssl, and the key's pin as tools/pin prints it."""
    key, crt = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                    "-subj", "/CN=till.invalid", "-keyout", key, "-out", crt],
                   check=True, capture_output=True)
    pin = subprocess.run([pin_tool, crt], check=True, capture_output=True).stdout.decode().strip()
    return key, crt, pin

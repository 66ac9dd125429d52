#!/usr/bin/python3
"""The card path of the Windows plug-in end to end under Wine: the simulated card
(tools/card_simulator) connects to the project's winscard.dll as to pcscd's vpcd reader, the
test host signs through rarazir2.dll with the PIN typed into its dialog, and the signature
and certificate it prints are checked against the card's key with OpenSSL.

    card_test.py --apps APP --simulator card_simulator.py -- COMMAND...
"""
import argparse
import os
import pathlib
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "bank_server"))
from signature_check import DeviceKeys  # noqa: E402

SIGNED_TEXT = "Pay 100 EUR"  # what plugin_host signs
PIN = "1234"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def lines_starting(output, word):
    return [line.split(" ", 1)[1] if " " in line else "" for line in output.splitlines()
            if line.startswith(word + " ") or line == word]


def run(args, work):
    port = free_port()
    simulator = subprocess.Popen(
        ["/usr/bin/python3", args.simulator, "--port", str(port), "--apps", args.apps,
         "--pin", PIN, "--apdu-log", str(work / "apdu.log"), "--export", str(work),
         "--connect-timeout", "120"])
    try:
        env = dict(os.environ, RZ_VPCD_PORT=str(port), RZ_CARD_PIN=PIN,
                   WINEDLLOVERRIDES="winscard=n")
        host = subprocess.run(args.command, env=env, capture_output=True, text=True, timeout=170)
    finally:
        simulator.terminate()
        simulator.wait(timeout=10)
    print(host.stdout, end="")
    print(host.stderr, end="", file=sys.stderr)
    problems = [] if host.returncode == 0 else ["the host exited with %d" % host.returncode]
    keys = DeviceKeys.load(work)
    certificates = lines_starting(host.stdout, "certificate")
    signatures = lines_starting(host.stdout, "signature")
    if certificates != [keys.certificate_base64()]:
        problems.append("getCertificateBase64 is not the card's cert.der")
    if len(signatures) != 1:
        problems.append("no signature printed")
    else:
        problems += keys.check_envelope(signatures[0], SIGNED_TEXT)
    apdus = (work / "apdu.log").read_text().splitlines() if (work / "apdu.log").exists() else []
    print("card received %d command APDUs" % len(apdus))
    if not apdus:
        problems.append("the card received no command")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--apps", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        problems = run(args, pathlib.Path(work))
    for problem in problems:
        print("FAIL", problem)
    if not problems:
        print("ok the signature verifies with the card's certificate")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

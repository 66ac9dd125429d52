#!/usr/bin/python3
"""The demo bank page signing with the simulated chip card (and, when scripts/demo made one, a
SoftHSM2 token as the second device). Runs under tools/pcsc_env/pcsc_env.py, which started
pcscd and the card (RZ_CARD_DIR); scripts/demo puts it all together.

    tour.py run  BROWSER_HOST PLUGIN_SO DIALOG_PROBE_SO
        no display: the page runs under Xvfb, the PINs are typed into the plug-in's dialog,
        each call is printed with its result and the verification of its signature; exit
        status 0 only when every step was right.
    tour.py open BROWSER_HOST PLUGIN_SO
        on the display: the page opens for a person; every result the page receives is
        verified here and printed on the console while the page is used.

RZ_TOKEN_DIR (made by tools/soft_token/soft_token.py, with its SOFTHSM2_CONF and
LD_LIBRARY_PATH exported) adds the token's part of the tour.
"""
import base64
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent.parent
sys.path[:0] = [str(ROOT / "tests" / "browser"), str(ROOT / "tests" / "browser_card")]
import e2e  # noqa: E402
from card_check import (CardKeys, certificate, envelope_of, equals, hex_signature_of,  # noqa
                        locality, signed_bytes)
from card_flow import report_dialogs, report_steps, run_steps, shorten  # noqa: E402
from dialog_user import TOKEN_PICTURE, enter_pin  # noqa: E402

PAGE = HERE / "bank.html"
CARD_PIN = "1234"
TOKEN_PIN = "Abc12345"  # tools/soft_token's default
LOGIN = "login:challenge=8d41f2&nonstandard=&time=20240101T120000"
PAYMENT = "Platba: Žluťoučký kůň, amount=10&nonstandard=&id=7"
BATCH = ["Příkaz 1: nájemné, amount=850&nonstandard=&id=11",
         "Příkaz 2: elektřina, amount=62&nonstandard=&id=12",
         "Příkaz 3: spoření, amount=100&nonstandard=&id=13"]
MARK = "rz-result "

# (what the step shows, method, arguments, dialogs answered during the call, check)
CARD_TOUR = [
    ("the card", "setDeviceType", ["CARD"], [], equals("1")),
    ("login", "login", [LOGIN], [enter_pin(CARD_PIN)], envelope_of(LOGIN)),
    ("makeSign", "makeSign", [PAYMENT], [enter_pin(CARD_PIN)], envelope_of(PAYMENT)),
] + [
    ("queue payment %d" % (i + 1), "addStrForSign", [text], [], equals(None))
    for i, text in enumerate(BATCH)
] + [
    ("batch: one PIN for all", "signStored", [0], [enter_pin(CARD_PIN)], equals("1")),
] + [
    ("batch signature %d" % i, "getSignature", [i], [], envelope_of(text))
    for i, text in enumerate(BATCH)
] + [
    ("certificate", "getCertificateBase64", [1], [], certificate),
    ("location", "getLocation", [], [], locality),
]

# The second device: a USB token (SoftHSM2); its text signatures are hexadecimal RSA-SHA1.
TOKEN_TOUR = [
    ("the token", "setDeviceType", ["TOKEN"], [], equals("1")),
    ("makeSign with the token", "makeSign", [PAYMENT], [enter_pin(TOKEN_PIN, TOKEN_PICTURE)],
     hex_signature_of(PAYMENT)),
    ("back to both devices", "setDeviceType", [""], [], equals("1")),
]


def card_keys():
    return CardKeys.load(pathlib.Path(os.environ["RZ_CARD_DIR"]) / "reader0")


def token_keys():
    folder = os.environ.get("RZ_TOKEN_DIR")
    return CardKeys.load(folder, "sign.der") if folder else None


def device_environment():
    """What the browser needs to reach the token's PKCS#11 module."""
    names = e2e.DEVICE_VARIABLES + ("SOFTHSM2_CONF",)
    return {name: os.environ[name] for name in names if name in os.environ}


def stop_on_sigterm():
    # The harness stops the tour with SIGTERM; leaving through SystemExit stops Xvfb and the
    # browser on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))


def run(host, plugin, probe):
    stop_on_sigterm()
    card, token = card_keys(), token_keys()
    steps = CARD_TOUR + (TOKEN_TOUR if token else [])
    print("demo: card PIN %s%s" % (CARD_PIN, ", token PIN %s" % TOKEN_PIN if token else
                                   " (no token: RZ_TOKEN_DIR unset)"))
    with tempfile.TemporaryDirectory(prefix="rz-demo-") as workdir, e2e.Display() as display:
        print("demo: the bank page runs under Xvfb on display %s\n" % display.name)
        records, user, result = run_steps(display, (host, plugin, probe), PAGE, steps,
                                          os.path.join(workdir, "dialogs.log"),
                                          device_environment())
        dialogs = len(user.shown())
    if records is None or len(records) != len(steps):
        print("demo: the page did not finish the tour (dialogs: %s)\n%s" % (user.problems,
                                                                            result))
        return 1
    print("ok: the result a bank expects; every signature verified with OpenSSL against the "
          "card's certificate (the token's: its signing certificate)\n")
    failed = report_steps(steps, lambda step: token if step in TOKEN_TOUR else card, records)
    failed += report_dialogs(user)
    print("\ndemo: %d calls, %d PIN dialogs typed into, %s" % (
        len(steps), dialogs, "%d FAILED" % failed if failed else "all verified"))
    return 1 if failed else 0


class LiveVerifier:
    """Checks each result the page reports on the console, as a bank would."""

    def __init__(self, card, token):
        self.keys = {"CARD": card, "TOKEN": token, "": card}
        self.device = ""
        self.queue, self.batch = [], []

    def problems(self, record):
        method, args, value = record["method"], record["args"], record["value"]
        keys = self.keys[self.device] or self.keys["CARD"]
        hex_text = self.device == "TOKEN"
        if method == "setDeviceType" and value == "1":
            self.device = args[0]
        elif method == "addStrForSign":
            self.queue.append(args[0])
        elif method in ("signStored", "signStoredHash"):
            self.batch, self.queue = self.queue, []
        elif method in ("login", "makeSign") and value:
            return self.text_problems(keys, value, args[0], hex_text)
        elif method == "getSignature" and value and int(args[0]) < len(self.batch):
            return self.text_problems(keys, value, self.batch[int(args[0])], hex_text)
        elif method == "makeSignHash" and value and not hex_text:
            return keys.check_hash_signature(value, base64.b64decode(args[0]))
        return None

    @staticmethod
    def text_problems(keys, value, text, hex_text):
        if hex_text:
            return keys.check_hex_signature(value, text)
        return keys.check_envelope(value, text)

    def report(self, record):
        problems = self.problems(record)
        verdict = "" if problems is None else ("  FAILED: " + "; ".join(problems) if problems
                                               else "  verified with OpenSSL")
        print("%s(%s) -> %s%s" % (record["method"], ", ".join(map(shorten, record["args"])),
                                  shorten(record["value"]), verdict), flush=True)
        if record["method"] in ("login", "makeSign") and record["value"]:
            print("    signed text: %s" % signed_bytes(record["args"][0]).decode("iso8859-2"),
                  flush=True)


def open_page(host, plugin):
    stop_on_sigterm()
    verifier = LiveVerifier(card_keys(), token_keys())
    print("demo: the bank page opens on %s. Card PIN: %s%s. Close the window to end." % (
        os.environ.get("DISPLAY"), CARD_PIN,
        "; token PIN: %s" % TOKEN_PIN if token_keys() else ""), flush=True)
    environment = dict(os.environ, **device_environment())
    browser = subprocess.Popen([host, "--plugin-file", plugin, "--timeout", "0", "--keep-open",
                                "--size", "1200x760", str(PAGE)], env=environment,
                               stderr=subprocess.PIPE, text=True)
    try:
        for line in browser.stderr:
            if MARK in line:
                verifier.report(json.loads(line.split(MARK, 1)[1].rsplit(" (", 1)[0]))
    finally:
        if browser.poll() is None:
            browser.terminate()
        browser.wait()
    return 0


if __name__ == "__main__":
    actions = {"run": run, "open": open_page}
    if len(sys.argv) < 2 or sys.argv[1] not in actions:
        print(__doc__)
        sys.exit(2)
    sys.exit(actions[sys.argv[1]](*sys.argv[2:]))

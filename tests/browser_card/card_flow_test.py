#!/usr/bin/python3
"""The whole way with a chip card: a page in QtWebKit (under its own Xvfb) calls the plug-in,
the plug-in talks to a simulated card through the real pcscd, the PIN is typed into the
plug-in's own dialog with xdotool while the page waits inside the call, and every signature
is checked with OpenSSL against the card's certificate.

Usage (under tools/pcsc_env/pcsc_env.py run with a card in reader 0, PIN 1234; CTest does it):
    card_flow_test.py BROWSER_HOST PLUGIN_SO DIALOG_PROBE_SO

STEPS is the whole test: one row per plug-in call with the dialogs the user answers during
it and what the result must be. A second, short run times one makeSign and counts its APDUs.
"""
import base64
import hashlib
import os
import pathlib
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "browser"))
import e2e  # noqa: E402
from card_check import (VOID, CardKeys, certificate, envelope_of, equals, locality,  # noqa
                        nonstandard_list, signature_of_digest)
from card_flow import report_dialogs, report_steps, run_page, run_steps  # noqa: E402
from dialog_user import change_pin, enter_pin, message  # noqa: E402

PAGE = HERE / "pages" / "card_flow.html"
PIN, WRONG_PIN, NEW_PIN = "1234", "9999", "4321"
BAD_PIN_TWO_LEFT = "Bad PIN!\n2 attempts\tleft."
PIN_CHANGED = "Pin changed."

CHALLENGE = "login:challenge=5f1c07&nonstandard=&time=20240101T120000"
PAYMENT = "Platba: Žluťoučký kůň, amount=10&nonstandard=&id=7"
BATCH = ["Příkaz 1: Ďábelské ódy, amount=1&nonstandard=&id=1",
         "Príkaz 2: Ľubovoľný účet, amount=2&nonstandard=&id=2",
         "Order 3: plain text, amount=3&nonstandard=&id=3"]
AFTER_CHANGE = "Platba po změně PIN: amount=5&nonstandard=&id=8"
HASHED = "a text the bank hashed itself"
DIGEST = hashlib.sha1(HASHED.encode()).digest()

# (what the step shows, method, arguments, dialogs answered during the call, check)
STEPS = [
    ("the card only", "setDeviceType", ["CARD"], [], equals("1")),
    ("device chosen", "getDeviceType", [], [], equals("CARD")),
    ("login: wrong PIN, then the right one", "login", [CHALLENGE],
     [enter_pin(WRONG_PIN), message(BAD_PIN_TWO_LEFT), enter_pin(PIN)], envelope_of(CHALLENGE)),
    ("makeSign with accented text", "makeSign", [PAYMENT], [enter_pin(PIN)],
     envelope_of(PAYMENT)),
    ("its nonstandard characters", "getNonstandardChars", [], [],
     equals(nonstandard_list(PAYMENT))),
    ("read once only", "getNonstandardChars", [], [], equals("")),
    ("makeSignHash of a SHA-1 digest", "makeSignHash",
     [base64.b64encode(DIGEST).decode()], [enter_pin(PIN)], signature_of_digest(DIGEST)),
] + [
    ("queue text %d" % (i + 1), "addStrForSign", [text], [], VOID) for i, text in enumerate(BATCH)
] + [
    ("sign the queue, one PIN", "signStored", [0], [enter_pin(PIN)], equals("1")),
] + [
    ("signature %d" % i, "getSignature", [i], [], envelope_of(text)) for i, text in enumerate(BATCH)
] + [
    ("past the last signature", "getSignature", [len(BATCH)], [], equals("")),
] + [
    ("nonstandard list %d" % i, "getNonstandardStored", [i], [], equals(nonstandard_list(text)))
    for i, text in enumerate(BATCH)
] + [
    ("certificate", "getCertificateBase64", [1], [], certificate),
    ("location", "getLocation", [], [], locality),
    ("changePin", "changePin", [], [change_pin(PIN, NEW_PIN, NEW_PIN), message(PIN_CHANGED)],
     VOID),
    ("PIN change succeeded", "getLastError", [], [], equals("1")),
    ("makeSign with the new PIN", "makeSign", [AFTER_CHANGE], [enter_pin(NEW_PIN)],
     envelope_of(AFTER_CHANGE)),
    ("last result code", "getLastError", [], [], equals("1")),
]


def apdu_log(export_dir):
    path = pathlib.Path(export_dir) / "apdu.log"
    return path.read_text().splitlines() if path.exists() else []


def measure_make_sign(display, run, export_dir, workdir):
    """One makeSign alone on a fresh page: its APDUs and its time without the PIN dialog."""
    before = len(apdu_log(export_dir))
    records, user, result = run_page(display, run, PAGE, [["makeSign", [PAYMENT]]],
                                     [enter_pin(NEW_PIN)], os.path.join(workdir, "measure.log"))
    if records is None or user.problems:
        print("measurement run failed: %s\n%s" % (user.problems, result))
        return 1
    apdus = apdu_log(export_dir)[before:]
    dialog = sum(seconds for _, seconds in user.dialog_seconds())
    total = records[0]["ms"]
    print("measured: one makeSign = %d APDUs through pcscd; %d ms in the call, of which the PIN "
          "dialog was open %.0f ms: %.0f ms without it" % (len(apdus), total, dialog * 1000,
                                                          total - dialog * 1000))
    for apdu in apdus:
        print("    " + (apdu if len(apdu) <= 60 else apdu[:57] + "..."))
    return 0


def main(host, plugin, probe):
    e2e.need_programs("Xvfb", "xdotool")
    export_dir = os.environ.get("RZ_CARD_DIR")
    if not export_dir:
        print("run me under tools/pcsc_env/pcsc_env.py run --card '0:...' (RZ_CARD_DIR unset)")
        return 2
    export_dir = os.path.join(export_dir, "reader0")
    card = CardKeys.load(export_dir)
    run = (host, plugin, probe)
    with tempfile.TemporaryDirectory(prefix="rz-card-flow-") as workdir, e2e.Display() as display:
        records, user, result = run_steps(display, run, PAGE, STEPS,
                                          os.path.join(workdir, "flow.log"))
        if records is None or len(records) != len(STEPS):
            print("the page did not finish its calls (dialogs: %s)" % user.problems)
            print(result)
            return 1
        failed = report_steps(STEPS, card, records) + report_dialogs(user)
        print("%d steps, %d dialogs, %d problems" % (len(STEPS), len(user.shown()), failed))
        if failed:
            return 1
        return measure_make_sign(display, run, export_dir, workdir)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

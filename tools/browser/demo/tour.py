#!/usr/bin/python3
"""The demo bank page signing with the simulated chip card (and, when scripts/demo made one, a
SoftHSM2 token as the second device). Runs under tools/pcsc_env/pcsc_env.py, which started
pcscd and the card (RZ_CARD_DIR); scripts/demo puts it all together.

The page comes from the demo bank's server (tools/bank_server, on 127.0.0.1 only, for as long
as this runs); the page hands every signature it receives to the server, which verifies it
against the device's certificate, and shows the verdict under the call.

    tour.py run  BROWSER_HOST PLUGIN_SO DIALOG_PROBE_SO [SCREENSHOT_PNG]
        no display: the page runs under Xvfb, the PINs are typed into the plug-in's dialog,
        each call is printed with its result, this program's own check and the verdict the
        page shows; exit status 0 only when every step was right and the page shows every
        signature verified. SCREENSHOT_PNG keeps the page as it looked at the end.
    tour.py open BROWSER_HOST PLUGIN_SO
        on the display: the page opens for a person; each call and the verdict shown on the
        page are also printed on the console while the page is used.
    tour.py run-chromium BUILD_DIR DIALOG_PROBE_SO [SCREENSHOT_PNG]
    tour.py open-chromium BUILD_DIR
        the same in Chromium, through the rarazir2 extension and its host from BUILD_DIR.

RZ_TOKEN_DIR (made by tools/soft_token/soft_token.py, with its SOFTHSM2_CONF and
LD_LIBRARY_PATH exported) adds the token's part of the tour.
"""
import base64
import hashlib
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent.parent
sys.path[:0] = [str(ROOT / "tests" / "browser"), str(ROOT / "tests" / "browser_card"),
                str(ROOT / "tests" / "browser_chromium"), str(ROOT / "tools" / "bank_server")]
import e2e  # noqa: E402
from bank_server import BankServer  # noqa: E402
from card_check import (CardKeys, certificate, envelope_of, equals, hex_signature_of,  # noqa
                        locality, plain_signature_of, signature_of_digest)
from card_flow import report_dialogs, report_steps, run_address, shorten  # noqa: E402
from dialog_user import TOKEN_PICTURE, DialogUser, enter_pin, probe_environment  # noqa: E402

PAGE = "bank.html"
PAGE_SIZE = "1260x1260"  # the whole tour's transcript fits into the picture
HOST_TIMEOUT = 200
SCREEN = "1280x1300x24"
OPEN_SIZE = "1200x800"  # for a person's screen
CARD_PIN = "1234"
TOKEN_PIN = "Abc12345"  # tools/soft_token's default
LOGIN = "login:challenge=8d41f2&nonstandard=&time=20240101T120000"
PAYMENT = "Platba: Žluťoučký kůň, amount=10&nonstandard=&id=7"
BATCH = ["Příkaz 1: nájemné, amount=850&nonstandard=&id=11",
         "Příkaz 2: elektřina, amount=62&nonstandard=&id=12",
         "Příkaz 3: spoření, amount=100&nonstandard=&id=13"]
DIGEST = hashlib.sha1("a payment the bank hashed itself".encode()).digest()
HASH = base64.b64encode(DIGEST).decode("ascii")
MARK = "rz-result "
SIGNING_CALLS = ("login", "makeSign", "makeSignHash", "getSignature")

# (what the step shows, method, arguments, dialogs answered during the call, check)
CARD_TOUR = [
    ("the card", "setDeviceType", ["CARD"], [], equals("1")),
    ("login", "login", [LOGIN], [enter_pin(CARD_PIN)], envelope_of(LOGIN)),
    ("makeSign", "makeSign", [PAYMENT], [enter_pin(CARD_PIN)], envelope_of(PAYMENT)),
    ("a hash the bank made", "makeSignHash", [HASH], [enter_pin(CARD_PIN)],
     signature_of_digest(DIGEST)),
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

# The second device: a USB token (SoftHSM2); its text signatures are hexadecimal RSA-SHA1, the
# login's made with the authentication key, a hash's a raw PKCS#1 v1.5 signature of its bytes.
TOKEN_TOUR = [
    ("the token", "setDeviceType", ["TOKEN"], [], equals("1")),
    ("login with the token", "login", [LOGIN], [enter_pin(TOKEN_PIN, TOKEN_PICTURE)],
     hex_signature_of(LOGIN)),
    ("makeSign with the token", "makeSign", [PAYMENT], [enter_pin(TOKEN_PIN, TOKEN_PICTURE)],
     hex_signature_of(PAYMENT)),
    ("a hash, by the token", "makeSignHash", [HASH], [enter_pin(TOKEN_PIN, TOKEN_PICTURE)],
     plain_signature_of(DIGEST)),
    ("back to both devices", "setDeviceType", [""], [], equals("1")),
]


def bank_keys():
    """The certificates the bank knows its customer by: the card's, and the token's two."""
    keys = {"card": CardKeys.load(pathlib.Path(os.environ["RZ_CARD_DIR"]) / "reader0")}
    folder = os.environ.get("RZ_TOKEN_DIR")
    if folder:
        keys["token sign"] = CardKeys.load(folder, "sign.der")
        keys["token auth"] = CardKeys.load(folder, "auth.der")
    return keys


def step_keys(keys):
    def of(step):
        if step not in TOKEN_TOUR:
            return keys["card"]
        return keys["token auth" if step[1] == "login" else "token sign"]
    return of


def device_environment():
    """What the browser needs to reach the token's PKCS#11 module."""
    names = e2e.DEVICE_VARIABLES + ("SOFTHSM2_CONF",)
    return {name: os.environ[name] for name in names if name in os.environ}


def stop_on_sigterm():
    # The harness stops the tour with SIGTERM; leaving through SystemExit stops the bank's
    # server, Xvfb and the browser on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))


def tour_address(bank, steps):
    calls = [[method, args] for _, method, args, _, _ in steps]
    return bank.address(PAGE) + "#steps=" + urllib.parse.quote(json.dumps(calls))


def run_tour(display, run, address, answers, workdir, screenshot):
    """The page's records and the verdicts it shows, or None; with the user and host result."""
    values, user, result = run_address(
        display, run, address, answers, os.path.join(workdir, "dialogs.log"),
        env=device_environment(), evals=("rzStepResults()", "demoShownVerdicts()"),
        screenshot=screenshot, size=PAGE_SIZE)
    return (tuple(values) if values else None), user, result


def report_verdicts(records, shown):
    """Prints each signature with the verdict the page shows; returns how many are missing or
    not "verified"."""
    signatures = [record for record in records if record["method"] in SIGNING_CALLS]
    failed = abs(len(signatures) - len(shown))
    if failed:
        print("FAIL the page shows %d verdicts for %d signatures" % (len(shown),
                                                                      len(signatures)))
    for record, verdict in zip(signatures, shown):
        good = verdict.startswith("verified")
        failed += not good
        print("%-4s %s(%s)\n        %s" % ("ok" if good else "FAIL", record["method"],
                                           ", ".join(map(shorten, record["args"])), verdict))
    return failed


def tour_steps(keys):
    token = "token sign" in keys
    print("demo: card PIN %s%s" % (CARD_PIN, ", token PIN %s" % TOKEN_PIN if token else
                                   " (no token: RZ_TOKEN_DIR unset)"))
    return CARD_TOUR + (TOKEN_TOUR if token else [])


def run(host, plugin, probe, screenshot=None):
    stop_on_sigterm()
    keys = bank_keys()
    steps = tour_steps(keys)
    with tempfile.TemporaryDirectory(prefix="rz-demo-") as workdir, \
            BankServer(HERE, keys, PAGE) as bank, e2e.Display(SCREEN) as display:
        print("demo: the bank's server is %s; its page runs under Xvfb on display %s\n" % (
            bank.address(), display.name))
        page, user, result = run_tour(display, (host, plugin, probe), tour_address(bank, steps),
                                      [answer for step in steps for answer in step[3]],
                                      workdir, screenshot)
        dialogs = len(user.shown())
    if page is None or len(page[0]) != len(steps):
        print("demo: the page did not finish the tour (dialogs: %s)\n%s" % (user.problems,
                                                                            result))
        return 1
    return report_tour(steps, keys, page, user, dialogs, screenshot)


def bank_origin(bank):
    return "/".join(bank.address().split("/")[:3])


def run_chromium(build_dir, probe, screenshot=None):
    """The tour in Chromium: the same page, through the rarazir2 extension and its host."""
    from chromium_session import ChromiumSession
    stop_on_sigterm()
    keys = bank_keys()
    steps = tour_steps(keys)
    with tempfile.TemporaryDirectory(prefix="rz-demo-") as workdir, \
            BankServer(HERE, keys, PAGE) as bank, e2e.Display(SCREEN) as display:
        print("demo: the bank's server is %s; Chromium shows its page headless, the dialogs "
              "appear on Xvfb display %s\n" % (bank.address(), display.name))
        probe_log = os.path.join(workdir, "dialogs.log")
        env = dict(probe_environment(probe, probe_log), **device_environment())
        user = DialogUser(display, probe_log)
        with ChromiumSession(display.name, build_dir, workdir, env=env,
                             origin=bank_origin(bank)) as chromium:
            user.start([answer for step in steps for answer in step[3]])
            chromium.driver.set_window_size(*map(int, PAGE_SIZE.split("x")))
            chromium.driver.get(tour_address(bank, steps))
            page = chromium.wait_page("window.rzStepsDone === true", HOST_TIMEOUT,
                                      ("rzStepResults()", "demoShownVerdicts()"))
            if screenshot:
                chromium.driver.save_screenshot(screenshot)
        user.join()
        dialogs = len(user.shown())
    if page is None or len(page[0]) != len(steps):
        print("demo: the page did not finish the tour (dialogs: %s)" % user.problems)
        return 1
    return report_tour(steps, keys, page, user, dialogs, screenshot)


def open_chromium(build_dir):
    """The page in Chromium on the display for a person, until its window is closed."""
    from chromium_session import ChromiumSession
    stop_on_sigterm()
    keys = bank_keys()
    with tempfile.TemporaryDirectory(prefix="rz-demo-") as workdir, \
            BankServer(HERE, keys, PAGE) as bank:
        print("demo: the bank page %s opens in Chromium on %s. Card PIN: %s%s. Close the "
              "window to end." % (bank.address(PAGE), os.environ.get("DISPLAY"), CARD_PIN,
                                  "; token PIN: %s" % TOKEN_PIN if "token sign" in keys else ""),
              flush=True)
        with ChromiumSession(os.environ.get("DISPLAY"), build_dir, workdir,
                             env=device_environment(), origin=bank_origin(bank),
                             headless=False) as chromium:
            chromium.driver.set_window_size(*map(int, OPEN_SIZE.split("x")))
            chromium.driver.get(bank.address(PAGE))
            chromium.wait_closed(print_marked_record)
    return 0


def report_tour(steps, keys, page, user, dialogs, screenshot):
    records, shown = page
    print("ok: the result a bank expects, checked here with OpenSSL against the card's "
          "certificate (the token's: its signing or authentication certificate)\n")
    failed = report_steps(steps, step_keys(keys), records) + report_dialogs(user)
    print("\nthe bank's verdicts, as the page shows them:\n")
    failed += report_verdicts(records, shown)
    if screenshot:
        print("\ndemo: the page at the end: %s" % screenshot)
    print("\ndemo: %d calls, %d PIN dialogs typed into, %d signatures, %s" % (
        len(steps), dialogs, len(shown), "%d FAILED" % failed if failed else "all verified"))
    return 1 if failed else 0


def print_marked_record(text):
    """A page's console line; the ones with the bank page's mark are its calls."""
    if MARK in text:
        print_record(json.loads(text.split(MARK, 1)[1]))


def print_record(record):
    """One call the person made on the page, with the verdict the page shows for it."""
    print("%s(%s) -> %s" % (record["method"], ", ".join(map(shorten, record["args"])),
                            shorten(record["value"])), flush=True)
    bank = record.get("bank")
    if bank and bank.get("signed_text"):
        print("    signed text: %s" % bank["signed_text"], flush=True)
    if bank:
        print("    " + bank["verdict"], flush=True)


def open_page(host, plugin):
    stop_on_sigterm()
    keys = bank_keys()
    with BankServer(HERE, keys, PAGE) as bank:
        print("demo: the bank page %s opens on %s. Card PIN: %s%s. Close the window to end." % (
            bank.address(PAGE), os.environ.get("DISPLAY"), CARD_PIN,
            "; token PIN: %s" % TOKEN_PIN if "token sign" in keys else ""), flush=True)
        environment = dict(os.environ, **device_environment())
        browser = subprocess.Popen([host, "--plugin-file", plugin, "--timeout", "0",
                                    "--keep-open", "--size", OPEN_SIZE, bank.address(PAGE)],
                                   env=environment, stderr=subprocess.PIPE, text=True)
        try:
            for line in browser.stderr:
                # The host writes the page's console line with its source: " (bank.js:131)".
                print_marked_record(line.rsplit(" (", 1)[0])
        finally:
            if browser.poll() is None:
                browser.terminate()
            browser.wait()
    return 0


if __name__ == "__main__":
    actions = {"run": run, "open": open_page, "run-chromium": run_chromium,
               "open-chromium": open_chromium}
    if len(sys.argv) < 2 or sys.argv[1] not in actions:
        print(__doc__)
        sys.exit(2)
    sys.exit(actions[sys.argv[1]](*sys.argv[2:]))

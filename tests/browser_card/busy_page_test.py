#!/usr/bin/python3
"""A page that does not wait for the plug-in, in the real browser with the simulated card: it
queues two texts and calls signStored(); while the PIN dialog is open the user clicks the page's
"Sign" button (whose handler queues "evil text" and calls makeSign), and a page timer calls the
methods. The click must not reach the page, no command but the batch's own may reach the card
while the dialog is open, the batch the user confirmed is signed and verifies with OpenSSL,
nothing queued during the dialog is signed, and the timer, which runs during the dialog, gets
the plug-in's refusals.

Usage (under tools/pcsc_env/pcsc_env.py run with a card in reader 0, PIN 1234; CTest does it):
    busy_page_test.py BROWSER_HOST PLUGIN_SO DIALOG_PROBE_SO
"""
import os
import pathlib
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "browser"))
import e2e  # noqa: E402
from card_check import CardKeys  # noqa: E402
from card_flow import run_address  # noqa: E402
from dialog_user import enter_pin, first_looking  # noqa: E402

PAGE = HERE / "pages" / "busy_page.html"
PIN = "1234"
VERSION = "1.5.6.357_FF360__VCC"
BROWSER_TITLE = "rarazir2 browser host"
SIGN_BUTTON = (120, 110)  # the middle of the page's "Sign" button, in page pixels
SETTLE_SECONDS = 1.5       # time for a click handler or timer to run, were they let through


class PageUser:
    """While the PIN dialog is open: clicks the page's button and watches the card's log."""

    def __init__(self, display, card_dir):
        self.display = display
        self.apdu_log = pathlib.Path(card_dir) / "apdu.log"
        self.while_open = None

    def apdus(self):
        return self.apdu_log.read_text().splitlines() if self.apdu_log.exists() else []

    def click_during_dialog(self, record):
        before = self.apdus()
        page = self.display.find_window(BROWSER_TITLE)
        self.display.xdotool("mousemove", "--window", page, *map(str, SIGN_BUTTON))
        self.display.xdotool("click", "1")
        time.sleep(SETTLE_SECONDS)
        self.while_open = self.apdus()[len(before):]
        if self.while_open:
            return "%d commands reached the card while the dialog was open: %s" % (
                len(self.while_open), self.while_open)
        return None


def problems_of(busy, card):
    problems = []
    if busy.get("deviceType") != "1":
        problems.append("setDeviceType('CARD') answered %r" % busy.get("deviceType"))
    for click in busy["clicks"]:
        problems.append("the click reached the page (handler ran %s the call: %s)" % (
            "during" if click["during"] else "after", click))
    if busy["keys"]:
        problems.append("%d keystrokes reached the page's field" % busy["keys"])
    if busy["signStored"] != "1":
        problems.append("signStored() answered %r, expected '1'" % busy["signStored"])
    signatures, texts = busy["signatures"], busy["texts"]
    for index, text in enumerate(texts):
        problems += ["signature %d: %s" % (index, p)
                     for p in card.check_envelope(signatures[index], text)]
    if signatures[len(texts)] != "" or signatures[len(texts) + 1] is not None:
        problems.append("more than the confirmed batch was signed: %r" % signatures[len(texts):])
    if not busy["timer"]:
        problems.append("the page's timer never ran during the dialog: its refusals went unseen")
    for number, calls in enumerate(busy["timer"]):
        # Each call gets what it gets with no device: getSignature has no entry to give.
        refused = (calls["makeSign"] == "" and calls["signStored"] == "0"
                   and calls["add"] is None and calls["getSignature"] is None
                   and calls["version"] == VERSION)
        if not refused:
            problems.append("timer call %d during the dialog was not refused: %s" % (number,
                                                                                    calls))
    if busy["lastError"] != "1":
        problems.append("getLastError after the batch answered %r" % busy["lastError"])
    return problems


def main(host, plugin, probe):
    e2e.need_programs("Xvfb", "xdotool")
    card_dir = os.environ.get("RZ_CARD_DIR")
    if not card_dir:
        print("run me under tools/pcsc_env/pcsc_env.py run --card '0:...' (RZ_CARD_DIR unset)")
        return 2
    card_dir = os.path.join(card_dir, "reader0")
    card = CardKeys.load(card_dir)
    with tempfile.TemporaryDirectory(prefix="rz-busy-page-") as workdir, e2e.Display() as display:
        page_user = PageUser(display, card_dir)
        answers = [first_looking(page_user.click_during_dialog, enter_pin(PIN))]
        values, user, result = run_address(display, (host, plugin, probe), "file://%s" % PAGE,
                                           answers, os.path.join(workdir, "dialogs.log"),
                                           evals=("JSON.stringify(window.rzBusy)",))
        if values is None:
            print("the page did not finish (dialogs: %s)\n%s" % (user.problems, result))
            return 1
        busy = values[0]
        problems = problems_of(busy, card) + user.problems
        if len(user.shown()) != 1:
            problems.append("expected the batch's one PIN dialog, the browser showed %d: %s" % (
                len(user.shown()), user.shown()))
        print("signStored %r; clicks that reached the page: %d; timer calls during the dialog: "
              "%d; commands at the card while the dialog was open: %s" % (
                  busy["signStored"], len(busy["clicks"]), len(busy["timer"]),
                  "not measured" if page_user.while_open is None
                  else len(page_user.while_open)))
        for problem in problems:
            print("FAIL " + problem)
        return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

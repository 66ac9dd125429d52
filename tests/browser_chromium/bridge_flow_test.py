#!/usr/bin/python3
"""A bank page in Chromium or Firefox signs through the rarazir2 extension and native-messaging
host:
every method through window.rarazir2, the PIN typed with xdotool into the host's GTK dialog
(a wrong PIN first), every signature checked with OpenSSL against the device's certificate.

Usage:
    bridge_flow_test.py card BUILD_DIR DIALOG_PROBE_SO [BROWSER]   (under
                        tools/pcsc_env/pcsc_env.py run with a card in reader 0, PIN 1234)
    bridge_flow_test.py token BUILD_DIR DIALOG_PROBE_SO [BROWSER]  (makes its own SoftHSM2
                                                                    token)

BROWSER is chromium (the default) or firefox.

The card run goes on with what only today's browsers have: a page of an origin that is not
listed is refused with no APDU reaching the card; a host that dies in the middle of a call
fails that call and is started again for the next; two tabs signing at once each get their
own batch, their PIN dialogs one after the other. Last it times one makeSign.
"""
import base64
import os
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [HERE, os.path.join(SOURCE, "tests", "browser"),
                os.path.join(SOURCE, "tests", "browser_card"),
                os.path.join(SOURCE, "tools", "soft_token")]

import e2e  # noqa: E402
from card_check import (VOID, CardKeys, equals, hex_signature_of, nonstandard_list,  # noqa: E402
                        plain_signature_of)
import card_flow_test  # noqa: E402
from card_flow import report_dialogs, shorten, step_problems  # noqa: E402
from bridge_session import host_pids  # noqa: E402
from dialog_user import (TOKEN_PICTURE, DialogUser, enter_pin, message,  # noqa: E402
                         probe_environment)

VERSION = "1.5.6.357_FF360__VCC"
CALLS_TIMEOUT = 240
HOST_ENDED = "Error: rarazir2: host ended"
REFUSED = "Error: rarazir2: origin not allowed"
WRONG_ARGUMENTS = "Error: rarazir2: wrong arguments"


def rejected(text):
    """A step whose promise must be rejected with this Error."""
    def check(keys, value):
        return [] if value == text else ["expected the call to be rejected with %r" % text]
    check.rejects = True
    return check


def problems_of(check, keys, record):
    if getattr(check, "rejects", False):
        return check(keys, record["value"] if record["type"] == "exception" else None)
    return step_problems(check, keys, record)


# The methods the QtWebKit card table leaves out, and calls that throw in the plug-in.
EXTRA_STEPS = [
    ("version", "getVersion", [], [], equals(VERSION)),
    ("showVersion shows nothing", "showVersion", [], [], VOID),
    ("clear changes nothing", "clear", [], [], VOID),
    ("a message text", "setParam", ["BTN_OK", "OK"], [], VOID),
    ("makeSign without its text", "makeSign", [], [], rejected(WRONG_ARGUMENTS)),
    ("getSignature(null)", "getSignature", [None], [], rejected(WRONG_ARGUMENTS)),
]

TOKEN_PIN, WRONG_TOKEN_PIN = "Tok3n-pIn", "wrong-pin"
DIGEST_INFO = base64.b64decode("MCEwCQYFKw4DAhoFAAQUSav2wTceqNaNnvwJOG4PTxpFyDo=")
TOKEN_BATCH = ["Dávka 1: Žluťoučký kůň; nonstandard=", "batch 2: plain text, no field"]


def token_steps(token):
    der = lambda name: base64.b64encode(  # noqa: E731
        open(os.path.join(token.folder, name + ".der"), "rb").read()).decode()
    pin = lambda p: enter_pin(p, picture=TOKEN_PICTURE)  # noqa: E731
    challenge, payment = card_flow_test.CHALLENGE, card_flow_test.PAYMENT
    return [
        ("the token only", "setDeviceType", ["TOKEN"], [], equals("1")),
        ("device chosen", "getDeviceType", [], [], equals("TOKEN")),
        ("serial", "getLocation", [], [], equals(token.serial)),
        ("authentication certificate", "getCertificateBase64", [1], [], equals(der("auth"))),
        ("signing certificate", "getCertificateBase64", [0], [], equals(der("sign"))),
        ("login: wrong PIN, then the right one", "login", [challenge],
         [pin(WRONG_TOKEN_PIN), message(None), pin(TOKEN_PIN)], hex_signature_of(challenge)),
        ("makeSign with accented text", "makeSign", [payment], [pin(TOKEN_PIN)],
         hex_signature_of(payment)),
        ("its nonstandard characters", "getNonstandardChars", [], [],
         equals(nonstandard_list(payment))),
        ("makeSignHash of a DigestInfo", "makeSignHash",
         [base64.b64encode(DIGEST_INFO).decode()], [pin(TOKEN_PIN)],
         plain_signature_of(DIGEST_INFO)),
    ] + [
        ("queue text %d" % (i + 1), "addStrForSign", [t], [], VOID)
        for i, t in enumerate(TOKEN_BATCH)
    ] + [
        ("sign the queue", "signStored", [], [pin(TOKEN_PIN)], equals("1")),
    ] + [
        ("signature %d" % i, "getSignature", [i], [], hex_signature_of(t))
        for i, t in enumerate(TOKEN_BATCH)
    ] + [
        ("last result code", "getLastError", [], [], equals("1")),
    ] + EXTRA_STEPS


class Run:
    """One browser session with its user at the keyboard and the dialog probe's log."""

    def __init__(self, display, browser, probe_log):
        self.display = display
        self.browser = browser
        self.probe_log = probe_log
        self.failed = 0

    def new_user(self):
        # Each phase counts its dialogs from the start of an empty log.
        open(self.probe_log, "w").close()
        return DialogUser(self.display, self.probe_log)

    def fail(self, text):
        print("FAIL " + text)
        self.failed += 1

    def steps(self, tab, steps, keys):
        user = self.new_user()
        user.start([answer for step in steps for answer in step[3]])
        records = self.browser.run(tab, [[method, args] for _, method, args, _, _ in steps],
                                    CALLS_TIMEOUT)
        user.join()
        if records is None or len(records) != len(steps):
            self.fail("the page did not finish its calls (dialogs: %s)" % user.problems)
            return user
        for step, record in zip(steps, records):
            problems = problems_of(step[4], keys(step) if callable(keys) else keys, record)
            self.failed += bool(problems)
            print("%-4s %-40s %-21s %5d ms  %s" % ("FAIL" if problems else "ok", step[0],
                                                   step[1], record["ms"],
                                                   shorten(record["value"])))
            for problem in problems:
                print("        " + problem)
        self.failed += report_dialogs(user)
        # The host waits for the browser's next message without running GTK's loop: a dialog
        # whose closing never reached the X server would stay on the customer's screen.
        left = self.display.xdotool("search", "--onlyvisible", "--name", "^Zelmar",
                                    check=False).split()
        if left:
            self.fail("dialog windows %s still on the screen after the calls ended" % left)
        origin = self.browser.origin()
        for shown in user.shown():
            if origin not in shown.get("labels", []):
                self.fail("the dialog %r does not name the asking page %s (labels %s)"
                          % (shown.get("title"), origin, shown.get("labels")))
        print("%d steps, %d dialogs" % (len(steps), len(user.shown())))
        return user


def refused_origin(run, apdu_log):
    """A page whose origin is not listed: refused, and the card hears nothing."""
    before = len(apdu_log())
    user = run.new_user()
    tab = run.browser.open("/bridge.html", allowed=False, new_tab=True)
    calls = [["getVersion", []], ["makeSign", ["x"]], ["getDeviceType", []],
             ["setParam", ["BTN_OK", "Hacked"]]]
    records = run.browser.run(tab, calls, CALLS_TIMEOUT) or []
    values = [(r["type"], r["value"]) for r in records]
    if values != [("exception", REFUSED)] * len(calls):
        run.fail("a page of an origin not listed got %s" % values)
    if len(apdu_log()) != before:
        run.fail("a refused page reached the card: %s" % apdu_log()[before:])
    if user.shown():
        run.fail("a refused page opened dialogs: %s" % user.shown())
    print("ok   refused origin %s: %d calls rejected, no APDU, no dialog"
          % (run.browser.origin(False), len(records)))
    run.browser.close(tab)


def host_dies(run, tab, payment):
    """The host is killed while its PIN dialog is open: that call fails, the next one starts
    a new host."""
    user = run.new_user()
    run.browser.start(tab, [["makeSign", [payment]], ["getVersion", []]])
    if user.wait_for_dialog(0) is None:
        run.fail("no PIN dialog to kill the host under")
        return
    pids = host_pids(os.path.join(run.browser.build_dir, "rarazir2-host"), run.browser.home)
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    records = run.browser.finish(tab, CALLS_TIMEOUT) or []
    values = [(r["type"], r["value"]) for r in records]
    if values != [("exception", HOST_ENDED), ("string", VERSION)]:
        run.fail("after the host was killed (pids %s) the page got %s" % (pids, values))
    else:
        print("ok   host killed in a PIN dialog: the call failed, the next call got a new host")


def two_tabs(run, keys, pin):
    """Two pages batch and sign at once: each gets its own batch; one PIN dialog at a time."""
    user = run.new_user()
    batches = {}
    tabs = []
    for name in ("A", "B"):
        texts = ["Tab %s text %d: Šťastný účet, nonstandard=&n=%d" % (name, i, i)
                 for i in (1, 2)]
        tab = run.browser.open("/bridge.html", new_tab=True)
        batches[tab] = texts
        tabs.append(tab)
    user.start([enter_pin(pin), enter_pin(pin)])
    for tab in tabs:
        texts = batches[tab]
        run.browser.start(tab, [["addStrForSign", [t]] for t in texts] + [["signStored", []]] +
                           [["getSignature", [i]] for i in range(3)])
    for tab in tabs:
        texts = batches[tab]
        records = run.browser.finish(tab, CALLS_TIMEOUT)
        if records is None:
            run.fail("tab %s did not finish" % texts[0][:5])
            continue
        checks = [VOID, VOID, equals("1")] + [card_flow_test.envelope_of(t) for t in texts] + \
            [equals("")]
        for check, record in zip(checks, records):
            for problem in step_problems(check, keys, record):
                run.fail("%s %s%s: %s" % (texts[0][:5], record["method"], record["args"],
                                          problem))
    user.join()
    run.failed += report_dialogs(user)
    spans = user.dialog_seconds()
    overlapping = [(a, b) for a, b in zip(spans, spans[1:]) if a[0] + a[1] > b[0]]
    if len(spans) != 2 or overlapping:
        run.fail("expected two PIN dialogs one after the other, got %s" % spans)
    print("ok   two tabs signed their own batches of 2 at once; PIN dialogs one after the other")


def measure_make_sign(run, tab, payment, pin):
    user = run.new_user()
    user.start([enter_pin(pin)])
    records = run.browser.run(tab, [["makeSign", [payment]]], CALLS_TIMEOUT)
    user.join()
    if not records or user.problems or not records[0]["value"]:
        run.fail("measurement run failed: %s %s" % (user.problems, records))
        return
    dialog = sum(seconds for _, seconds in user.dialog_seconds()) * 1000
    total = records[0]["ms"]
    print("measured: one makeSign through the bridge = %d ms in the call, of which the PIN "
          "dialog was open %.0f ms: %.0f ms without it" % (total, dialog, total - dialog))


def card_run(run, tab):
    export_dir = os.path.join(os.environ["RZ_CARD_DIR"], "reader0")
    keys = CardKeys.load(export_dir)
    apdu_path = os.path.join(export_dir, "apdu.log")

    def apdu_log():
        return open(apdu_path).read().splitlines() if os.path.exists(apdu_path) else []

    run.steps(tab, card_flow_test.STEPS + EXTRA_STEPS, keys)
    new_pin = card_flow_test.NEW_PIN  # the table changed the PIN
    refused_origin(run, apdu_log)
    host_dies(run, tab, card_flow_test.PAYMENT)
    two_tabs(run, keys, new_pin)
    measure_make_sign(run, tab, card_flow_test.PAYMENT, new_pin)


def token_run(run, tab, token):
    sign = CardKeys.load(token.folder, "sign.der")
    auth = CardKeys.load(token.folder, "auth.der")
    run.steps(tab, token_steps(token), lambda step: auth if step[1] == "login" else sign)


def session_class(browser):
    """The browser's session class; each imports its driver only when that browser runs."""
    if browser == "firefox":
        sys.path.insert(0, os.path.join(SOURCE, "tests", "browser_firefox"))
        from firefox_session import FirefoxSession
        return FirefoxSession
    from chromium_session import ChromiumSession
    return ChromiumSession


def main(kind, build_dir, probe, browser="chromium"):
    e2e.need_programs("Xvfb", "xdotool")
    if kind == "card" and not os.environ.get("RZ_CARD_DIR"):
        print("run me under tools/pcsc_env/pcsc_env.py run --card '0:...' (RZ_CARD_DIR unset)")
        return 2
    with tempfile.TemporaryDirectory(prefix="rz-bridge-") as workdir, e2e.Display() as display:
        probe_log = os.path.join(workdir, "dialogs.log")
        env = probe_environment(probe, probe_log)
        token = None
        if kind == "token":
            import soft_token
            token = soft_token.make_token(os.path.join(workdir, "token"), pin=TOKEN_PIN)
            env.update(token.environment())
        with session_class(browser)(display.name, build_dir, workdir, env=env) as session:
            run = Run(display, session, probe_log)
            tab = session.open("/bridge.html")
            started = time.monotonic()
            if token:
                token_run(run, tab, token)
            else:
                card_run(run, tab)
            print("%s %s run: %d problems, %.0f s" % (browser, kind, run.failed,
                                                      time.monotonic() - started))
            return 1 if run.failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

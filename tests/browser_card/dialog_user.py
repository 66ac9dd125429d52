"""A user at the keyboard for the plug-in's real dialogs in the browser under Xvfb.

The browser loads the GTK module dialog_probe (GTK_MODULES), which writes a line to the probe
log for every dialog that appears or goes. The user answers the dialogs in the order given,
checks that each one is the dialog expected, and types with xdotool into its X window: first
focus (there is no window manager), then the keys as separate commands, which GTK takes.

    user = DialogUser(display, probe_log)
    user.start([enter_pin("9999"), message("Bad PIN!\\n2 attempts\\tleft."), enter_pin("1234")])
    ... the page runs ...
    user.join()          # user.problems: what differed; user.records: the probe lines
"""
import json
import os
import threading
import time

import e2e

DIALOG_TIMEOUT = 40
POLL = 0.05
ENTER_FIELDS = ["1001"]
CHANGE_FIELDS = ["1006", "1008", "1010"]
TOKEN_PICTURE, CARD_PICTURE = "2000", "2001"
PROBE_VARIABLE = "RZ_DIALOG_LOG"


class UserStopped(Exception):
    pass


class Answer:
    """One dialog expected on the screen and what the user does in it."""

    def __init__(self, kind, keys, expected_text=None, picture=None, before=None):
        self.kind = kind
        self.keys = keys            # [("type", text) | ("key", name)]
        self.expected_text = expected_text
        self.picture = picture      # the device picture a PIN dialog must show
        # Runs with the dialog's probe record once it is visible, before the keys; returns
        # what it found wrong, or None.
        self.before = before

    def describe(self):
        return self.kind + (" %r" % self.expected_text if self.expected_text else "")


def enter_pin(pin, picture=CARD_PICTURE):
    return Answer("PIN entry", [("type", pin), ("key", "Return")], picture=picture)


def change_pin(old, new, repeat, picture=CARD_PICTURE):
    return Answer("PIN change", [("type", old), ("key", "Tab"), ("type", new), ("key", "Tab"),
                                 ("type", repeat), ("key", "Return")], picture=picture)


def message(text):
    return Answer("message box", [("key", "Return")], text)


def typed_then_cancelled(pin, picture=CARD_PICTURE):
    """The PIN typed into the PIN entry dialog, which is then left with Escape."""
    return Answer("PIN entry", [("type", pin), ("key", "Escape")], picture=picture)


def first_looking(before, answer):
    """The answer, with `before` (probe record -> problem or None) run while its dialog shows."""
    answer.before = before
    return answer


def dialog_kind(record):
    fields = sorted(record.get("fields", []))  # GTK lists a table's children last first
    if fields == ENTER_FIELDS:
        return "PIN entry"
    if fields == CHANGE_FIELDS:
        return "PIN change"
    return "message box" if not fields else "dialog with fields %s" % fields


def probe_environment(module, log_path):
    """What the browser needs to load the probe: give it to Display.start_host(env=...)."""
    return {"GTK_MODULES": os.path.abspath(module), PROBE_VARIABLE: log_path}


class DialogUser:
    def __init__(self, display, log_path):
        self.display = display
        self.log_path = log_path
        self.records = []
        self.problems = []
        self._thread = None
        self._stop = threading.Event()

    def read_records(self):
        try:
            with open(self.log_path) as log:
                return [json.loads(line) for line in log if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def shown(self):
        return [r for r in self.read_records() if r["event"] == "map"]

    def wait_for_dialog(self, number):
        """The probe record of the number-th dialog shown (from 0), or None at the time limit."""
        deadline = time.monotonic() + DIALOG_TIMEOUT
        while time.monotonic() < deadline and not self._stop.is_set():
            shown = self.shown()
            if len(shown) > number:
                return shown[number]
            time.sleep(POLL)
        return None

    def wait_visible(self, xid):
        deadline = time.monotonic() + DIALOG_TIMEOUT
        while time.monotonic() < deadline:
            found = self.display.xdotool("search", "--onlyvisible", "--name", "^Zelmar",
                                         check=False).split()
            if str(xid) in found:
                return True
            time.sleep(POLL)
        return False

    def act(self, xid, keys):
        self.display.focus_window(str(xid))
        for action, value in keys:
            if action == "type":
                self.display.xdotool("type", "--delay", "30", "--", value)
            else:
                self.display.xdotool("key", value)

    def check(self, answer, record):
        kind = dialog_kind(record)
        if kind != answer.kind:
            return "expected the %s, the browser showed a %s %s" % (answer.describe(), kind,
                                                                   record)
        if answer.picture and record.get("pictures") != [answer.picture]:
            return "the %s shows the pictures %s, expected only %s" % (
                kind, record.get("pictures"), answer.picture)
        if answer.expected_text and answer.expected_text not in record.get("labels", []):
            return "the message box says %s, expected %r" % (record.get("labels"),
                                                            answer.expected_text)
        return None

    def answer(self, number, answer):
        """Answers one dialog; raises UserStopped when the user cannot go on."""
        record = self.wait_for_dialog(number)
        if record is None:
            raise UserStopped("no %s appeared within %d s (windows: %s)" % (
                answer.describe(), DIALOG_TIMEOUT, self.display.window_titles()))
        problem = self.check(answer, record)
        if not self.wait_visible(record["xid"]):
            raise UserStopped("the %s (window %s) never became visible" % (answer.kind,
                                                                          record["xid"]))
        found = answer.before(record) if answer.before and not problem else None
        # A dialog that is not the one expected is cancelled, so that the page goes on.
        self.act(record["xid"], [("key", "Escape")] if problem else answer.keys)
        return problem or found

    def run(self, answers):
        for number, answer in enumerate(answers):
            try:
                problem = self.answer(number, answer)
            except (UserStopped, e2e.E2EError) as error:
                self.problems.append("dialog %d: %s" % (number + 1, error))
                return
            if problem:
                self.problems.append("dialog %d: %s" % (number + 1, problem))

    def start(self, answers):
        self._thread = threading.Thread(target=self.run, args=(answers,), daemon=True)
        self._thread.start()

    def join(self):
        """Waits for the user after the page has finished: dialogs still awaited are missing."""
        self._stop.set()
        self._thread.join(DIALOG_TIMEOUT)
        self.records = self.read_records()

    def dialog_seconds(self):
        """Seconds each dialog stayed on the screen, in the order they appeared."""
        opened, spans = {}, []
        for record in self.read_records():
            if record["event"] == "map":
                opened[record["xid"]] = record["time_us"]
            elif record["xid"] in opened:
                spans.append((opened.pop(record["xid"]), record["time_us"]))
        return [(start / 1e6, (end - start) / 1e6) for start, end in sorted(spans)]

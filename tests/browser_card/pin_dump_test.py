#!/usr/bin/python3
"""The PIN does not outlive its use: the user types distinctive PINs into the plug-in's dialogs
in the real browser (a wrong one first, then the right one; one typed and cancelled; the old and
the new one of a PIN change), and core dumps of the browser process (gcore) taken after each of
those operations, and while the bad-PIN and PIN-change message boxes show, hold none of those
PINs, as ASCII or as UTF-16.

Usage (under tools/pcsc_env/pcsc_env.py run with a card in reader 0 whose PIN is RIGHT_PIN;
CTest does it):
    pin_dump_test.py BROWSER_HOST PLUGIN_SO DIALOG_PROBE_SO
"""
import mmap
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "browser"))
import e2e  # noqa: E402
from card_check import VOID, CardKeys, envelope_of, equals  # noqa: E402
from card_flow import report_dialogs, report_steps, run_steps  # noqa: E402
from dialog_user import (change_pin, enter_pin, first_looking, message,  # noqa: E402
                         typed_then_cancelled)

PAGE = HERE / "pages" / "card_flow.html"
# Twelve digits that occur nowhere else: the card dialog takes digits only.
RIGHT_PIN, WRONG_PIN, NEW_PIN = "739158246031", "460827593184", "815302964727"
PINS = {"wrong PIN": WRONG_PIN, "right PIN": RIGHT_PIN, "new PIN": NEW_PIN}
BAD_PIN_TWO_LEFT = "Bad PIN!\n2 attempts\tleft."
PIN_CHANGED = "Pin changed."
TEXT = "Dump test payment, amount=1&nonstandard=&id=1"
AFTER_CHANGE = "Dump test after the change, amount=2&nonstandard=&id=2"
GCORE_TIMEOUT = 120
DUMPS = 6
# Each dump stops the browser while gcore writes its memory (1.5 GB here, about 30 s on a
# busy machine): the browser gets more time than a page without dumps needs.
HOST_TIMEOUT = 480


def encodings(pin):
    return {"ASCII": pin.encode("ascii"), "UTF-16LE": pin.encode("utf-16-le"),
            "UTF-16BE": pin.encode("utf-16-be")}


def pins_in_core(path, pins):
    """[(which PIN, encoding, offset)] of every PIN found in the core file."""
    found = []
    with open(path, "rb") as core, mmap.mmap(core.fileno(), 0, access=mmap.ACCESS_READ) as data:
        for name in pins:
            for encoding, pattern in encodings(PINS[name]).items():
                offset = data.find(pattern)
                if offset >= 0:
                    found.append((name, encoding, offset))
    return found


class Dumps:
    """Takes a core dump of the browser while a dialog shows and looks for the PINs in it."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.taken = []  # (moment, core size in bytes, PINs found)

    def check(self, moment, pins):
        def look(record):
            base = os.path.join(self.workdir, "browser")
            command = ["gcore", "-o", base, str(record["pid"])]
            done = subprocess.run(command, capture_output=True, text=True, timeout=GCORE_TIMEOUT)
            path = "%s.%d" % (base, record["pid"])
            if done.returncode != 0 or not os.path.exists(path):
                return "%s: gcore failed: %s" % (moment, done.stderr.strip()[-300:])
            try:
                found = pins_in_core(path, pins)
                self.taken.append((moment, os.path.getsize(path), found))
            finally:
                os.unlink(path)
            if found:
                return "%s: the browser still holds %s" % (moment, ", ".join(
                    "the %s in %s at %#x" % hit for hit in found))
            return None
        return look


def steps(dumps):
    return [
        ("makeSign: a wrong PIN, then the right one", "makeSign", [TEXT],
         [enter_pin(WRONG_PIN),
          first_looking(dumps.check("while the bad-PIN message shows", ["wrong PIN"]),
                        message(BAD_PIN_TWO_LEFT)),
          enter_pin(RIGHT_PIN)],
         envelope_of(TEXT)),
        ("makeSign: the PIN typed, then cancelled", "makeSign", [TEXT],
         [first_looking(dumps.check("after the wrong and the right PIN", ["wrong PIN",
                                                                          "right PIN"]),
                        typed_then_cancelled(RIGHT_PIN))],
         equals("")),
        ("cancelled", "getLastError", [], [], equals("-10")),
        ("changePin", "changePin", [],
         [first_looking(dumps.check("after the cancelled dialog", ["wrong PIN", "right PIN"]),
                        change_pin(RIGHT_PIN, NEW_PIN, NEW_PIN)),
          first_looking(dumps.check("while the PIN-change message shows",
                                    ["right PIN", "new PIN"]), message(PIN_CHANGED))],
         VOID),
        ("makeSign with the new PIN", "makeSign", [AFTER_CHANGE],
         [first_looking(dumps.check("after the PIN change", ["wrong PIN", "right PIN",
                                                            "new PIN"]),
                        enter_pin(NEW_PIN))],
         envelope_of(AFTER_CHANGE)),
        ("one more dialog, to look once more", "makeSign", [TEXT],
         [first_looking(dumps.check("after the last signature", list(PINS)),
                        typed_then_cancelled("0"))],
         equals("")),
    ]


def main(host, plugin, probe):
    e2e.need_programs("Xvfb", "xdotool", "gcore")
    card_dir = os.environ.get("RZ_CARD_DIR")
    if not card_dir:
        print("run me under tools/pcsc_env/pcsc_env.py run --card '0:...' (RZ_CARD_DIR unset)")
        return 2
    card = CardKeys.load(os.path.join(card_dir, "reader0"))
    with tempfile.TemporaryDirectory(prefix="rz-pin-dump-") as workdir, e2e.Display() as display:
        dumps = Dumps(workdir)
        table = steps(dumps)
        records, user, result = run_steps(display, (host, plugin, probe), PAGE, table,
                                          os.path.join(workdir, "dialogs.log"),
                                          timeout=HOST_TIMEOUT)
        for moment, size, found in dumps.taken:
            print("core dump %-36s %5d MB  %s" % (moment, size >> 20,
                                                  "PINs found: %s" % found if found else "clean"))
        if records is None or len(records) != len(table):
            print("the page did not finish its calls (dialogs: %s)" % user.problems)
            print(result)
            return 1
        failed = report_steps(table, card, records) + report_dialogs(user)
        if len(dumps.taken) != DUMPS:
            print("FAIL only %d of %d core dumps were taken" % (len(dumps.taken), DUMPS))
            failed += 1
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

#!/usr/bin/python3
"""The whole way with a USB token in the real browser: a SoftHSM2 token made for the
test under the vendor's module name, the plug-in in QtWebKit under Xvfb, the PIN
typed into the plug-in's own dialog, every signature checked against the token's
certificates.

Usage: token_browser_test.py token|both BROWSER_HOST PLUGIN_SO PAGES_DIR

  token  only the token is present; the page signs with it
  both   run inside tools/pcsc_env with a card in reader 0: with both device kinds
         allowed the card is used, with "TOKEN" the token
(the plans of calls are in pages/token.js)

Prints the time of one makeSign from the page, with and without the PIN typing.
"""
import base64
import json
import os
import re
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [os.path.join(SOURCE, "tests", "browser"),
                os.path.join(SOURCE, "tools", "soft_token")]

import e2e  # noqa: E402
import soft_token  # noqa: E402

from cryptography import x509  # noqa: E402
from cryptography.exceptions import InvalidSignature  # noqa: E402
from cryptography.hazmat.primitives import hashes  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import padding  # noqa: E402

PIN = "Tok3n-pIn"  # letters and a dash: the token's dialog takes any characters
PIN_TITLE = "^Zelmar\tOvrex$"  # xdotool's extended regular expression; the TAB is kept
HOST_TIMEOUT = 120
TEST_TIMEOUT = 160  # below CTest's limit, so that this script still stops what it started
DIALOG_TIMEOUT = 30
SIGNING_CALLS = ("login", "makeSign", "makeSignHash", "signStored")
HEX_SIGNATURE = re.compile(r"[0-9A-F]{512}\Z")  # 2048-bit keys


class Failures:
    def __init__(self):
        self.lines = []

    def expect(self, label, actual, expected):
        if actual != expected:
            self.lines.append("%s: expected %r, got %r" % (label, expected, actual))

    def fail(self, label, message):
        self.lines.append("%s: %s" % (label, message))


def signed_text(text):
    """What the token signs for text: its ISO 8859-2 bytes with the list of bytes above
    0x80 (upper-case hex) inserted after the first "nonstandard="; and that list."""
    data = text.encode("iso8859-2")
    listed = "".join("%02X" % byte for byte in data if byte > 0x80)
    marker = data.find(b"nonstandard=")
    if marker >= 0:
        end = marker + len(b"nonstandard=")
        data = data[:end] + listed.encode() + data[end:]
    return data, listed


def load_certificate(path):
    with open(path, "rb") as handle:
        return x509.load_pem_x509_certificate(handle.read())


def check_hex_signature(failures, label, signature, text, certificate):
    if not isinstance(signature, str) or not HEX_SIGNATURE.match(signature):
        failures.fail(label, "expected 512 upper-case hex digits, got %r" % signature)
        return
    data, _ = signed_text(text)
    try:
        certificate.public_key().verify(bytes.fromhex(signature), data, padding.PKCS1v15(),
                                        hashes.SHA1())
    except InvalidSignature:
        failures.fail(label, "not a SHA-1 RSA PKCS#1 v1.5 signature of %r by %s"
                      % (data, certificate.subject.rfc4514_string()))


def recover_raw(signature, certificate):
    """The data under a raw PKCS#1 v1.5 type 1 signature, or None when the padding is wrong."""
    numbers = certificate.public_key().public_numbers()
    size = (numbers.n.bit_length() + 7) // 8
    block = pow(int.from_bytes(signature, "big"), numbers.e, numbers.n).to_bytes(size, "big")
    match = re.match(rb"\x00\x01\xff{8,}\x00", block, re.DOTALL)
    return block[match.end():] if match else None


def check_base64_signature(failures, label, signature, hash_text, certificate):
    try:
        raw = base64.b64decode(signature or "", validate=True)
    except ValueError:
        failures.fail(label, "not Base64: %r" % signature)
        return
    failures.expect(label + " length", len(raw), 256)
    failures.expect(label + " signed bytes", recover_raw(raw, certificate),
                    base64.b64decode(hash_text))


def der_base64(path):
    with open(path, "rb") as handle:
        return base64.b64encode(handle.read()).decode()


class Calls:
    """The page's record, looked up by method and occurrence."""

    def __init__(self, records):
        self.records = records

    def find(self, name, occurrence=0):
        found = [entry for entry in self.records if entry["name"] == name]
        return found[occurrence] if occurrence < len(found) else None

    def result(self, name, occurrence=0):
        entry = self.find(name, occurrence)
        return entry.get("result") if entry else "<not called>"

    def report_exceptions(self, failures):
        for entry in self.records:
            if "threw" in entry:
                failures.fail("%s(%s)" % (entry["name"], entry["args"]), "threw " + entry["threw"])


def check_token_page(calls, token):
    failures = Failures()
    calls.report_exceptions(failures)
    sign = load_certificate(token.certificate("sign"))
    auth = load_certificate(token.certificate("auth"))
    failures.expect('setDeviceType("TOKEN")', calls.result("setDeviceType"), "1")
    failures.expect("getDeviceType()", calls.result("getDeviceType"), "TOKEN")
    failures.expect("getLocation()", calls.result("getLocation"), token.serial)
    failures.expect("getLocation() length", len(calls.result("getLocation") or ""), 16)
    failures.expect("getCertificateBase64(1)", calls.result("getCertificateBase64", 0),
                    der_base64(os.path.join(token.folder, "auth.der")))
    failures.expect("getCertificateBase64(0)", calls.result("getCertificateBase64", 1),
                    der_base64(os.path.join(token.folder, "sign.der")))
    for name, certificate in (("login", auth), ("makeSign", sign)):
        entry = calls.find(name)
        check_hex_signature(failures, name, entry["result"], entry["args"][0], certificate)
        failures.expect(name + " result code", entry["lastError"], "1")
    failures.expect("getNonstandardChars()", calls.result("getNonstandardChars"),
                    signed_text(calls.find("makeSign")["args"][0])[1])
    entry = calls.find("makeSignHash")
    check_base64_signature(failures, "makeSignHash", entry["result"], entry["args"][0], sign)
    failures.expect("signStored()", calls.result("signStored"), "1")
    for index in range(3):
        text = calls.find("addStrForSign", index)["args"][0]
        check_hex_signature(failures, "getSignature(%d)" % index,
                            calls.result("getSignature", index), text, sign)
        failures.expect("getNonstandardStored(%d)" % index,
                        calls.result("getNonstandardStored", index), signed_text(text)[1])
    return failures


def check_both_page(calls, token, card_dir):
    failures = Failures()
    calls.report_exceptions(failures)
    failures.expect("getDeviceType() with card and token", calls.result("getDeviceType", 0),
                    "CARD")
    failures.expect("getCertificateBase64(0) with card and token (the card's)",
                    calls.result("getCertificateBase64", 0),
                    der_base64(os.path.join(card_dir, "reader0", "cert.der")))
    failures.expect('setDeviceType("TOKEN")', calls.result("setDeviceType"), "1")
    failures.expect("getDeviceType() with the token alone allowed",
                    calls.result("getDeviceType", 1), "TOKEN")
    failures.expect("getCertificateBase64(0) with the token alone allowed",
                    calls.result("getCertificateBase64", 1),
                    der_base64(os.path.join(token.folder, "sign.der")))
    return failures


def wait_window(display, running, pattern):
    """The id of the visible window whose title matches; fails early when the host ended."""
    deadline = time.monotonic() + DIALOG_TIMEOUT
    while time.monotonic() < deadline:
        found = display.xdotool("search", "--onlyvisible", "--name", pattern, check=False).split()
        if found:
            return found[0]
        if not running.running():
            raise e2e.E2EError("the browser ended while a PIN dialog was awaited")
        time.sleep(0.01)
    raise e2e.E2EError("no window titled %r within %d s; on screen: %r"
                       % (pattern, DIALOG_TIMEOUT, display.window_titles()))


def wait_gone(display, window):
    deadline = time.monotonic() + DIALOG_TIMEOUT
    while time.monotonic() < deadline:
        if window not in display.xdotool("search", "--onlyvisible", "--name", ".",
                                         check=False).split():
            return
        time.sleep(0.05)
    raise e2e.E2EError("the PIN dialog stayed open after Return")


def answer_pin_dialog(display, running):
    """Types the PIN into the next PIN dialog; returns the wall times (seconds) at which
    the dialog was seen and at which Return was about to be sent."""
    window = wait_window(display, running, PIN_TITLE)
    shown = time.time()
    display.focus_window(window)
    display.xdotool("type", "--delay", "30", "--", PIN)
    returned = time.time()
    display.xdotool("key", "Return")
    wait_gone(display, window)
    return shown, returned


def run_page(host, plugin, page, env, dialogs):
    """Runs page with env added; answers `dialogs` PIN dialogs. Returns (Calls, the
    dialogs' times) or raises E2EError with the host's output."""
    with e2e.Display() as display:
        running = display.start_host(host, page, plugin=plugin, wait="window.rzDone === true",
                                     evals=["JSON.stringify(rzResults)"], timeout=HOST_TIMEOUT,
                                     env=env)
        try:
            answers = [answer_pin_dialog(display, running) for _ in range(dialogs)]
            result = running.finish()
        except Exception as error:
            # Also a time limit or SIGTERM: the host goes before Xvfb does.
            running.process.kill()
            raise e2e.E2EError("%s\n%r" % (error, running.finish()))
    lines = result.stdout.strip().splitlines()
    if result.status != 0 or not lines:
        raise e2e.E2EError("browser_host did not finish the page:\n%r" % result)
    return Calls(json.loads(lines[-1])), answers


def report_make_sign_time(calls, answers):
    """The page's makeSign, and the part of it that is not the PIN typing: from the call
    to the dialog, and from Return to the result (both bounded by the polling and by
    xdotool's start-up, so they are upper bounds)."""
    signing = [entry for entry in calls.records if entry["name"] in SIGNING_CALLS]
    entry = calls.find("makeSign")
    shown, returned = answers[signing.index(entry)]
    before_dialog = shown * 1000 - entry["start"]
    after_return = entry["end"] - returned * 1000
    print("makeSign from the page: %d ms in all; without the PIN typing at most %.0f ms "
          "(%.0f ms up to the dialog, %.0f ms from Return to the result)"
          % (entry["end"] - entry["start"], before_dialog + after_return, before_dialog,
             after_return))


def shortened(value, keep=40):
    if isinstance(value, str) and len(value) > 2 * keep:
        return "%s...%s (%d characters)" % (value[:keep], value[-8:], len(value))
    return value


def report(failures, calls):
    if not failures.lines:
        print("all checks passed over %d calls" % len(calls.records))
        return 0
    for line in failures.lines:
        print("FAIL " + line)
    print("the page's record:")
    for entry in calls.records:
        print("  %s" % json.dumps({key: shortened(value) for key, value in entry.items()},
                                  ensure_ascii=False))
    return 1


def main(mode, host, plugin, pages):
    e2e.need_programs("Xvfb", "xdotool", "softhsm2-util", "pkcs11-tool", "openssl")
    with tempfile.TemporaryDirectory(prefix="rz-token-") as folder:
        token = soft_token.make_token(os.path.join(folder, "token"), pin=PIN)
        page = "file://%s?%s" % (os.path.join(os.path.abspath(pages), "plan.html"), mode)
        dialogs = len(SIGNING_CALLS) if mode == "token" else 0
        calls, answers = run_page(host, plugin, page, token.environment(), dialogs)
        if mode == "token":
            status = report(check_token_page(calls, token), calls)
            report_make_sign_time(calls, answers)
            return status
        return report(check_both_page(calls, token, os.environ["RZ_CARD_DIR"]), calls)


def stop_on_signal(number, _frame):
    raise e2e.E2EError("stopped by signal %d (time limit or SIGTERM)" % number)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGALRM, stop_on_signal)
    signal.alarm(TEST_TIMEOUT)
    try:
        sys.exit(main(*sys.argv[1:]))
    except (e2e.E2EError, soft_token.TokenError) as failure:
        print("FAIL %s" % failure)
        sys.exit(1)

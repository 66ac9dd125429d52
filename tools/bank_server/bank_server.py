"""The demo bank's web server: serves the bank page and its scripts, and verifies every
signature the page receives, the way the bank's side does (the page only passes it on).

    with BankServer(folder, keys) as bank:       # bound to 127.0.0.1 on a free port
        bank.address("bank.html")                # http://127.0.0.1:PORT/bank.html

POST /verify takes JSON {"device": "CARD", "TOKEN" or "" (both allowed), "signed": "text",
"login" or "hash", "text": what the page passed to the plug-in, "signature": what it got} and
answers {"ok", "device", "certificate", "checked", "problems", "signed_text", "verdict"}; the
verdict is the line the page shows. keys: DeviceKeys by name, "card", "token sign" and
"token auth"; a device without its keys is not tried.
"""
import http.server
import json
import pathlib
import threading
import urllib.parse

from signature_check import decode_base64, signed_bytes

PAGES = {".html": "text/html; charset=utf-8", ".js": "application/javascript; charset=utf-8"}
DEVICES = ("CARD", "TOKEN")
REQUEST_LIMIT = 1 << 16


def hash_bytes(text):
    data, problem = decode_base64(text, "the hash")
    if problem:
        raise ValueError(problem)
    return data


def card_hash_check(keys, signature, text):
    # The card wraps a 20-byte digest into a SHA-1 DigestInfo and pads other input as it is.
    data = hash_bytes(text)
    if len(data) == 20:
        return keys.check_hash_signature(signature, data)
    return keys.check_plain_signature(signature, data)


def token_hash_check(keys, signature, text):
    return keys.check_plain_signature(signature, hash_bytes(text))


def envelope_check(keys, signature, text):
    return keys.check_envelope(signature, text)


def hex_check(keys, signature, text):
    return keys.check_hex_signature(signature, text)


ENVELOPE = ("envelope 30 81 99 04 14 <digest> 04 81 80 <signature>",
            "SHA-1 digest matches the signed text", "RSA-SHA1 signature valid")
HEX = ("upper-case hex", "RSA-SHA1 signature of the signed text valid")

# (device, what was signed) -> (its keys, check, what the check covers when it passes)
CHECKS = {
    ("CARD", "text"): ("card", envelope_check, ENVELOPE),
    ("CARD", "login"): ("card", envelope_check, ENVELOPE),
    ("CARD", "hash"): ("card", card_hash_check, ("RSA PKCS#1 v1.5 signature of the hash valid",)),
    ("TOKEN", "text"): ("token sign", hex_check, HEX),
    ("TOKEN", "login"): ("token auth", hex_check, HEX),
    ("TOKEN", "hash"): ("token sign", token_hash_check,
                        ("raw RSA PKCS#1 v1.5 signature of the hash's bytes valid",)),
}


def check_on(device, keys, request):
    """(device, certificate subject, what was checked, problems) for one device."""
    name, check, covers = CHECKS[device, request["signed"]]
    try:
        problems = check(keys[name], request["signature"], request["text"])
    except ValueError as error:
        problems = [str(error)]
    return device, keys[name].subject(), list(covers), problems


def candidates(device, keys):
    """The devices that may have signed, in the order the plug-in tries them."""
    allowed = (device,) if device in DEVICES else DEVICES
    return [name for name in allowed
            if all(CHECKS[name, signed][0] in keys for signed in ("text", "login", "hash"))]


def refused(why):
    return {"ok": False, "device": "", "certificate": "", "checked": [], "problems": [why],
            "signed_text": None, "verdict": "NOT verified: " + why}


def verify(request, keys):
    """The bank's verdict on one signature (see the module's description)."""
    if request.get("signed") not in ("text", "login", "hash") or \
            not isinstance(request.get("signature"), str) or \
            not isinstance(request.get("text"), str):
        return refused("the page sent no signature to check")
    results = [check_on(device, keys, request)
               for device in candidates(request.get("device"), keys)]
    if not results:
        return refused("no certificate of the allowed devices is known")
    good = [result for result in results if not result[3]]
    device, subject, checked, problems = (good or results)[0]
    if not good and len(results) > 1:
        problems = ["%s: %s" % (result[0].lower(), "; ".join(result[3])) for result in results]
    return {
        "ok": bool(good), "device": device, "certificate": subject, "checked": checked,
        "problems": problems, "signed_text": signed_text(request),
        "verdict": ("verified (%s): %s against %s" % (device.lower(), ", ".join(checked), subject)
                    if good else "NOT verified: " + "; ".join(problems)),
    }


def signed_text(request):
    if request["signed"] == "hash":
        return None
    try:
        return signed_bytes(request["text"]).decode("iso8859-2")
    except UnicodeEncodeError:
        return None  # outside ISO 8859-2: the plug-in cannot have signed it as given


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "RzDemoBank/1"

    def log_message(self, *_):
        pass  # the page shows what matters

    def _answer(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        name = urllib.parse.urlsplit(self.path).path.lstrip("/") or self.server.front_page
        path = self.server.folder / name
        kind = PAGES.get(path.suffix)
        if kind is None or "/" in name or not path.is_file():
            self._answer(404, b"not here\n", "text/plain")
            return
        self._answer(200, path.read_bytes(), kind)

    def do_POST(self):
        if urllib.parse.urlsplit(self.path).path != "/verify":
            self._answer(404, b"not here\n", "text/plain")
            return
        length = int(self.headers.get("Content-Length") or 0)
        try:
            request = json.loads(self.rfile.read(min(length, REQUEST_LIMIT)).decode("utf-8"))
        except ValueError as error:
            self._answer(400, ("bad JSON: %s\n" % error).encode(), "text/plain")
            return
        verdict = verify(request if isinstance(request, dict) else {}, self.server.keys)
        self._answer(200, json.dumps(verdict).encode("utf-8"), "application/json")


class BankServer:
    def __init__(self, folder, keys, front_page="bank.html"):
        self.httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.folder = pathlib.Path(folder)
        self.httpd.keys = keys
        self.httpd.front_page = front_page
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()

    def address(self, page=""):
        return "http://127.0.0.1:%d/%s" % (self.httpd.server_address[1], page)

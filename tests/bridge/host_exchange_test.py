#!/usr/bin/python3
"""The built host as each browser starts it, through the manifest that browser reads: the
manifest names the extension by its id, and the program at its "path", started with the
arguments that browser passes, answers framed requests, refuses bad ones and keeps serving,
and ends cleanly when a frame is cut short or the browser closes the pipe.

Usage: host_exchange_test.py BUILD_DIR
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "extension"))
from extension_id import extension_id  # noqa: E402

ORIGIN = "https://bank.example"
VERSION = "1.5.6.357_FF360__VCC"


def frame(body):
    body = body.encode() if isinstance(body, str) else body
    return struct.pack("=I", len(body)) + body


def request(number, method, args=(), origin=ORIGIN):
    return frame(json.dumps({"id": number, "origin": origin, "method": method,
                             "args": list(args)}))


# (what is sent, the answer expected; None: no answer, the host ends)
EXCHANGE = [
    (request(1, "getVersion"), {"id": 1, "result": VERSION}),
    (request(2, "getVersion", origin="https://evil.example"),
     {"id": 2, "error": "origin not allowed"}),
    (frame("{not json"), {"id": None, "error": "message is not JSON"}),
    (frame(b" " * (1024 * 1024 + 1)), {"id": None, "error": "message longer than 1 MiB"}),
    (request(3, "noSuchMethod"), {"id": 3, "error": "unknown method"}),
    (request(4, "makeSign"), {"id": 4, "error": "wrong arguments"}),
    (request(5, "setDeviceType", ["card"]), {"id": 5, "result": "0"}),
    (request(6, "showVersion"), {"id": 6}),
    (struct.pack("=I", 500) + b'{"id":7', None),
]


def answers_of(output):
    answers = []
    while len(output) >= 4:
        (length,) = struct.unpack("=I", output[:4])
        answers.append(json.loads(output[4:4 + length]))
        output = output[4 + length:]
    return answers


def exchange(command, home):
    completed = subprocess.run(command, input=b"".join(sent for sent, _ in EXCHANGE),
                               capture_output=True, timeout=60,
                               env=dict(os.environ, HOME=home, DISPLAY=""))
    expected = [answer for _, answer in EXCHANGE if answer is not None]
    problems = []
    if completed.returncode != 0:
        problems.append("ended with status %d: %s" % (completed.returncode, completed.stderr))
    got = answers_of(completed.stdout)
    for number, (answer, wanted) in enumerate(zip(got + [None] * len(expected), expected)):
        if answer != wanted:
            problems.append("answer %d: %r, expected %r" % (number + 1, answer, wanted))
    return problems


def main(build):
    with open(os.path.join(build, "browser-extension", "manifest.json")) as handle:
        gecko_id = json.load(handle)["browser_specific_settings"]["gecko"]["id"]
    chromium_id = extension_id(os.path.join(SOURCE, "extension", "manifest.json"))
    manifests = {
        # browser: (manifest, the key naming the extension, its name there, extra arguments)
        "chromium": ("chromium", "allowed_origins", "chrome-extension://%s/" % chromium_id,
                     ["--parent-window=0"]),
        "firefox": ("firefox", "allowed_extensions", gecko_id, []),
    }
    failed = 0
    with tempfile.TemporaryDirectory(prefix="rz-host-") as home:
        os.makedirs(os.path.join(home, ".config", "rarazir2"))
        with open(os.path.join(home, ".config", "rarazir2", "origins"), "w") as origins:
            origins.write(ORIGIN + "\n")
        for browser, (folder, key, caller, extra) in manifests.items():
            path = os.path.join(build, "native-messaging-hosts", folder, "rarazir2.json")
            with open(path) as handle:
                manifest = json.load(handle)
            problems = []
            if manifest.get("name") != "rarazir2" or manifest.get("type") != "stdio":
                problems.append("name or type wrong: %s" % manifest)
            if manifest.get(key) != [caller]:
                problems.append("%s is %r, expected [%r]" % (key, manifest.get(key), caller))
            # Chromium passes the caller's origin, Firefox the manifest's path and the id.
            arguments = [caller] + extra if browser == "chromium" else [path, caller]
            problems += exchange([manifest["path"]] + arguments, home)
            print("%-4s %s: %d requests through %s" % ("FAIL" if problems else "ok", browser,
                                                       len(EXCHANGE), path))
            for problem in problems:
                print("        " + problem)
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

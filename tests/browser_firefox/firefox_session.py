"""Debian's Firefox ESR with the rarazir2 extension, driven through the WebDriver BiDi server
that Firefox itself runs (--remote-debugging-port), for the bridge tests (what a session
gives: tests/browser_chromium/bridge_session.py).

The extension is installed as a temporary add-on from build/browser-extension (BiDi's
webExtension.install with its path) into a throw-away profile; the host manifest lies where
Firefox looks for a user's hosts, $HOME/.mozilla/native-messaging-hosts/rarazir2.json, under
the session's own $HOME.
"""
import json
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "browser_chromium"))

from bidi import BidiConnection  # noqa: E402
from bridge_session import BridgeSession  # noqa: E402

FIREFOX = "/usr/bin/firefox-esr"
START_TIMEOUT = 60
# Firefox says where its BiDi server listens once it is up (the port chosen by the system).
LISTENING = re.compile(r"WebDriver BiDi listening on (ws://\S+)")
# A first run of a fresh profile would otherwise open welcome and privacy pages in new tabs
# and reach out to Mozilla's services.
PREFERENCES = {
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "browser.aboutwelcome.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "extensions.update.enabled": False,
}
# Runs the page's code as a function body with the given arguments; its value comes back as
# JSON text, as Selenium's execute_script hands back plain values.
CALL_IN_PAGE = """function (argumentsText) {
    const value = (function () { %s }).apply(null, JSON.parse(argumentsText));
    return value === undefined ? null : JSON.stringify(value);
}"""


def preference_line(name, value):
    return "user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value))


class FirefoxSession(BridgeSession):
    process = None
    bidi = None

    def _install_options(self):
        return ["--firefox"]

    def _write_profile(self):
        os.makedirs(self.profile, exist_ok=True)
        with open(os.path.join(self.profile, "user.js"), "w") as prefs:
            prefs.writelines(preference_line(*item) for item in PREFERENCES.items())

    def _bidi_address(self, log_path):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            with open(log_path, errors="replace") as log:
                found = LISTENING.search(log.read())
            if found:
                return found.group(1)
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        with open(log_path, errors="replace") as log:
            raise RuntimeError("Firefox offered no WebDriver BiDi server (exit %s):\n%s"
                               % (self.process.poll(), log.read()[-2000:]))

    def _start_browser(self):
        self._write_profile()
        log_path = os.path.join(self.workdir, "firefox.log")
        command = [FIREFOX, "--profile", self.profile, "--no-remote",
                   "--remote-debugging-port=0"]
        command += ["--headless"] if self.headless else []
        with open(log_path, "w") as log:
            self.process = subprocess.Popen(command + ["about:blank"], env=self.environment(),
                                            stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, start_new_session=True)
        self.bidi = BidiConnection(self._bidi_address(log_path) + "/session")
        self.bidi.command("session.new", {"capabilities": {}})
        self.bidi.command("webExtension.install",
                          {"extensionData": {"type": "path", "path": self.extension}})
        self.tab = self.bidi.command("browsingContext.getTree", {})["contexts"][0]["context"]

    def _stop_browser(self):
        if self.bidi:
            self.bidi.close()
        if self.process and self.process.poll() is None:
            # Firefox's content processes are in its session: end them with it.
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()

    def _new_tab(self):
        return self.bidi.command("browsingContext.create", {"type": "tab"})["context"]

    def _navigate(self, tab, url):
        self.bidi.command("browsingContext.navigate",
                          {"context": tab, "url": url, "wait": "complete"})

    def close(self, tab):
        self.bidi.command("browsingContext.close", {"context": tab})

    def execute(self, tab, code, *args):
        answer = self.bidi.command("script.callFunction", {
            "functionDeclaration": CALL_IN_PAGE % code,
            "arguments": [{"type": "string", "value": json.dumps(list(args))}],
            "target": {"context": tab},
            "awaitPromise": False,
        })
        if answer.get("type") != "success":
            raise RuntimeError("the page's script failed: %s" % answer.get("exceptionDetails"))
        text = answer["result"].get("value")
        return None if text is None else json.loads(text)

"""Debian's Chromium with the rarazir2 extension, driven by chromedriver through Selenium, for
the bridge tests and the demo (what a session gives: bridge_session.py).

The extension is loaded unpacked from build/browser-extension into a throw-away user-data
directory, which also holds the host manifest (NativeMessagingHosts/rarazir2.json).
"""
import json
import os
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

from bridge_session import BridgeSession

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
FLAGS = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--window-size=800,600"]


class ChromiumSession(BridgeSession):
    driver = None

    def _install_options(self):
        return ["--chromium-dir", self.profile]

    def _start_browser(self):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in FLAGS if self.headless else FLAGS[1:]:
            options.add_argument(flag)
        options.add_argument("--user-data-dir=" + self.profile)
        options.add_argument("--load-extension=" + self.extension)
        # chromedriver would otherwise keep extensions off; a person's window needs no
        # "controlled by automated test software" bar over the page.
        options.add_experimental_option(
            "excludeSwitches",
            ["disable-extensions"] + ([] if self.headless else ["enable-automation"]))
        # The page's console, for a caller that follows what the page reports there.
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(CHROMEDRIVER, env=self.environment(),
                          log_output=os.path.join(self.workdir, "chromedriver.log"))
        self.driver = webdriver.Chrome(options=options, service=service)
        self.tab = self.driver.current_window_handle

    def _stop_browser(self):
        if self.driver:
            self.driver.quit()

    def _new_tab(self):
        self.driver.switch_to.new_window("tab")
        return self.driver.current_window_handle

    def _navigate(self, tab, url):
        self.driver.switch_to.window(tab)
        self.driver.get(url)

    def close(self, tab):
        self.driver.switch_to.window(tab)
        self.driver.close()

    def execute(self, tab, code, *args):
        self.driver.switch_to.window(tab)
        return self.driver.execute_script(code, *args)

    def console_texts(self):
        """The texts the page logged to its console (one string each) since the last look."""
        texts = []
        for entry in self.driver.get_log("browser"):
            # chromedriver gives "SOURCE LINE:COLUMN TEXT" with a string as a JSON literal.
            parts = entry.get("message", "").split(" ", 2)
            try:
                text = json.loads(parts[2])
            except (IndexError, ValueError):
                continue
            if isinstance(text, str):
                texts.append(text)
        return texts

    def wait_closed(self, on_console=None):
        """Until the person closes the browser's window; on_console gets each text the page
        logs meanwhile."""
        while True:
            try:
                if not self.driver.window_handles:
                    return
                for text in self.console_texts() if on_console else ():
                    on_console(text)
            except Exception:  # the browser is gone
                return
            time.sleep(0.5)

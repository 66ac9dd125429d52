"""Debian's Chromium with the rarazir2 extension, driven by chromedriver through Selenium, for
the bridge tests and the demo (what a session gives: bridge_session.py).

The extension is loaded unpacked from build/browser-extension into a throw-away user-data
directory, which also holds the host manifest (NativeMessagingHosts/rarazir2.json).
"""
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
        # chromedriver would otherwise keep extensions off.
        options.add_experimental_option("excludeSwitches", ["disable-extensions"])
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

    def wait_closed(self):
        """Until the person closes the browser's window."""
        while True:
            try:
                if not self.driver.window_handles:
                    return
            except Exception:  # the browser is gone
                return
            time.sleep(0.5)

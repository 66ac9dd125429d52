"""What a browser session with the rarazir2 extension is, whichever browser drives it: a
throw-away $HOME with the host manifest and origin list written by
scripts/install-browser-bridge, the test pages from a local web server, and the calls on
window.rarazir2 that a tab makes one after the other.

    with ChromiumSession(display, build_dir, workdir, env=...) as browser:   # or FirefoxSession
        tab = browser.open("/bridge.html")                 # on an allowed origin
        records = browser.run(tab, [["getVersion", []]])   # one record per call
        other = browser.open("/bridge.html", allowed=False, new_tab=True)
        browser.close(other)

Pages come from 127.0.0.1 (the allowed origin); the same server as "localhost" is an origin
that is not allowed. A record is what tools/browser/demo/steps.js makes for QtWebKit:
{method, args, type, value, ms} with value None for undefined and type "exception" with the
Error's text when the promise was rejected.

A browser's session class gives: _install_options(), _start_browser(), _stop_browser(),
_new_tab(), _navigate(tab, url), close(tab) and execute(tab, code, *args), which runs code
as a function body in the page (its arguments in `arguments`) and returns its JSON value.
"""
import functools
import http.server
import json
import os
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
POLL = 0.05

# Starts the calls on window.rarazir2 one after the other; window.rzBridgeRecords fills as they
# end and window.rzBridgeDone turns true after the last.
START_CALLS = """
const calls = arguments[0];
window.rzBridgeRecords = [];
window.rzBridgeDone = false;
(async () => {
    for (const [method, args] of calls) {
        const record = {method: method, args: args, value: null, type: "undefined"};
        const started = Date.now();
        try {
            const result = await window.rarazir2[method](...args);
            record.type = typeof result;
            if (result !== undefined && result !== null) record.value = String(result);
        } catch (e) {
            record.type = "exception";
            record.value = String(e);
        }
        record.ms = Date.now() - started;
        record.started = started;
        window.rzBridgeRecords.push(record);
    }
})().finally(() => { window.rzBridgeDone = true; });
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class BridgeSession:
    def __init__(self, display_name, build_dir, workdir, pages=None, env=None, headless=True,
                 origins_allowed=True, origin=None):
        self.display_name = display_name
        self.build_dir = build_dir
        self.workdir = workdir
        self.pages = pages or os.path.join(HERE, "pages")
        self.extra_env = dict(env or {})
        self.headless = headless
        self.origins_allowed = origins_allowed
        self.other_origin = origin  # another site's pages (the demo bank's), also allowed
        self.home = os.path.join(workdir, "home")
        self.profile = os.path.join(workdir, "profile")
        self.extension = os.path.abspath(os.path.join(build_dir, "browser-extension"))
        self.server = None
        self.tab = None  # the tab last opened or used

    # ---- the web server and the install ----

    def _serve_pages(self):
        handler = functools.partial(QuietHandler, directory=self.pages)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.port = self.server.server_address[1]

    def origin(self, allowed=True):
        return "http://%s:%d" % ("127.0.0.1" if allowed else "localhost", self.port)

    def environment(self):
        env = dict(os.environ, HOME=self.home, DISPLAY=self.display_name,
                   XDG_RUNTIME_DIR=self.workdir, **self.extra_env)
        env.pop("XAUTHORITY", None)
        return env

    def _install(self):
        os.makedirs(self.home, exist_ok=True)
        command = [os.path.join(SOURCE, "scripts", "install-browser-bridge")]
        command += self._install_options()
        if self.origins_allowed:
            command += ["--origin", self.origin()]
        if self.other_origin:
            command += ["--origin", self.other_origin]
        subprocess.run(command, env=dict(self.environment(), RZ_BUILD_DIR=self.build_dir),
                       check=True, stdout=subprocess.DEVNULL, timeout=60)

    def __enter__(self):
        self._serve_pages()
        try:
            self._install()
            self._start_browser()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        self._stop_browser()
        if self.server:
            self.server.shutdown()
            self.server.server_close()
        return False

    # ---- the page's calls ----

    def open(self, path, allowed=True, new_tab=False):
        """Loads path in the current tab (or a new one); returns the tab."""
        tab = self._new_tab() if new_tab else self.tab
        self._navigate(tab, self.origin(allowed) + path)
        self.tab = tab
        self.wait_for(lambda: self.execute(tab, "return typeof window.rarazir2 === 'object'"),
                      20, "window.rarazir2")
        return tab

    def wait_for(self, condition, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(POLL)
        raise TimeoutError("%s not there within %d s" % (what, timeout))

    def wait_page(self, condition, timeout, evals):
        """Once the page's condition holds: each eval's JSON text parsed (None at the limit)."""
        try:
            self.wait_for(lambda: self.execute(self.tab, "return " + condition), timeout,
                          condition)
        except TimeoutError:
            return None
        return [json.loads(self.execute(self.tab, "return " + code)) for code in evals]

    def start(self, tab, calls):
        """Starts the calls in the tab and returns at once."""
        self.execute(tab, START_CALLS, calls)

    def records(self, tab):
        return self.execute(tab, "return window.rzBridgeDone ? window.rzBridgeRecords : null")

    def finish(self, tab, timeout):
        """The records of the calls started in the tab, once all have ended (None at the time
        limit)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            records = self.records(tab)
            if records is not None:
                return records
            time.sleep(POLL * 4)
        return None

    def run(self, tab, calls, timeout=200):
        self.start(tab, calls)
        return self.finish(tab, timeout)

    def script(self, tab, code):
        return self.execute(tab, code)


def host_pids(host_path, home):
    """The running hosts that this session's browser started (by program and $HOME)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != os.path.realpath(host_path):
                continue
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if ("HOME=" + home).encode() in environ.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            continue
    return pids

"""Helpers for the end-to-end tests in the real browser (QtWebKit under Xvfb).

Standard library only; runs with /usr/bin/python3.

    import e2e

    with e2e.Display() as display:                # private Xvfb, no window manager
        host = display.start_host(HOST, PAGE, plugin=PLUGIN,
                                  wait="window.rzDone === true",
                                  evals=["rzReport()"], screenshot=PNG, timeout=60)
        display.type_into_window("Enter PIN", "1234")   # finds, focuses, types, Return
        result = host.finish()                    # e2e.HostResult: status, stdout, stderr
    image = e2e.read_png(PNG)                     # e2e.Image: width, height, pixel(x, y)

Display() starts Xvfb on a free display (Xvfb picks it and reports it through
-displayfd) and stops it on leaving the block. Xvfb has no window manager: the
helpers focus windows themselves, and close_window() sends the close request
(WM_DELETE_WINDOW) that a title bar's close box would send.

Also: press_key(TITLE, "Escape"), close_window(TITLE), find_window(TITLE) and
window_titles() (what is on the screen, for a failing test's message). The host's
own window is titled "rarazir2 browser host"; result.timed_out tells that the host
stopped at its time limit (a page or a plug-in call that hung).

Window titles are matched literally and in full by default; a title may keep a
TAB (the PIN dialogs' titles do). Pass regex=True to match a POSIX extended
regular expression instead, as `xdotool search --name` does.

From a shell, on a display that is already running:

    e2e.py --display :5 type "Enter PIN" 1234     (also: key TITLE KEY, close TITLE)

start_host() runs tools/browser's browser_host with HOME moved to a private folder
by --plugin-file (so that only the plug-in under test is seen) and without
LD_LIBRARY_PATH or LD_PRELOAD unless `env` gives them: a test that wants a card
or a token says which. run_page_checks() runs a page built on pages/check.js and
returns its PASS/FAIL lines.
"""

import ctypes
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HOST_EXIT_TIMEOUT = 3
ERE_SPECIAL = set(".[]{}()\\*+?^$|")
DEVICE_VARIABLES = ("LD_LIBRARY_PATH", "LD_PRELOAD")


class E2EError(Exception):
    pass


def _literal_regex(text):
    return "".join("\\" + c if c in ERE_SPECIAL else c for c in text)


class HostResult:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr

    @property
    def timed_out(self):
        return self.status == HOST_EXIT_TIMEOUT

    def __repr__(self):
        return "HostResult(status=%r)\n--- stdout\n%s--- stderr\n%s" % (
            self.status, self.stdout, self.stderr)


class Host:
    """A running browser_host; finish() waits for it and collects its output."""

    def __init__(self, command, env, timeout):
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        self._timeout = timeout
        self.process = subprocess.Popen(command, env=env, stdout=self._out, stderr=self._err,
                                        stdin=subprocess.DEVNULL)

    def running(self):
        return self.process.poll() is None

    def finish(self):
        try:
            # browser_host stops itself at its own limit; this one is a backstop.
            status = self.process.wait(timeout=self._timeout + 10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        return HostResult(status, self._read(self._out), self._read(self._err))

    @staticmethod
    def _read(handle):
        handle.seek(0)
        text = handle.read().decode("utf-8", "replace")
        handle.close()
        return text


class Display:
    """A private Xvfb display for one test; DISPLAY is set only for the children."""

    def __init__(self, size="1024x768x24"):
        self.size = size
        self.name = None
        self._server = None
        self._runtime = None
        self._keeps_authority = False  # our own Xvfb runs without authorisation

    @classmethod
    def existing(cls, name):
        """A display started elsewhere; leaving its block does not stop it."""
        display = cls()
        display.name = name
        display._keeps_authority = True
        display._runtime = tempfile.TemporaryDirectory(prefix="rz-e2e-")
        return display

    def __enter__(self):
        self._runtime = tempfile.TemporaryDirectory(prefix="rz-e2e-")
        read_end, write_end = os.pipe()
        self._server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size, "-nolisten", "tcp",
             "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as announcement:
            number = announcement.readline().strip()
        if not number:
            self._stop_server()
            raise E2EError("Xvfb did not start")
        self.name = ":" + number
        return self

    def __exit__(self, *exc):
        self._stop_server()
        return False

    def _stop_server(self):
        if self._runtime:
            self._runtime.cleanup()
        if self._server and self._server.poll() is None:
            self._server.terminate()
            try:
                self._server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._server.kill()
                self._server.wait()

    def environment(self, extra=None):
        env = {k: v for k, v in os.environ.items() if k not in DEVICE_VARIABLES}
        if not self._keeps_authority:
            env.pop("XAUTHORITY", None)
        # Only --plugin-file or ~/.mozilla/plugins decide which plug-in is seen.
        env.pop("QTWEBKIT_PLUGIN_PATH", None)
        env["DISPLAY"] = self.name
        env["XDG_RUNTIME_DIR"] = self._runtime.name
        # browser_host's private plug-in folder goes here too, so it is removed
        # even when the host is stopped by its time limit.
        env["TMPDIR"] = self._runtime.name
        env.update(extra or {})
        return env

    def start_host(self, host, page, plugin=None, wait=None, evals=(), screenshot=None,
                   size=None, timeout=60, env=None, keep_open=False):
        command = [host, "--timeout", str(timeout)]
        if plugin:
            command += ["--plugin-file", plugin]
        if wait:
            command += ["--wait", wait]
        for expression in evals:
            command += ["--eval", expression]
        if screenshot:
            command += ["--screenshot", screenshot]
        if size:
            command += ["--size", size]
        if keep_open:
            command.append("--keep-open")
        return Host(command + [page], self.environment(env), timeout)

    def xdotool(self, *arguments, check=True):
        completed = subprocess.run(["xdotool"] + list(arguments), env=self.environment(),
                                   capture_output=True, text=True, timeout=30)
        if check and completed.returncode != 0:
            raise E2EError("xdotool %s failed: %s" % (" ".join(arguments),
                                                      completed.stderr.strip()))
        return completed.stdout

    def find_window(self, title, regex=False, timeout=20):
        """Waits until a visible window with this title exists; returns its id."""
        pattern = title if regex else "^" + _literal_regex(title) + "$"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", pattern, check=False)
            if found.split():
                return found.split()[0]
            time.sleep(0.1)
        raise E2EError("no window titled %r within %s s" % (title, timeout))

    def focus_window(self, window):
        # No window manager runs on Xvfb to raise and focus on request
        # (windowactivate needs one), so both are done directly.
        self.xdotool("windowraise", window)
        self.xdotool("windowfocus", "--sync", window)

    def type_into_window(self, title, text, press_return=True, regex=False, timeout=20):
        """Types text into the focused field of the window titled title, then Return."""
        window = self.find_window(title, regex, timeout)
        self.focus_window(window)
        self.xdotool("type", "--delay", "30", "--", text)
        if press_return:
            self.xdotool("key", "Return")
        return window

    def press_key(self, title, key, regex=False, timeout=20):
        """Sends one key (xdotool's names: Escape, Tab, Return, ...) to that window."""
        window = self.find_window(title, regex, timeout)
        self.focus_window(window)
        self.xdotool("key", key)
        return window

    def close_window(self, title, regex=False, timeout=20):
        """Asks the window to close, as its title bar's close box would."""
        window = self.find_window(title, regex, timeout)
        _send_delete_window(self.name, int(window))
        return window

    def window_titles(self):
        found = self.xdotool("search", "--onlyvisible", "--name", ".", check=False)
        return [self.xdotool("getwindowname", w, check=False).rstrip("\n")
                for w in found.split()]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _send_delete_window(display_name, window):
    xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_Event)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise E2EError("cannot open display " + display_name)
    event = _Event()
    event.client.type = 33  # ClientMessage
    event.client.window = window
    event.client.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = 0  # CurrentTime
    xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)


class Image:
    """An 8-bit RGB image; pixel(x, y) gives (r, g, b)."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self._rows = rows

    def pixel(self, x, y):
        row = self._rows[y]
        return tuple(row[3 * x:3 * x + 3])


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(kind, line, previous, stride):
    out = bytearray(line)
    for i in range(len(out)):
        a = out[i - stride] if i >= stride else 0
        b = previous[i]
        c = previous[i - stride] if i >= stride else 0
        predictor = (0, a, b, (a + b) // 2, _paeth(a, b, c))[kind]
        out[i] = (out[i] + predictor) & 0xFF
    return out


def read_png(path):
    """Reads the 8-bit RGB or RGBA, non-interlaced PNG files that Qt writes."""
    with open(path, "rb") as handle:
        data = handle.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise E2EError(path + " is not a PNG file")
    position, header, compressed = 8, None, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        position += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise E2EError("unsupported PNG layout in " + path)
    raw = zlib.decompress(compressed)
    stride, size = channels, width * channels
    rows, previous = [], bytearray(size)
    for y in range(height):
        start = y * (size + 1)
        line = _unfilter(raw[start], raw[start + 1:start + 1 + size], previous, stride)
        rows.append(bytes(b for i, b in enumerate(line) if i % channels < 3))
        previous = line
    return Image(width, height, rows)


def run_page_checks(host, plugin, page, timeout=60, env=None):
    """Runs a page built on pages/check.js; returns (HostResult, PASS/FAIL lines)."""
    with Display() as display:
        result = display.start_host(host, page, plugin=plugin, wait="window.rzDone === true",
                                    evals=["rzReport()"], timeout=timeout, env=env).finish()
    lines = [line for line in result.stdout.splitlines() if line.startswith(("PASS", "FAIL"))]
    return result, lines


def report_checks(result, lines):
    """Prints the outcome of run_page_checks; returns the exit status for CTest."""
    failures = [line for line in lines if line.startswith("FAIL")]
    for line in failures:
        print(line)
    print("%d checks, %d failed" % (len(lines), len(failures)))
    if result.status != 0 or not lines:
        print("browser_host did not finish the page:")
        print(result)
        return 1
    return 1 if failures else 0


def token_library_reachable():
    """True when the loader finds a vendor PKCS#11 name without LD_LIBRARY_PATH."""
    cache = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True).stdout
    return any(name in cache for name in ("RSCsp11_3003.so", "KeltaCSP.so"))


def need_programs(*names):
    missing = [name for name in names if shutil.which(name) is None]
    if missing:
        raise E2EError("missing programs: " + ", ".join(missing))


def _command_line():
    import argparse
    parser = argparse.ArgumentParser(description="answer a window on an X display")
    parser.add_argument("--display", default=os.environ.get("DISPLAY"), required=False)
    parser.add_argument("--regex", action="store_true", help="TITLE is a regular expression")
    parser.add_argument("action", choices=("type", "key", "close"))
    parser.add_argument("title")
    parser.add_argument("text", nargs="?", default="")
    arguments = parser.parse_args()
    if not arguments.display:
        parser.error("no display: give --display or set DISPLAY")
    display = Display.existing(arguments.display)
    try:
        if arguments.action == "type":
            display.type_into_window(arguments.title, arguments.text, regex=arguments.regex)
        elif arguments.action == "key":
            display.press_key(arguments.title, arguments.text, regex=arguments.regex)
        else:
            display.close_window(arguments.title, regex=arguments.regex)
    finally:
        display._stop_server()
    return 0


if __name__ == "__main__":
    sys.exit(_command_line())

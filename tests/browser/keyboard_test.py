#!/usr/bin/python3
"""The keyboard path that the dialog tests rely on, checked without the plug-in:
e2e finds a window by its title on an Xvfb display without a window manager,
focuses it, types and presses Return while the page waits, and sends the close
request of a title bar's close box.

Usage: keyboard_test.py BROWSER_HOST PLUGIN_SO PAGES_DIR
"""
import os
import sys

import e2e

TITLE = "rarazir2 browser host"  # browser_host's window title
TYPED = "1234"


def main(host, _plugin, pages):
    e2e.need_programs("Xvfb", "xdotool")
    with e2e.Display() as display:
        running = display.start_host(host, os.path.join(pages, "keyboard.html"),
                                     wait="window.typed !== null", evals=["window.typed"],
                                     timeout=40)
        display.type_into_window(TITLE, TYPED)
        result = running.finish()
    if result.status != 0 or result.stdout.strip() != TYPED:
        print("expected the page to receive %r, got:" % TYPED)
        print(result)
        return 1
    print("typed %r into the window titled %r" % (TYPED, TITLE))
    return check_close_request(host, pages)


def check_close_request(host, pages):
    with e2e.Display() as display:
        running = display.start_host(host, os.path.join(pages, "keyboard.html"), timeout=40,
                                     keep_open=True)
        display.close_window(TITLE)
        result = running.finish()
    if result.status != 0:
        print("the close request did not end browser_host:")
        print(result)
        return 1
    print("the close request closed the window titled %r" % TITLE)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

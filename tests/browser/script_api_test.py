#!/usr/bin/python3
"""The plug-in's script API from real JavaScript in QtWebKit, with no device.

Usage: script_api_test.py BROWSER_HOST PLUGIN_SO PAGES_DIR
"""
import os
import sys

import e2e

SKIP = 77


def main(host, plugin, pages):
    e2e.need_programs("Xvfb")
    if e2e.token_library_reachable():
        print("a vendor PKCS#11 library is installed system-wide: no-device answers cannot be seen")
        return SKIP
    status = 0
    for page in ("script_api.html", "no_probe_targets.html"):
        print("== " + page)
        result, lines = e2e.run_page_checks(host, plugin, os.path.join(pages, page))
        status |= e2e.report_checks(result, lines)
    return status


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

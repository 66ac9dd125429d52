#!/usr/bin/python3
"""./scripts/install-plugin puts the plug-in where the user's browsers look: after
installing into a fresh HOME, browser_host without --plugin-file finds it in
~/.mozilla/plugins; --uninstall takes it away again.

Usage: install_test.py BROWSER_HOST PLUGIN_SO PAGES_DIR
"""
import os
import subprocess
import sys
import tempfile

import e2e

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
INSTALL = os.path.join(SOURCE, "scripts", "install-plugin")
VERSION_CHECK = ("typeof document.getElementById('plugin').getVersion === 'function' ? "
                 "document.getElementById('plugin').getVersion() : 'no plug-in'")


def install(home, *arguments):
    env = dict(os.environ, HOME=home)
    return subprocess.run([INSTALL] + list(arguments), env=env, capture_output=True, text=True)


def version_seen(host, home, pages):
    with e2e.Display() as display:
        result = display.start_host(host, os.path.join(pages, "no_probe_targets.html"),
                                    wait="window.rzDone === true", evals=[VERSION_CHECK],
                                    env={"HOME": home}).finish()
    return result.stdout.strip(), result


def main(host, plugin, pages):
    e2e.need_programs("Xvfb")
    with tempfile.TemporaryDirectory(prefix="rz-home-") as home:
        installed = install(home, plugin)
        target = os.path.join(home, ".mozilla", "plugins", "rarazir2.so")
        if installed.returncode != 0 or not os.path.isfile(target):
            print("install-plugin failed:", installed.stdout, installed.stderr)
            return 1
        seen, result = version_seen(host, home, pages)
        if seen != "1.5.6.357_FF360__VCC":
            print("the browser did not load the installed plug-in, it answered %r" % seen)
            print(result)
            return 1
        removed = install(home, "--uninstall")
        if removed.returncode != 0 or os.path.exists(target):
            print("install-plugin --uninstall left", target)
            return 1
    print("installed into ~/.mozilla/plugins, loaded from there, uninstalled")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

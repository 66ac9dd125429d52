#!/usr/bin/python3
"""The demo without a display: the bank page under Xvfb takes its tour by itself,
and each call is printed with its result.

Usage: tour.py BROWSER_HOST PLUGIN_SO
Exit status 0 only when every call of the tour gave what it should.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "browser"))
import e2e  # noqa: E402

TOUR_SECONDS = 120


def device_environment():
    """The loader variables through which a token's PKCS#11 module may be found."""
    return {name: os.environ[name] for name in e2e.DEVICE_VARIABLES if name in os.environ}


def main(host, plugin):
    page = "file://" + os.path.join(HERE, "bank.html") + "#tour"
    with e2e.Display() as display:
        print("demo: the bank page runs under Xvfb on display %s" % display.name)
        result = display.start_host(host, page, plugin=plugin, wait="window.demoDone === true",
                                    evals=["demoTranscript()", "demoFailures"],
                                    timeout=TOUR_SECONDS, env=device_environment()).finish()
    lines = result.stdout.splitlines()
    if result.status != 0 or not lines:
        print("demo: the browser did not finish the tour")
        print(result)
        return 1
    print("\n".join(lines[:-1]))
    return 0 if lines[-1] == "0" else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

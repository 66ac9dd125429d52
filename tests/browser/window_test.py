#!/usr/bin/python3
"""The plug-in's window in QtWebKit: a black one-pixel frame on the edge of its
area, a light inside and one line of text centred on the middle row; a text wider
than the area is cut at its edge.

Usage: window_test.py BROWSER_HOST PLUGIN_SO PAGES_DIR
With RZ_KEEP_SCREENSHOT=FILE.png a failing run keeps its screenshot there.
"""
import json
import os
import sys
import tempfile

import e2e

DARK = 0x40     # every channel at or below: black frame, text
LIGHT = 0xC0    # every channel at or above: the window's background
TEXT_BAND = 6   # rows each side of the middle row searched for text
MIN_TEXT_PIXELS = 20
MIN_INSIDE_LIGHT = 0.95


def is_dark(rgb):
    return max(rgb) <= DARK


def is_light(rgb):
    return min(rgb) >= LIGHT


def border_points(left, top, width, height):
    right, bottom = left + width - 1, top + height - 1
    for x in range(left, right + 1):
        yield x, top
        yield x, bottom
    for y in range(top, bottom + 1):
        yield left, y
        yield right, y


def ring_inside(left, top, width, height):
    """The pixels one step inside the frame, where a thicker frame would show."""
    return border_points(left + 1, top + 1, width - 2, height - 2)


def text_band_points(left, top, width, height):
    middle = top + height // 2
    for y in range(middle - TEXT_BAND, middle + TEXT_BAND + 1):
        for x in range(left + 2, left + width - 2):
            yield x, y


def check_frame(image, left, top, width, height):
    problems = []
    not_black = [p for p in border_points(left, top, width, height) if not is_dark(image.pixel(*p))]
    if not_black:
        problems.append("frame not black at %d points, first %s: %s" % (
            len(not_black), not_black[0], image.pixel(*not_black[0])))
    ring = list(ring_inside(left, top, width, height))
    ring_light = sum(is_light(image.pixel(*p)) for p in ring) / len(ring)
    if ring_light < MIN_INSIDE_LIGHT:
        problems.append("only %.0f%% light just inside the frame: thicker frame or dark inside"
                        % (100 * ring_light))
    return problems


def check_text(image, left, top, width, height):
    text = [x for x, y in text_band_points(left, top, width, height) if is_dark(image.pixel(x, y))]
    if len(text) < MIN_TEXT_PIXELS:
        return ["%d dark pixels near the middle row: no text" % len(text)]
    centre, text_centre = left + width / 2, (min(text) + max(text)) / 2
    if abs(text_centre - centre) > width * 0.05:
        return ["text centred at x=%.0f, the area's centre is x=%.0f" % (text_centre, centre)]
    return []


def check_nothing_outside(image, left, top, width, height):
    """The page around the area keeps its colour: nothing is drawn past the edge."""
    middle = top + height // 2
    outside = [(x, y) for y in range(middle - TEXT_BAND, middle + TEXT_BAND + 1)
               for x in list(range(left - 10, left)) + list(range(left + width, left + width + 10))]
    dark = [p for p in outside if is_dark(image.pixel(*p))]
    return ["drawn outside the area at %s" % (dark[0],)] if dark else []


def check_wide(image, area):
    return check_frame(image, *area) + check_text(image, *area) + check_nothing_outside(image, *area)


def check_narrow(image, area):
    left, top, width, height = area
    # The left and right edges may be crossed by the cut text; the top and bottom not.
    rows = [(x, y) for y in (top, top + height - 1) for x in range(left, left + width)]
    not_black = [p for p in rows if not is_dark(image.pixel(*p))]
    problems = ["frame not black at %s" % (not_black[0],)] if not_black else []
    text = [p for p in text_band_points(*area) if is_dark(image.pixel(*p))]
    if len(text) < MIN_TEXT_PIXELS:
        problems.append("no text in the narrow area")
    return problems + check_nothing_outside(image, *area)


# [element id, check]
AREAS = [("plugin", check_wide), ("narrow", check_narrow)]


def main(host, plugin, pages):
    e2e.need_programs("Xvfb")
    with tempfile.TemporaryDirectory(prefix="rz-window-") as folder:
        png = os.path.join(folder, "window.png")
        with e2e.Display() as display:
            result = display.start_host(
                host, os.path.join(pages, "window.html"), plugin=plugin,
                wait="window.rzDone === true",
                evals=["pluginRect(%s)" % json.dumps(name) for name, _ in AREAS],
                screenshot=png, size="800x200").finish()
        if result.status != 0 or not os.path.exists(png):
            print("browser_host did not finish the page:")
            print(result)
            return 1
        image = e2e.read_png(png)
        failed = False
        for (name, check), line in zip(AREAS, result.stdout.splitlines()):
            area = tuple(map(int, line.split()))
            problems = check(image, area)
            for problem in problems:
                print("FAIL %s: %s" % (name, problem))
            print("%s: area %dx%d at (%d, %d) %s" % (name, area[2], area[3], area[0], area[1],
                                                      "wrong" if problems else "as expected"))
            failed = failed or bool(problems)
        if failed and os.environ.get("RZ_KEEP_SCREENSHOT"):
            os.replace(png, os.environ["RZ_KEEP_SCREENSHOT"])
            print("screenshot kept as " + os.environ["RZ_KEEP_SCREENSHOT"])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

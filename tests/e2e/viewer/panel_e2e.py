#!/usr/bin/env python3
"""The Control Panel end to end in a real X server: a held Tele with its zoom line, AF and the lamp.

Run inside xvfb-run with a 1280 x 1024 screen, with deskcam and camsim. Needs
xdotool and ImageMagick's import. Uses only the standard library.
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import viewer_e2e as common  # noqa: E402

Failure = common.Failure
wait_for = common.wait_for
log = common.log

PANEL_PLACE = (818, 197, 245, 524)
BORDER = 1
TELE = (64, 57, 42, 44)
AF = (13, 159, 42, 44)
LAMP_ON = (131, 177, 44, 26)
LAMP_OFF = (182, 177, 44, 26)
LAMP_INDICATOR = (196, 274, 47, 26)
GREY = (128, 128, 128)


def count(shot, box, test):
    width, _, pixels = shot
    x0, y0, w, h = box
    n = 0
    for y in range(y0, y0 + h):
        row = y * width * 3
        for x in range(x0, x0 + w):
            i = row + x * 3
            if test(pixels[i], pixels[i + 1], pixels[i + 2]):
                n += 1
    return n


def value_line_pixels(shot, picture_left, picture_top):
    # The zoom line is drawn in yellow (red past the optical range) near the
    # picture's bottom left corner, over a plain grey scene.
    box = (picture_left, picture_top + 300, 300, 84)
    return count(shot, box, lambda r, g, b: r > 200 and ((g > 200 and b < 90) or (g < 70 and b < 70)))


def lamp_lit_pixels(shot, panel_x, panel_y):
    x, y, w, h = LAMP_INDICATOR
    box = (panel_x + BORDER + x, panel_y + BORDER + y, w, h)
    return count(shot, box, lambda r, g, b: g > 170 and r < 170 and b < 170)


def centre(window_x, window_y, place):
    x, y, w, h = place
    return str(window_x + BORDER + x + w // 2), str(window_y + BORDER + y + h // 2)


def requests(path):
    with open(path, "rb") as f:
        text = f.read().decode("ascii", "replace")
    return [line.strip() for line in text.splitlines() if line.strip().startswith("0x")]


def run(args, work):
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    env = common.viewer_env(runtime)
    source = os.path.join(work, "grey.png")
    common.write_png(source, 512, 384, lambda x, y: GREY)
    camsim_log = os.path.join(work, "camsim.log")
    camsim = subprocess.Popen([args.camsim, "--source", source, "--log", camsim_log], env=env)
    deskcam = None
    try:
        socket = os.path.join(runtime, "lumocam", "LumoPel-0")
        wait_for(lambda: os.path.exists(socket) or camsim.poll() is not None, 10, "camsim up")
        deskcam = subprocess.Popen([args.deskcam], env=env)
        main = common.find_window(env, "^Corvi View Panel - USB2.0 High Speed Mode$", 20, deskcam)
        panel = common.find_window(env, "^Control Panel$", 10, deskcam)
        mx, my, _, _ = common.window_geometry(env, main)
        place = common.window_geometry(env, panel)
        log("Control Panel at (%d, %d) size %d x %d" % place)
        if place != PANEL_PLACE:
            raise Failure("Control Panel at %s, expected %s" % (place, PANEL_PLACE))
        px, py = place[0], place[1]
        picture_left = mx + BORDER + common.PICTURE_ORIGIN[0]
        picture_top = my + BORDER + common.PICTURE_ORIGIN[1]

        # Live and grey, with no value line.
        wait_for(lambda: requests(camsim_log).count("0x620000") > 5, 15, "no status reads")
        before = common.screenshot(env)
        if value_line_pixels(before, picture_left, picture_top) > 10:
            raise Failure("a value line is drawn before any hold")

        # Hold Tele for a second.
        start = len(requests(camsim_log))
        common.xdotool(env, "mousemove", *centre(px, py, TELE))
        common.xdotool(env, "mousedown", "1")
        time.sleep(1.0)
        held = common.screenshot(env)
        common.xdotool(env, "mouseup", "1")
        released = time.monotonic()
        drawn = value_line_pixels(held, picture_left, picture_top)
        log("value line pixels while held: %d" % drawn)
        if drawn < 30:
            raise Failure("no zoom value drawn while Tele is held (%d pixels)" % drawn)

        def status1_again():
            words = requests(camsim_log)[start:]
            if "0x2F0005" not in words:
                return None
            after = words[words.index("0x2F0005"):]
            return "0x610000" in after
        wait_for(status1_again, 6, "no 0x610000 read after the release")
        overlay_end = time.monotonic() - released
        words = requests(camsim_log)[start:]
        log("after the press: %s ... (%d requests)" % (words[:6], len(words)))
        if words.count("0x260005") < 1 or "0x2F0005" not in words:
            raise Failure("Tele did not queue 0x260005 then 0x2F0005: %s" % words[:12])
        press, stop = words.index("0x260005"), words.index("0x2F0005")
        between = words[press:stop]
        if "0x690000" not in between or "0x610000" in between:
            raise Failure("the zoom position was not read in place of StatusWord1 while held")
        after_stop = words[stop:]
        zoom_after = after_stop[:after_stop.index("0x610000")].count("0x690000")
        log("0x610000 again %.2f s after the release, %d zoom reads in between" % (overlay_end, zoom_after))
        if not 1.6 <= overlay_end <= 3.5:
            raise Failure("StatusWord1 reads came back %.2f s after the release, not about 2 s" % overlay_end)
        if zoom_after < 10:
            raise Failure("only %d zoom reads in the two seconds after the release" % zoom_after)

        # AF, then the lamp on: the words go out and the LAMP indicator lights.
        common.xdotool(env, "mousemove", *centre(px, py, AF), "click", "1")
        wait_for(lambda: "0x020005" in requests(camsim_log)[start:], 5, "no 0x020005 for AF")
        # The lamp off, then on: the LAMP indicator follows what the camera reports.
        for place, word, lit in ((LAMP_OFF, "0x03000A", False), (LAMP_ON, "0x030005", True)):
            common.xdotool(env, "mousemove", *centre(px, py, place), "click", "1")
            wait_for(lambda: word in requests(camsim_log)[start:], 5, "no %s for the lamp" % word)
            seen = []

            def follows():
                seen.append(lamp_lit_pixels(common.screenshot(env), px, py))
                return seen[-1] > 15 if lit else seen[-1] < 5
            try:
                wait_for(follows, 5, "the LAMP indicator")
            except Failure:
                raise Failure("the LAMP indicator did not turn %s after %s (lit pixels %s)"
                              % ("on" if lit else "off", word, seen[-4:]))
            log("LAMP %s: %d lit pixels" % ("on" if lit else "off", seen[-1]))
    finally:
        if deskcam is not None and deskcam.poll() is None:
            common.stop(deskcam)
        common.stop(camsim)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--deskcam", required=True)
    parser.add_argument("--camsim", required=True)
    args = parser.parse_args()
    return common.run_case(("xdotool", "import"), "deskcam-panel-e2e-", lambda work: run(args, work))


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""deskcam's four views end to end under a real window manager (openbox, started here).

Run inside xvfb-run with a 1280 x 1024 screen. Each view's window geometry as
the X server and the window manager report it (xwininfo, xprop), the camera's
resolution command in camsim's log, and the picture at the view's origin on a
screenshot against camsim's known source picture. Needs openbox, xdotool,
xwininfo, xprop and ImageMagick's import.
"""

import argparse
import math
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_e2e import (Failure, find_window, kill, log, read_ppm, run_case, stop, viewer_env, windows,  # noqa: E402
                        wait_exit, write_png, xdotool)

SCREEN = (1280, 1024)
BORDER = 1  # the windowed views' painted border
HALF_WINDOW = (216, 197, 602, 524)
BUTTONS = {"Quar": (43, 461, 60, 44), "Half": (109, 461, 60, 44), "Full": (175, 461, 60, 44),
           "Scr&": (241, 461, 60, 44), "Exit": (494, 461, 60, 44)}
MIN_PSNR_DB = 28.0


def scene(x, y):
    """The 1024 x 768 source: smooth within 64-pixel blocks, not symmetric either way."""
    block = ((x // 64) + (y // 64)) % 2
    r = 40 + (x * 180) // 1023
    g = 30 + (y * 200) // 767
    b = 200 if block else 60
    if y < 192 and x < 256:  # a marker in the top left corner
        r, g, b = 230, 230, 40
    return (r, g, b)


def scaled(width, height):
    """The scene as camsim shows it at another size (sampled at pixel centres)."""
    sx, sy = 1024 / width, 768 / height
    return lambda x, y: scene(int((x + 0.5) * sx), int((y + 0.5) * sy))


def psnr(shot, left, top, width, height, expected, step=3):
    """PSNR of the screenshot's rectangle against expected, on every step-th pixel
    away from the 64-pixel block edges, where scaling and 4:2:2 blur."""
    shot_width, _, pixels = shot
    total = 0
    count = 0
    for y in range(1, height - 1, step):
        row = (top + y) * shot_width * 3
        for x in range(1, width - 1, step):
            ex, ey = x * 1024 // width, y * 768 // height
            if ex % 64 in (0, 1, 62, 63) or ey % 64 in (0, 1, 62, 63) or ex in (255, 256) or ey in (191, 192):
                continue
            i = row + (left + x) * 3
            er, eg, eb = expected(x, y)
            total += (pixels[i] - er) ** 2 + (pixels[i + 1] - eg) ** 2 + (pixels[i + 2] - eb) ** 2
            count += 3
    mse = total / max(count, 1)
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def screenshot(env):
    out = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=env,
                         capture_output=True, check=True, timeout=20).stdout
    return read_ppm(out)


def xwininfo(env, window):
    """The client window's absolute place and size, and whether it is mapped."""
    out = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True,
                         timeout=10, check=True).stdout
    def field(name):
        return int(re.search(r"%s:\s+(-?\d+)" % name, out).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height"), "IsViewable" in out)


def xprop(env, window, prop):
    out = subprocess.run(["xprop", "-id", window, prop], env=env, capture_output=True, text=True,
                         timeout=10).stdout
    return out.partition("=")[2].strip()


def frame_extents(env, window):
    value = xprop(env, window, "_NET_FRAME_EXTENTS")
    if not value:
        return (0, 0, 0, 0)
    return tuple(int(v) for v in value.split(","))


def wait_for(what, check, timeout=15):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = check()
        if last:
            return last
        time.sleep(0.1)
    raise Failure("%s: not within %d s" % (what, timeout))


class Viewer:
    def __init__(self, env, window, camsim_log):
        self.env = env
        self.window = window
        self.camsim_log = camsim_log

    def requests(self):
        with open(self.camsim_log) as f:
            return [line.split()[0] for line in f if line.startswith("0x")]

    def click_button(self, name):
        x, y, _, _, _ = xwininfo(self.env, self.window)
        bx, by, bw, bh = BUTTONS[name]
        xdotool(self.env, "mousemove", str(x + BORDER + bx + bw // 2), str(y + BORDER + by + bh // 2),
                "click", "1")

    def key(self, keys):
        # Focus by a click inside the picture, as a user would, then the key.
        x, y, w, h, _ = xwininfo(self.env, self.window)
        xdotool(self.env, "mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
        time.sleep(0.2)
        xdotool(self.env, "key", keys)

    def picture(self, what, left, top, width, height):
        expected = scaled(width, height)
        best = 0.0
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            best = psnr(screenshot(self.env), left, top, width, height, expected)
            if best >= MIN_PSNR_DB:
                break
            time.sleep(0.3)
        log("%s: picture at (%d, %d) %d x %d, PSNR %.1f dB" % (what, left, top, width, height, best))
        if best < MIN_PSNR_DB:
            raise Failure("%s: the picture at (%d, %d) does not match camsim's (%.1f dB)" % (what, left, top, best))

    def switched(self, what, command, mark, wait_geometry):
        """Waits for the geometry and for the view's resolution command after mark."""
        geometry = wait_for(what + " geometry", wait_geometry)
        requests = wait_for(what + " resolution command",
                            lambda: command in self.requests()[mark:] and self.requests())
        commands = [r for r in requests[mark:] if r.startswith("0x3100")]
        if commands != [command]:
            raise Failure("%s: resolution commands after the switch %s, expected [%s]" % (what, commands, command))
        return geometry


def start_openbox(env, work):
    config = os.path.join(work, "openbox")
    os.makedirs(config)
    wm_env = dict(env)
    wm_env["XDG_CONFIG_HOME"] = config
    process = subprocess.Popen(["openbox", "--sm-disable"], env=wm_env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    def running():
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
                             text=True, timeout=10).stdout
        return "window id" in out
    try:
        wait_for("openbox", running, 10)
    except Failure:
        process.kill()
        process.wait()
        raise
    return process


def run_views(args, work, full_speed):
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    env = viewer_env(runtime)
    env["HOME"] = work
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    source = os.path.join(work, "scene.png")
    write_png(source, 1024, 768, scene)
    camsim_log = os.path.join(work, "camsim.log")

    openbox = start_openbox(env, work)
    command = [args.camsim, "--source", source, "--no-pacing", "--log", camsim_log]
    if full_speed:
        command.append("--full-speed")
    camsim = subprocess.Popen(command, env=env)
    deskcam = None
    try:
        socket = os.path.join(runtime, "lumocam", "LumoPel-0")
        wait_for("camsim", lambda: os.path.exists(socket) or camsim.poll() is not None, 10)
        deskcam = subprocess.Popen([args.deskcam], env=env)
        title = "USB1.1 Full Speed Mode" if full_speed else "USB2.0 High Speed Mode"
        window = find_window(env, "^Corvi View Panel - %s$" % title, 30, deskcam)
        v = Viewer(env, window, camsim_log)
        sw, sh = SCREEN

        # Half: the skinned window, frameless, at its place.
        def half_geometry():
            x, y, w, h, shown = xwininfo(env, window)
            return (x, y, w, h) == HALF_WINDOW and shown and frame_extents(env, window)[2] == 0
        wait_for("Half geometry", half_geometry)
        v.picture("Half", HALF_WINDOW[0] + BORDER + 44, HALF_WINDOW[1] + BORDER + 46, 512, 384)

        # Full: a decorated window, its frame centred under the real caption.
        mark = len(v.requests())
        v.click_button("Full")
        def full_geometry():
            x, y, w, h, shown = xwininfo(env, window)
            left, _, top, _ = frame_extents(env, window)
            if (w, h) != (1024, 768) or top == 0 or not shown:
                return None
            if (x - left, y - top) != ((sw - 1024) // 2, (sh - top - 768) // 2):
                return None
            return x, y, top
        x, y, caption = v.switched("Full", "0x310000", mark, full_geometry)
        log("Full: client at (%d, %d), caption %d, frame at (%d, %d)" % (x, y, caption, x - 1, y - caption))
        if "_NET_WM_STATE_FULLSCREEN" in xprop(env, window, "_NET_WM_STATE"):
            raise Failure("Full view is in the full-screen state")
        v.picture("Full", x, y, 1024, 768)
        bar = find_window(env, "^Mini Control$", 10, deskcam)
        bx, by, bw, bh, shown = xwininfo(env, bar)
        if (bx, by, bw, bh) != (sw - 108, 0, 108, 106) or not shown:
            raise Failure("the mini control bar is at %s, expected %s" % ((bx, by, bw, bh), (sw - 108, 0, 108, 106)))
        if windows(env, "^Control Panel$"):
            raise Failure("the Control Panel is up in Full view")

        # Screen by Alt+Enter: frameless, full-screen state, the whole screen.
        mark = len(v.requests())
        v.key("alt+Return")
        def screen_geometry():
            x, y, w, h, shown = xwininfo(env, window)
            state = xprop(env, window, "_NET_WM_STATE")
            return ((x, y) == (0, 0) and w >= sw and h >= sh and shown and "_NET_WM_STATE_FULLSCREEN" in state
                    and frame_extents(env, window) == (0, 0, 0, 0))
        v.switched("Screen", "0x310000", mark, screen_geometry)
        v.picture("Screen", (sw - 1024) // 2, (sh - 768) // 2, 1024, 768)
        wait_for("the bar in Screen view", lambda: xwininfo(env, bar)[4])

        # Escape: back to Half.
        mark = len(v.requests())
        v.key("Escape")
        v.switched("Half after Escape", "0x310001", mark, half_geometry)
        v.picture("Half again", HALF_WINDOW[0] + BORDER + 44, HALF_WINDOW[1] + BORDER + 46, 512, 384)
        if xwininfo(env, bar)[4]:
            raise Failure("the mini control bar stayed up in Half view")

        # Quarter, in the middle of the same well.
        mark = len(v.requests())
        v.click_button("Quar")
        v.switched("Quarter", "0x310002", mark, half_geometry)
        v.picture("Quarter", HALF_WINDOW[0] + BORDER + 172, HALF_WINDOW[1] + BORDER + 142, 256, 192)

        v.click_button("Exit")
        code = wait_exit(deskcam, 15)
        deskcam = None
        if code != 0:
            raise Failure("deskcam exited with %d" % code)
    finally:
        kill(deskcam)
        stop(camsim)
        stop(openbox)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("case", choices=["views", "views-full-speed"])
    parser.add_argument("--deskcam", required=True)
    parser.add_argument("--camsim", required=True)
    args = parser.parse_args()

    return run_case(("openbox", "xdotool", "xwininfo", "xprop", "import"), "deskcam-views-",
                    lambda work: run_views(args, work, full_speed=args.case == "views-full-speed"))


if __name__ == "__main__":
    sys.exit(main())

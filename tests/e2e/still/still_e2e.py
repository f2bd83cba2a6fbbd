#!/usr/bin/env python3
"""Stills end to end in a real X server: Cap freezes the picture, Save writes a
typed name through the save dialog, Cap returns to live, F2 Quick Saves. Then
a first run under a file size limit (`ulimit -f`): the Quick Save folder is
the pictures folder's, made by the Quick Save, whose failure is a message.

Run inside xvfb-run with a 1280 x 1024 screen, with deskcam and camsim. Needs
xdotool, ImageMagick's import and identify. Uses only the standard library.
"""

import argparse
import os
import re
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "viewer"))
import viewer_e2e as common  # noqa: E402

Failure = common.Failure
wait_for = common.wait_for
log = common.log

BORDER = 1
CAP = (7, 468, 60, 38)
SAVE = (71, 468, 60, 38)
PRINT = (132, 468, 60, 38)
QUICK_NAME = re.compile(r"^\d{8}_\d{6}\.jpg$")


def centre(window_x, window_y, place):
    x, y, w, h = place
    return str(window_x + BORDER + x + w // 2), str(window_y + BORDER + y + h // 2)


def log_lines(path):
    with open(path, "rb") as f:
        return [line.strip() for line in f.read().decode("ascii", "replace").splitlines() if line.strip()]


def identify(path):
    out = subprocess.run(["identify", "-format", "%m %w %h", path], capture_output=True, text=True, timeout=20)
    return out.stdout.strip()


def run(args, work):
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    env = common.viewer_env(runtime)
    # Settings of our own: the Quick Save folder in the work folder.
    config = os.path.join(work, "config")
    os.mkdir(config)
    quick = os.path.join(work, "QuickCap")
    with open(os.path.join(config, "Nelt_Pardo.conf"), "w") as f:
        f.write("[General]\nQuickCap=%s\n" % quick)
    env["XDG_CONFIG_HOME"] = config
    env["HOME"] = work
    source = os.path.join(work, "scene.png")
    common.write_png(source, 512, 384, common.scene)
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
        px, py, _, _ = common.window_geometry(env, panel)
        wait_for(lambda: sum(1 for l in log_lines(camsim_log) if l.startswith("bulk")) > 10, 15,
                 "no live frames")

        # Cap: live view stops; the still thread asks for its resolution,
        # reads one frame and then only asks for the status.
        mark = len(log_lines(camsim_log))
        common.xdotool(env, "mousemove", *centre(px, py, CAP), "click", "1")

        def still_started():
            lines = log_lines(camsim_log)[mark:]
            return "0x310001" in lines and lines[lines.index("0x310001"):]
        wait_for(still_started, 10, "no resolution word after Cap")
        time.sleep(0.5)
        start = len(log_lines(camsim_log))
        t0 = time.monotonic()
        time.sleep(1.5)
        window = log_lines(camsim_log)[start:]
        elapsed = time.monotonic() - t0
        lines = log_lines(camsim_log)[mark:]
        after = lines[len(lines) - 1 - lines[::-1].index("0x310001"):]
        bulk_after = [l for l in after if l.startswith("bulk")]
        statuses = [l for l in window if l == "0x610000"]
        others = [l for l in window if l != "0x610000"]
        log("after Cap: %s; %d status requests in %.2f s, others %s" % (
            after[:4], len(statuses), elapsed, others[:5]))
        if bulk_after != ["bulk 393216"]:
            raise Failure("the still read %s, expected one bulk read of 393216" % bulk_after)
        if others:
            raise Failure("the still sent more than status requests: %s" % others[:5])
        pace = elapsed * 1000 / max(1, len(statuses))
        if not 55 <= pace <= 120:
            raise Failure("status requests every %.0f ms, expected about 60" % pace)

        # Save: the dialog, a typed name and Enter.
        common.xdotool(env, "mousemove", *centre(px, py, SAVE), "click", "1")
        dialog = common.find_window(env, "Save", 10, deskcam)
        dx, dy, dw, dh = common.window_geometry(env, dialog)
        log("save dialog at (%d, %d) size %d x %d" % (dx, dy, dw, dh))
        shot_path = os.path.join(work, "dialog.png")
        subprocess.run(["import", "-window", "root", shot_path], env=env, timeout=20)
        target = os.path.join(work, "still.JPG")
        common.xdotool(env, "mousemove", str(dx + dw // 2), str(dy + 10), "click", "1")
        time.sleep(0.3)
        common.xdotool(env, "type", "--delay", "20", target)
        common.xdotool(env, "key", "Return")
        wait_for(lambda: os.path.exists(target), 10, "the typed name was not written")
        kind = wait_for(lambda: identify(target), 5, "no picture")
        log("saved %s: %s" % (os.path.basename(target), kind))
        if kind != "JPEG 512 384":
            raise Failure("saved %s, expected a 512 x 384 JPEG" % kind)

        # Print: the page setup dialog takes Enter, the print dialog Escape:
        # nothing is printed and nothing is said.
        common.xdotool(env, "mousemove", *centre(px, py, PRINT), "click", "1")
        setup = common.find_window(env, "^Corvi Print Page Setup$", 10, deskcam)
        sx, sy, sw, sh = common.window_geometry(env, setup)
        log("page setup dialog at (%d, %d) size %d x %d" % (sx, sy, sw, sh))
        subprocess.run(["import", "-window", "root", os.path.join(work, "page_setup.png")], env=env, timeout=20)
        common.xdotool(env, "mousemove", str(sx + sw - 20), str(sy + sh - 60), "click", "1")
        common.xdotool(env, "key", "Return")
        wait_for(lambda: not common.windows(env, "^Corvi Print Page Setup$"), 10, "Enter did not confirm the page setup")
        printing = common.find_window(env, "^Print", 10, deskcam)
        qx, qy, qw, qh = common.window_geometry(env, printing)
        subprocess.run(["import", "-window", "root", os.path.join(work, "print.png")], env=env, timeout=20)
        common.xdotool(env, "mousemove", str(qx + qw // 2), str(qy + 10), "click", "1")
        common.xdotool(env, "key", "Escape")
        wait_for(lambda: not common.windows(env, "^Print"), 10, "Escape did not cancel the print dialog")
        if common.windows(env, r"^Error \("):
            raise Failure("a message came up after a cancelled print")
        # Still a still: Escape in the main window returns to live only via
        # the view's key; here Cap does.

        # Cap again: live.
        time.sleep(0.3)
        reads = sum(1 for l in log_lines(camsim_log) if l.startswith("bulk"))
        common.xdotool(env, "mousemove", *centre(px, py, CAP), "click", "1")
        wait_for(lambda: sum(1 for l in log_lines(camsim_log) if l.startswith("bulk")) > reads + 10, 10,
                 "no live frames after the second Cap")

        # F2 over the main window: a time-named JPEG, then live by itself.
        common.xdotool(env, "mousemove", str(mx + 300), str(my + 20), "click", "1")
        common.xdotool(env, "key", "F2")
        saved = wait_for(lambda: os.path.isdir(quick) and [n for n in os.listdir(quick) if QUICK_NAME.match(n)],
                         10, "no Quick Save file")
        kind = identify(os.path.join(quick, saved[0]))
        log("Quick Save %s: %s" % (saved[0], kind))
        if kind != "JPEG 512 384":
            raise Failure("Quick Save wrote %s" % kind)
        reads = sum(1 for l in log_lines(camsim_log) if l.startswith("bulk"))
        wait_for(lambda: sum(1 for l in log_lines(camsim_log) if l.startswith("bulk")) > reads + 10, 10,
                 "live view did not come back after the Quick Save")

        common.xdotool(env, "mousemove", str(mx + BORDER + 494 + 30), str(my + BORDER + 461 + 22), "click", "1")
        code = common.wait_exit(deskcam, 15)
        deskcam = None
        if code != 0:
            raise Failure("deskcam exited with %d" % code)
    finally:
        common.kill(deskcam)
        common.stop(camsim)


def run_size_limit(args, work):
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    env = common.viewer_env(runtime)
    # A first run: no settings, the pictures folder named by user-dirs.dirs.
    config = os.path.join(work, "config")
    os.mkdir(config)
    pictures = os.path.join(work, "Bilder")
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_PICTURES_DIR="%s"\n' % pictures)
    env["XDG_CONFIG_HOME"] = config
    env["HOME"] = work
    quick = os.path.join(pictures, "QuickCap")
    beside = os.path.join(os.path.dirname(os.path.abspath(args.deskcam)), "QuickCap")
    if os.path.exists(beside):
        raise Failure("%s exists before the run" % beside)
    source = os.path.join(work, "scene.png")
    common.write_png(source, 512, 384, common.scene)
    camsim = subprocess.Popen([args.camsim, "--source", source], env=env)
    deskcam = None

    def limit():
        # Files may not grow past 8 KiB: the settings fit, a JPEG does not.
        resource.setrlimit(resource.RLIMIT_FSIZE, (8192, resource.RLIM_INFINITY))

    try:
        socket = os.path.join(runtime, "lumocam", "LumoPel-0")
        wait_for(lambda: os.path.exists(socket) or camsim.poll() is not None, 10, "camsim up")
        deskcam = subprocess.Popen([args.deskcam], env=env, preexec_fn=limit)
        main = common.find_window(env, "^Corvi View Panel - USB2.0 High Speed Mode$", 20, deskcam)
        mx, my, _, _ = common.window_geometry(env, main)
        store = os.path.join(config, "Nelt_Pardo.conf")
        stored = wait_for(lambda: os.path.exists(store) and open(store).read(), 10, "no settings written")
        if "QuickCap=%s\n" % quick not in stored:
            raise Failure("first-run QuickCap is not %s: %r" % (quick, stored))
        if os.path.exists(quick) or os.path.exists(beside):
            raise Failure("a Quick Save folder was made before any Quick Save")

        common.xdotool(env, "mousemove", str(mx + 300), str(my + 20), "click", "1")
        common.xdotool(env, "key", "F2")
        box = common.find_window(env, r"^Error \(AIG00004\)$", 15, deskcam)
        subprocess.run(["import", "-window", "root", os.path.join(work, "size_limit.png")], env=env, timeout=20)
        if deskcam.poll() is not None:
            raise Failure("deskcam ended with %s during the save" % deskcam.returncode)
        if not os.path.isdir(quick):
            raise Failure("the Quick Save did not make its folder %s" % quick)
        left = os.listdir(quick)
        if left:
            raise Failure("a failed Quick Save left %s" % left)
        if os.path.exists(beside):
            raise Failure("a Quick Save folder was made beside the program")
        bx, by, bw, bh = common.window_geometry(env, box)
        log("Error (AIG00004) at (%d, %d) size %d x %d; %s made, empty" % (bx, by, bw, bh, quick))
        common.xdotool(env, "mousemove", str(bx + bw // 2), str(by + bh // 3), "click", "1")
        common.xdotool(env, "key", "Return")
        wait_for(lambda: not common.windows(env, r"^Error \(AIG00004\)$"), 10, "the message was not answered")
        if deskcam.poll() is not None:
            raise Failure("deskcam ended with %s after the message" % deskcam.returncode)

        common.xdotool(env, "mousemove", str(mx + BORDER + 494 + 30), str(my + BORDER + 461 + 22), "click", "1")
        code = common.wait_exit(deskcam, 15)
        deskcam = None
        if code != 0:
            raise Failure("deskcam exited with %d" % code)
    finally:
        common.kill(deskcam)
        common.stop(camsim)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--deskcam", required=True)
    parser.add_argument("--camsim", required=True)
    parser.add_argument("--keep", help="copy the work folder here (screenshots)")
    args = parser.parse_args()
    tools = ("xdotool", "import", "identify")
    code = common.run_case(tools, "deskcam-still-e2e-", lambda work: run(args, work), keep=args.keep)
    if code != 0:
        return code
    return common.run_case(tools, "deskcam-still-e2e-limit-", lambda work: run_size_limit(args, work),
                           keep=args.keep)


if __name__ == "__main__":
    sys.exit(main())

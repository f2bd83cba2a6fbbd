#!/usr/bin/env python3
"""deskcam losing its camera in a real X server: one message, then the end.

The camera is unplugged (camsim's control command) or camsim is killed during
live view, during a still and while the still's save dialog is open, over
either link. Exactly one message may come up and stay alone while the
program's threads and resident size stay flat; answering it (by Enter or by a
click on its button) ends the program with a non-zero status.

Run inside xvfb-run with a 1280 x 1024 screen. Needs xdotool and ImageMagick's
import. Uses only the standard library.
"""

import argparse
import os
import subprocess
import sys
import time

import viewer_e2e as common

Failure = common.Failure
log_lines = common.log_lines
wait_for = common.wait_for
log = common.log

BORDER = 1
CAP = (7, 468, 60, 38)
SAVE = (71, 468, 60, 38)
MESSAGE = r"^(Error|ERROR) \("
# How long the message is watched alone, and what may change meanwhile.
WATCH_S = 4.0
MAX_THREAD_RISE = 6
MAX_RSS_RISE_KIB = 24 * 1024
# From the answer to the end of the process (the closing pause and the
# threads' end, with room for a loaded machine).
MAX_END_S = 8.0


def centre(window_x, window_y, place):
    x, y, w, h = place
    return str(window_x + BORDER + x + w // 2), str(window_y + BORDER + y + h // 2)


def proc_sample(pid):
    """(threads, resident KiB) of a running process."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["Threads"]), int(fields["VmRSS"].split()[0])


def wait_still(camsim_log, mark, full_speed):
    """Until the still stands: over USB 2.0 the still thread has read its
    frame; over USB 1.1 the chunk reads have stopped."""
    if not full_speed:
        def read():
            lines = log_lines(camsim_log)[mark:]
            return "0x310001" in lines and any(l.startswith("bulk") for l in lines[lines.index("0x310001"):])
        wait_for(read, 15, "the still thread did not read its frame")
        return

    def settled():
        before = sum(1 for l in log_lines(camsim_log) if l.startswith("bulk"))
        time.sleep(0.8)
        return before == sum(1 for l in log_lines(camsim_log) if l.startswith("bulk"))
    wait_for(settled, 20, "the chunk reads did not stop after Cap")


def answer_message(env, box, how):
    """Enter with the box focused, or a click on its one button (bottom right)."""
    bx, by, bw, bh = common.window_geometry(env, box)
    if how == "enter":
        common.xdotool(env, "windowfocus", box, check=False)
        common.xdotool(env, "mousemove", str(bx + bw // 2), str(by + bh // 2))
        common.xdotool(env, "key", "Return")
    else:
        # The button box sits in the bottom right corner, inside the
        # dialog's margin: a point well inside its button.
        common.xdotool(env, "mousemove", str(bx + bw - 40), str(by + bh - 22), "click", "1")


def run(args, work, moment, fault, full_speed, how):
    log("--- %s, %s, %s, answered by %s" % (moment, fault, "full speed" if full_speed else "high speed", how))
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, 0o700, exist_ok=True)
    env = common.viewer_env(runtime)
    env["HOME"] = work
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    folder = os.path.join(runtime, "lumocam")
    camsim_log = os.path.join(work, "camsim-%s-%s.log" % (moment, fault))
    command = [args.camsim, "--dir", folder, "--log", camsim_log]
    if full_speed:
        command.append("--full-speed")
    camsim = subprocess.Popen(command, env=env)
    deskcam = None
    try:
        wait_for(lambda: os.path.exists(os.path.join(folder, "LumoPel-0")) or camsim.poll() is not None,
                 10, "camsim up")
        deskcam = subprocess.Popen([args.deskcam], env=env)
        title = "USB1.1 Full Speed Mode" if full_speed else "USB2.0 High Speed Mode"
        common.find_window(env, "^Corvi View Panel - %s$" % title, 30, deskcam)
        panel = common.find_window(env, "^Control Panel$", 10, deskcam)
        px, py, _, _ = common.window_geometry(env, panel)
        wait_for(lambda: sum(1 for l in log_lines(camsim_log) if l.startswith("bulk")) > 5, 20,
                 "no live frames")

        dialog = None
        if moment in ("still", "save"):
            mark = len(log_lines(camsim_log))
            common.xdotool(env, "mousemove", *centre(px, py, CAP), "click", "1")
            wait_still(camsim_log, mark, full_speed)
        if moment == "save":
            common.xdotool(env, "mousemove", *centre(px, py, SAVE), "click", "1")
            dialog = common.find_window(env, "Save", 15, deskcam)

        if fault == "unplug":
            subprocess.run([args.camsim, "ctl", "--dir", folder, "LumoPel-0", "unplug"], env=env,
                           check=True, timeout=20)
        else:
            camsim.kill()
            camsim.wait()
        log("%s at %.1f s into the case" % (fault, time.monotonic()))

        if dialog is not None:
            # The save dialog answered after the camera went: cancelled, or
            # a name typed (the picture is kept in memory and saved).
            dx, dy, dw, dh = common.window_geometry(env, dialog)
            common.xdotool(env, "windowfocus", dialog, check=False)
            common.xdotool(env, "mousemove", str(dx + dw // 2), str(dy + 10))
            time.sleep(0.3)
            if how == "enter":
                common.xdotool(env, "key", "Escape")
            else:
                target = os.path.join(work, "after-%s.jpg" % fault)
                common.xdotool(env, "type", "--delay", "20", target)
                common.xdotool(env, "key", "Return")
                wait_for(lambda: os.path.exists(target), 10, "the typed name was not written")
            wait_for(lambda: not common.windows(env, "^Save"), 10, "the save dialog did not close")

        boxes = wait_for(lambda: common.windows(env, MESSAGE), 20, "no message after the %s" % fault)
        first = boxes[0]
        caption = common.xdotool(env, "getwindowname", first).stdout.strip()
        threads0, rss0 = proc_sample(deskcam.pid)
        seen = set(boxes)
        most = len(boxes)
        threads_max, rss_max = threads0, rss0
        until = time.monotonic() + WATCH_S
        while time.monotonic() < until:
            now = common.windows(env, MESSAGE)
            seen.update(now)
            most = max(most, len(now))
            threads, rss = proc_sample(deskcam.pid)
            threads_max, rss_max = max(threads_max, threads), max(rss_max, rss)
            time.sleep(0.2)
        subprocess.run(["import", "-window", "root", os.path.join(work, "message-%s-%s.png" % (moment, fault))],
                       env=env, timeout=20)
        log("message %r; %d message window(s) in %.0f s, at most %d at once; threads %d -> at most %d, "
            "resident %.1f -> at most %.1f MiB" % (caption, len(seen), WATCH_S, most, threads0, threads_max,
                                                 rss0 / 1024, rss_max / 1024))
        if len(seen) != 1:
            raise Failure("%d messages came up, not one" % len(seen))
        if threads_max - threads0 > MAX_THREAD_RISE:
            raise Failure("threads rose from %d to %d behind the message" % (threads0, threads_max))
        if rss_max - rss0 > MAX_RSS_RISE_KIB:
            raise Failure("resident size rose by %.1f MiB behind the message" % ((rss_max - rss0) / 1024))
        if deskcam.poll() is not None:
            raise Failure("deskcam ended (%s) before its message was answered" % deskcam.returncode)

        answered = time.monotonic()
        answer_message(env, first, how)
        code = common.wait_exit(deskcam, 20)
        deskcam = None
        took = time.monotonic() - answered
        log("deskcam ended with %d, %.2f s after the answer" % (code, took))
        if code <= 0:
            raise Failure("deskcam ended with %d after its fatal message, not a failure status" % code)
        if took > MAX_END_S:
            raise Failure("deskcam took %.1f s to end after the answer" % took)
    finally:
        common.kill(deskcam)
        common.stop(camsim)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("moment", choices=["live", "still", "save"])
    parser.add_argument("--full-speed", action="store_true")
    parser.add_argument("--deskcam", required=True)
    parser.add_argument("--camsim", required=True)
    parser.add_argument("--keep", help="copy the work folder here (screenshots)")
    args = parser.parse_args()

    # Each fault is answered once by each way over the two links.
    cases = [("unplug", "mouse"), ("kill", "enter")] if args.full_speed else [("unplug", "enter"),
                                                                              ("kill", "mouse")]

    def body(work):
        for fault, how in cases:
            run(args, os.path.join(work, fault), args.moment, fault, args.full_speed, how)
    return common.run_case(("xdotool", "import"), "deskcam-fatal-e2e-", body, keep=args.keep)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""deskcam's keys in a real X server: messages and dialogs take their keys.

loop-failure:  a stalled live read gives "Error (ABK00005)"; Enter or Escape
               answers it and the program ends with a failure status.
still-failure: the still thread's own read stalls: its "Error (ABK00005)"
               answered by Enter or Escape ends the program, and no key
               restarts live view behind it.
save-failure:  a save into a folder that cannot be written: "Error
               (AIG00004)" answered by Enter, then by Escape; the still stays,
               Cap returns to live.
browser:       the Option dialog's folder browser takes a typed name with a
               space, Enter and Escape.
own-keys:      Enter, Escape and Space never reach the main window or a
               focused Control Panel button.

Run inside xvfb-run with a 1280 x 1024 screen. Needs xdotool and ImageMagick's
import. Uses only the standard library.
"""

import argparse
import os
import subprocess
import sys
import time

import viewer_e2e as common
from fatal_e2e import (BORDER, CAP, MESSAGE, SAVE, centre, log_lines, wait_for)

Failure = common.Failure
log = common.log

NEGA = (10, 229, 42, 44)
EXIT = (494, 461, 60, 44)
OPTION = (510, 3, 45, 15)
NEGATIVE_ON, NEGATIVE_OFF = "0x050005", "0x05000A"
# The Option dialog in dialog units, and its "변경" and OK buttons.
OPTION_DLU = (231, 183)
CHANGE_DLU = (170, 57, 46, 11)
OK_DLU = (118, 165, 50, 14)
BROWSER_TITLE = "^빠른 저장\\(Q-Save\\) 폴더를 고르세요"


class Viewer:
    """camsim and deskcam in a private runtime folder and home."""

    def __init__(self, args, work, camsim_options=()):
        self.args = args
        self.work = work
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, 0o700, exist_ok=True)
        self.env = common.viewer_env(runtime)
        self.env["HOME"] = work
        self.config = os.path.join(work, "config")
        os.makedirs(self.config, exist_ok=True)
        self.env["XDG_CONFIG_HOME"] = self.config
        self.folder = os.path.join(runtime, "lumocam")
        self.log_path = os.path.join(work, "camsim.log")
        self.camsim = subprocess.Popen([args.camsim, "--dir", self.folder, "--log", self.log_path,
                                        *camsim_options], env=self.env)
        self.deskcam = None
        wait_for(lambda: os.path.exists(os.path.join(self.folder, "LumoPel-0")) or self.camsim.poll() is not None,
                 10, "camsim up")
        self.deskcam = subprocess.Popen([args.deskcam], env=self.env)
        self.main = common.find_window(self.env, "^Corvi View Panel - USB2.0 High Speed Mode$", 30, self.deskcam)
        self.mx, self.my, _, _ = common.window_geometry(self.env, self.main)
        panel = common.find_window(self.env, "^Control Panel$", 10, self.deskcam)
        self.px, self.py, _, _ = common.window_geometry(self.env, panel)
        self.wait_reads(5, 20)

    def lines(self):
        return log_lines(self.log_path)

    def reads(self):
        return sum(1 for l in self.lines() if l.startswith("bulk"))

    def wait_reads(self, more, timeout):
        start = self.reads()
        wait_for(lambda: self.reads() >= start + more, timeout, "no live frames")

    def click_panel(self, place):
        common.xdotool(self.env, "mousemove", *centre(self.px, self.py, place), "click", "1")

    def click_main(self, place):
        common.xdotool(self.env, "mousemove", *centre(self.mx, self.my, place), "click", "1")

    def ctl(self, fault):
        subprocess.run([self.args.camsim, "ctl", "--dir", self.folder, "LumoPel-0", fault], env=self.env,
                       check=True, timeout=20)

    def key_to(self, window, key):
        """A key with window focused and the pointer on it (no window manager)."""
        x, y, w, h = common.window_geometry(self.env, window)
        common.xdotool(self.env, "windowfocus", window, check=False)
        common.xdotool(self.env, "mousemove", str(x + w // 2), str(y + min(h // 2, 12)))
        time.sleep(0.2)
        common.xdotool(self.env, "key", key)

    def shot(self, name):
        subprocess.run(["import", "-window", "root", os.path.join(self.work, name + ".png")], env=self.env,
                       timeout=20)

    def still(self):
        mark = len(self.lines())
        self.click_panel(CAP)

        def read():
            lines = self.lines()[mark:]
            return "0x310001" in lines and any(l.startswith("bulk") for l in lines[lines.index("0x310001"):])
        wait_for(read, 15, "the still thread did not start its read")

    def close(self):
        common.kill(self.deskcam)
        common.stop(self.camsim)


def message(viewer, timeout, caption):
    box = wait_for(lambda: common.windows(viewer.env, MESSAGE), timeout, "no message")[0]
    title = common.xdotool(viewer.env, "getwindowname", box).stdout.strip()
    if title != caption:
        raise Failure("message %r, expected %r" % (title, caption))
    return box


def fatal_answered(viewer, box, key):
    """Answers a fatal message by key; the program ends with a failure status."""
    viewer.shot("message")
    viewer.key_to(box, key)
    code = common.wait_exit(viewer.deskcam, 15)
    viewer.deskcam = None
    log("%s answered the message; deskcam ended with %d" % (key, code))
    if code <= 0:
        raise Failure("deskcam ended with %d after its fatal message" % code)


def loop_failure(args, work, key):
    viewer = Viewer(args, work)
    try:
        mark = len(viewer.lines())
        viewer.ctl("stall")
        box = message(viewer, 15, "Error (ABK00005)")
        fatal_answered(viewer, box, key)
        if "0x310001" in viewer.lines()[mark:]:
            raise Failure("live view was restarted behind the message")
    finally:
        viewer.close()


def still_failure(args, work, key):
    # One frame a second: the still thread's read waits for the sensor, and
    # the stall catches it there.
    viewer = Viewer(args, work, ("--fps", "1"))
    try:
        viewer.still()
        viewer.ctl("stall")
        mark = len(viewer.lines())
        box = message(viewer, 15, "Error (ABK00005)")
        fatal_answered(viewer, box, key)
        later = viewer.lines()[mark:]
        log("camsim after the stall: %s" % later[-5:])
        if "0x310001" in later:
            raise Failure("a key restarted live view behind the still thread's message")
    finally:
        viewer.close()


def save_failure(args, work):
    viewer = Viewer(args, work)
    try:
        viewer.still()
        for n, key in enumerate(("Return", "Escape")):
            viewer.click_panel(SAVE)
            dialog = common.find_window(viewer.env, "Save", 15, viewer.deskcam)
            dx, dy, dw, dh = common.window_geometry(viewer.env, dialog)
            common.xdotool(viewer.env, "windowfocus", dialog, check=False)
            common.xdotool(viewer.env, "mousemove", str(dx + dw // 2), str(dy + 10))
            time.sleep(0.3)
            # A folder nobody may write into, root included.
            common.xdotool(viewer.env, "type", "--delay", "20", "/sys/still%d.jpg" % n)
            common.xdotool(viewer.env, "key", "Return")
            box = message(viewer, 15, "Error (AIG00004)")
            mark = len(viewer.lines())
            viewer.key_to(box, key)
            wait_for(lambda: not common.windows(viewer.env, MESSAGE), 10, "%s did not answer the message" % key)
            time.sleep(0.5)
            if viewer.deskcam.poll() is not None:
                raise Failure("deskcam ended after a failed save")
            if any(l.startswith("bulk") or l == "0x310001" for l in viewer.lines()[mark:]):
                raise Failure("%s on the message restarted live view" % key)
            log("%s answered Error (AIG00004); the still stays" % key)
        viewer.click_panel(CAP)
        viewer.wait_reads(10, 15)
        viewer.click_main(EXIT)
        code = common.wait_exit(viewer.deskcam, 15)
        viewer.deskcam = None
        if code != 0:
            raise Failure("deskcam exited with %d" % code)
    finally:
        viewer.close()


def browser(args, work):
    spaced = os.path.join(work, "my pictures")
    os.makedirs(spaced)
    viewer = Viewer(args, work)
    try:
        viewer.click_main(OPTION)
        option = common.find_window(viewer.env, "^Option Dialog$", 10, viewer.deskcam)
        ox, oy, ow, oh = common.window_geometry(viewer.env, option)
        # Dialog units from the window's own size.
        ux, uy = ow / OPTION_DLU[0], oh / OPTION_DLU[1]

        def click(dlu):
            x, y, w, h = dlu
            common.xdotool(viewer.env, "mousemove", str(int(ox + (x + w / 2) * ux)),
                           str(int(oy + (y + h / 2) * uy)), "click", "1")

        # Escape closes the browser and leaves the Option dialog.
        click(CHANGE_DLU)
        folder = common.find_window(viewer.env, BROWSER_TITLE, 10, viewer.deskcam)
        viewer.key_to(folder, "Escape")
        wait_for(lambda: not common.windows(viewer.env, BROWSER_TITLE), 10, "Escape did not close the folder browser")
        if not common.windows(viewer.env, "^Option Dialog$"):
            raise Failure("Escape in the browser closed the Option dialog")

        # A typed name with a space, and Enter.
        click(CHANGE_DLU)
        folder = common.find_window(viewer.env, BROWSER_TITLE, 10, viewer.deskcam)
        fx, fy, fw, fh = common.window_geometry(viewer.env, folder)
        common.xdotool(viewer.env, "windowfocus", folder, check=False)
        common.xdotool(viewer.env, "mousemove", str(fx + fw // 2), str(fy + 10))
        time.sleep(0.3)
        common.xdotool(viewer.env, "key", "ctrl+a")
        common.xdotool(viewer.env, "type", "--delay", "20", spaced)
        viewer.shot("browser")
        common.xdotool(viewer.env, "key", "Return")
        wait_for(lambda: not common.windows(viewer.env, BROWSER_TITLE), 10, "Enter did not choose the folder")
        viewer.shot("option")
        click(OK_DLU)
        wait_for(lambda: not common.windows(viewer.env, "^Option Dialog$"), 10, "OK did not close the Option dialog")
        conf = os.path.join(viewer.config, "Nelt_Pardo.conf")
        with open(conf, encoding="utf-8") as f:
            text = f.read()
        log("settings: %s" % [l for l in text.splitlines() if l.startswith("QuickCap")])
        if "QuickCap=%s\n" % spaced not in text:
            raise Failure("the folder with a space was not kept: %r" % text)
        viewer.click_main(EXIT)
        if common.wait_exit(viewer.deskcam, 15) != 0:
            raise Failure("deskcam did not exit cleanly")
        viewer.deskcam = None
    finally:
        viewer.close()


def own_keys(args, work):
    viewer = Viewer(args, work)
    try:
        # The main window: Enter, Escape and Space change nothing (Half
        # view stays, no restart).
        mark = len(viewer.lines())
        for key in ("Return", "Escape", "space"):
            viewer.key_to(viewer.main, key)
        time.sleep(0.5)
        if "0x310001" in viewer.lines()[mark:]:
            raise Failure("a key restarted live view")
        # A Control Panel button that has the focus: a click sends the
        # negative's word; Space and Enter must not press it again.
        viewer.click_panel(NEGA)
        wait_for(lambda: {NEGATIVE_ON, NEGATIVE_OFF} & set(viewer.lines()[mark:]), 10, "Nega sent nothing")
        sent = viewer.lines().count(NEGATIVE_ON) + viewer.lines().count(NEGATIVE_OFF)
        for key in ("space", "Return", "Escape", "space"):
            common.xdotool(viewer.env, "key", key)
            time.sleep(0.2)
        viewer.wait_reads(10, 10)
        now = viewer.lines().count(NEGATIVE_ON) + viewer.lines().count(NEGATIVE_OFF)
        if now != sent:
            raise Failure("keys pressed the focused Nega button (%d words, was %d)" % (now, sent))
        viewer.click_main(EXIT)
        if common.wait_exit(viewer.deskcam, 15) != 0:
            raise Failure("deskcam did not exit cleanly")
        viewer.deskcam = None
    finally:
        viewer.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("case", choices=["loop-failure", "still-failure", "save-failure", "browser", "own-keys"])
    parser.add_argument("--deskcam", required=True)
    parser.add_argument("--camsim", required=True)
    parser.add_argument("--keep", help="copy the work folder here (screenshots)")
    args = parser.parse_args()

    def body(work):
        if args.case == "loop-failure":
            for key in ("Return", "Escape"):
                loop_failure(args, os.path.join(work, key), key)
        elif args.case == "still-failure":
            for key in ("Return", "Escape"):
                still_failure(args, os.path.join(work, key), key)
        elif args.case == "save-failure":
            save_failure(args, work)
        elif args.case == "browser":
            browser(args, work)
        else:
            own_keys(args, work)
    return common.run_case(("xdotool", "import"), "deskcam-keys-e2e-", body, keep=args.keep)


if __name__ == "__main__":
    sys.exit(main())

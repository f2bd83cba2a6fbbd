#!/usr/bin/env python3
"""deskcam's picture as a PipeWire camera, end to end with a real server and real clients.

Run inside xvfb-run (1280 x 1024) and dbus-run-session. Each case starts its
own pipewire and wireplumber in a private XDG_RUNTIME_DIR, camsim with a known
picture and deskcam; GStreamer's pipewiresrc and ffmpeg through pw-v4l2 take
frames from the node, which are compared with the scene by PSNR.

Cases: live (Half in both formats, an effect, a still, the switch to Full and
pw-v4l2), full-speed (the same picture over USB 1.1), restart (the server killed and started again during live view),
no-server (no PipeWire at all: the viewer runs as before and starts as fast).
"""

import argparse
import json
import math
import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "viewer"))
from viewer_e2e import Failure, find_window, kill, log, read_ppm, run_case, stop, viewer_env, write_png, xdotool  # noqa: E402
from views_e2e import psnr as screen_psnr, scaled, scene, screenshot, wait_for as views_wait_for  # noqa: E402

NODE = "deskcam"
MIN_PSNR_DB = 28.0
HALF_WINDOW = (216, 197)
PANEL = (818, 197)
BORDER = 1
FULL_BUTTON = (175, 461, 60, 44)
PANEL_CAP = (7, 468, 60, 38)
PANEL_DIP = (197, 468, 40, 38)
DIALOG = ((1280 - 847) // 2, (1024 - 630) // 2 + 524)
DIP_NEGATIVE = (106, 28, 90, 15)
DIP_NORMAL = (10, 28, 90, 15)


def wait_for(what, check, timeout=20):
    return views_wait_for(what, check, timeout)


def frame_psnr(data, width, height, expected, step=3):
    """PSNR of a BGRx frame against expected(x, y) -> (r, g, b), away from the
    scene's block edges, where scaling and 4:2:2 blur."""
    total = 0
    count = 0
    for y in range(1, height - 1, step):
        for x in range(1, width - 1, step):
            ex, ey = x * 1024 // width, y * 768 // height
            if ex % 64 in (0, 1, 62, 63) or ey % 64 in (0, 1, 62, 63) or ex in (255, 256) or ey in (191, 192):
                continue
            i = (y * width + x) * 4
            er, eg, eb = expected(x, y)
            total += (data[i + 2] - er) ** 2 + (data[i + 1] - eg) ** 2 + (data[i] - eb) ** 2
            count += 3
    mse = total / max(count, 1)
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def negated(expected):
    return lambda x, y: tuple(255 - v for v in expected(x, y))


class Session:
    """pipewire, wireplumber, camsim and deskcam in one private runtime folder."""

    def __init__(self, args, work, share=True):
        self.args = args
        self.work = work
        self.runtime = os.path.join(work, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.env = viewer_env(self.runtime)
        self.env["HOME"] = work
        self.env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        for name in ("PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"):
            self.env.pop(name, None)
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        if not share:
            with open(os.path.join(self.env["XDG_CONFIG_HOME"], "Nelt_Pardo.conf"), "w") as f:
                f.write("[General]\nShareCamera=0\n")
        self.source = os.path.join(work, "scene.png")
        write_png(self.source, 1024, 768, scene)
        self.camsim_log = os.path.join(work, "camsim.log")
        self.pipewire = None
        self.wireplumber = None
        self.camsim = None
        self.deskcam = None
        self.stderr_path = os.path.join(work, "deskcam.err")
        self.frames = 0

    def start_server(self):
        logs = open(os.path.join(self.work, "pipewire.log"), "a")
        self.pipewire = subprocess.Popen(["pipewire"], env=self.env, stdout=logs, stderr=logs)
        wait_for("the pipewire socket", lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), 10)
        self.wireplumber = subprocess.Popen(["wireplumber"], env=self.env, stdout=logs, stderr=logs)
        wait_for("wireplumber", lambda: any(o.get("type") == "PipeWire:Interface:Client" and
                                            o["info"]["props"].get("application.name") == "WirePlumber"
                                            for o in self.dump()), 15)

    def stop_server(self, sig=signal.SIGTERM):
        for p in (self.wireplumber, self.pipewire):
            if p is not None and p.poll() is None:
                p.send_signal(sig)
                p.wait(timeout=10)
        self.wireplumber = self.pipewire = None

    def start_viewer(self, full_speed=False):
        command = [self.args.camsim, "--source", self.source, "--fps", "30", "--log", self.camsim_log]
        if full_speed:
            command.append("--full-speed")
        self.camsim = subprocess.Popen(command, env=self.env)
        socket = os.path.join(self.runtime, "lumocam", "LumoPel-0")
        wait_for("camsim", lambda: os.path.exists(socket) or self.camsim.poll() is not None, 10)
        started = time.monotonic()
        self.deskcam = subprocess.Popen([self.args.deskcam], env=self.env, stderr=open(self.stderr_path, "w"))
        mode = "USB1.1 Full Speed Mode" if full_speed else "USB2.0 High Speed Mode"
        self.window = find_window(self.env, "^Corvi View Panel - %s$" % mode, 30, self.deskcam)
        return time.monotonic() - started

    def close(self):
        kill(self.deskcam)
        stop(self.camsim)
        self.stop_server()

    def dump(self):
        out = subprocess.run(["pw-dump"], env=self.env, capture_output=True, text=True, timeout=20)
        try:
            return json.loads(out.stdout) if out.returncode == 0 else []
        except ValueError:
            return []

    def node(self):
        for o in self.dump():
            props = (o.get("info") or {}).get("props") or {}
            if props.get("node.name") == NODE and props.get("media.class") == "Video/Source":
                return props
        return None

    def click(self, origin, rect):
        x, y, w, h = rect
        xdotool(self.env, "mousemove", str(origin[0] + BORDER + x + w // 2),
                str(origin[1] + BORDER + y + h // 2), "click", "1")

    def take(self, count, width, height, fmt="BGRx"):
        """count frames from the node through pipewiresrc, as BGRx bytes."""
        self.frames += 1
        folder = os.path.join(self.work, "take%d" % self.frames)
        os.mkdir(folder)
        caps = "video/x-raw,format=%s,width=%d,height=%d" % (fmt, width, height)
        chain = ["pipewiresrc", "target-object=" + NODE, "num-buffers=%d" % count, "!", caps]
        if fmt != "BGRx":
            chain += ["!", "videoconvert", "!", "video/x-raw,format=BGRx"]
        chain += ["!", "multifilesink", "location=" + os.path.join(folder, "f%03d.raw")]
        result = subprocess.run(["gst-launch-1.0", "-q", *chain], env=self.env, capture_output=True,
                                text=True, timeout=60)
        names = sorted(os.listdir(folder))
        if result.returncode != 0 or len(names) != count:
            raise Failure("pipewiresrc (%s %d x %d) gave %d of %d frames: %s" %
                          (fmt, width, height, len(names), count, result.stderr.strip()[-300:]))
        frames = [open(os.path.join(folder, n), "rb").read() for n in names]
        for f in frames:
            if len(f) != width * height * 4:
                raise Failure("a %s frame of %d bytes, expected %d x %d" % (fmt, len(f), width, height))
        return frames

    def expect(self, what, frame, width, height, expected):
        value = frame_psnr(frame, width, height, expected)
        log("%s: PSNR %.1f dB" % (what, value))
        if value < MIN_PSNR_DB:
            raise Failure("%s: the frame does not show the scene (%.1f dB)" % (what, value))

    def bulk_reads(self):
        with open(self.camsim_log) as f:
            return sum(1 for line in f if line.startswith("bulk"))

    def stderr_lines(self):
        with open(self.stderr_path) as f:
            return [line for line in f.read().splitlines() if "PipeWire" in line]


def check_node(s):
    props = wait_for("the deskcam node", s.node)
    if props.get("media.role") != "Camera" or props.get("node.description") != "LumoPel document camera (LumoPel-0)":
        raise Failure("node properties %s" % {k: props.get(k) for k in ("media.role", "node.description")})
    log("node: %s, %s" % (props["media.class"], props["node.description"]))


def pts_increase(s):
    out = subprocess.run(["gst-launch-1.0", "-v", "pipewiresrc", "target-object=" + NODE, "num-buffers=10", "!",
                          "video/x-raw,format=BGRx", "!", "fakesink", "silent=false"], env=s.env, capture_output=True, text=True, timeout=60).stdout
    stamps = []
    for line in out.splitlines():
        if "chain" in line and "pts: " in line:
            h, m, sec = line.split("pts: ")[1].split(",")[0].split(":")
            stamps.append(int(h) * 3600 + int(m) * 60 + float(sec))
    if len(stamps) < 10 or any(b <= a for a, b in zip(stamps, stamps[1:])):
        raise Failure("buffer time stamps do not increase: %s" % stamps)
    log("time stamps increase over %d buffers (%.3f s)" % (len(stamps), stamps[-1] - stamps[0]))


def run_live(args, work):
    s = Session(args, work)
    try:
        s.start_server()
        s.start_viewer()
        check_node(s)
        half = scaled(512, 384)
        s.expect("Half, BGRx", s.take(3, 512, 384)[-1], 512, 384, half)
        s.expect("Half, UYVY", s.take(3, 512, 384, "UYVY")[-1], 512, 384, half)
        pts_increase(s)

        # Negative in the image processing dialog: the consumer sees it negated.
        s.click(PANEL, PANEL_DIP)
        time.sleep(0.5)
        s.click(DIALOG, DIP_NEGATIVE)
        wait_for("the negative on screen", lambda: screen_psnr(screenshot(s.env), HALF_WINDOW[0] + BORDER + 44,
                                                             HALF_WINDOW[1] + BORDER + 46, 512, 384,
                                                             negated(half)) >= MIN_PSNR_DB, 10)
        s.expect("Half, negative, BGRx", s.take(3, 512, 384)[-1], 512, 384, negated(half))
        s.expect("Half, negative, UYVY", s.take(3, 512, 384, "UYVY")[-1], 512, 384, negated(half))
        s.click(DIALOG, DIP_NORMAL)

        # A still: the loop stops reading, the stream goes on with the still.
        s.click(PANEL, PANEL_CAP)
        def reads_stopped():
            before = s.bulk_reads()
            time.sleep(0.5)
            return s.bulk_reads() == before
        wait_for("the still (no more bulk reads)", reads_stopped, 10)
        started = time.monotonic()
        frames = s.take(20, 512, 384)
        log("still: 20 frames in %.2f s" % (time.monotonic() - started))
        s.expect("still, BGRx", frames[-1], 512, 384, half)
        s.click(PANEL, PANEL_CAP)

        # pw-v4l2: a V4L2 program reads the node as /dev/video0.
        shot = os.path.join(work, "v4l2.png")
        result = subprocess.run(["pw-v4l2", "ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-f", "v4l2",
                                 "-i", "/dev/video0", "-frames:v", "1", "-update", "1", shot], env=s.env,
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0 or not os.path.exists(shot):
            raise Failure("pw-v4l2 ffmpeg failed: %s" % result.stderr.strip()[-300:])
        width, height, rgb = read_ppm(subprocess.run(["convert", shot, "-depth", "8", "ppm:-"], capture_output=True,
                                                     check=True, timeout=20).stdout)
        bgrx = bytearray(width * height * 4)
        bgrx[0::4], bgrx[1::4], bgrx[2::4] = rgb[2::3], rgb[1::3], rgb[0::3]
        if (width, height) != (512, 384):
            raise Failure("pw-v4l2 gave %d x %d" % (width, height))
        s.expect("pw-v4l2 ffmpeg", bytes(bgrx), 512, 384, half)

        # A running consumer across the switch to Full sees the new size.
        folder = os.path.join(work, "switch")
        os.mkdir(folder)
        consumer = subprocess.Popen(["gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + NODE, "!",
                                     "video/x-raw,format=BGRx", "!", "multifilesink", "max-files=6",
                                     "location=" + os.path.join(folder, "f%05d.raw")], env=s.env)
        try:
            def sizes():
                names = sorted(os.listdir(folder))[:-1]  # the newest may be half written
                found = {}
                for n in names:
                    try:  # the sink removes the oldest as it writes more
                        found[n] = os.path.getsize(os.path.join(folder, n))
                    except FileNotFoundError:
                        pass
                return found
            wait_for("Half frames at the running consumer", lambda: 512 * 384 * 4 in sizes().values())
            s.click(HALF_WINDOW, FULL_BUTTON)
            def newest_full():
                for n in reversed([n for n, b in sizes().items() if b == 1024 * 768 * 4]):
                    try:
                        with open(os.path.join(folder, n), "rb") as f:
                            return f.read()
                    except FileNotFoundError:
                        continue
                return None
            full = wait_for("Full frames at the same consumer", newest_full, 20)
            s.expect("Full, the running consumer", full, 1024, 768, scaled(1024, 768))
            if consumer.poll() is not None:
                raise Failure("the consumer ended at the switch (%d)" % consumer.returncode)
        finally:
            stop(consumer)
        if s.deskcam.poll() is not None:
            raise Failure("deskcam ended (%d)" % s.deskcam.returncode)
    finally:
        s.close()


def run_restart(args, work):
    s = Session(args, work)
    try:
        s.start_server()
        s.start_viewer()
        check_node(s)
        half = scaled(512, 384)
        s.expect("before", s.take(2, 512, 384)[-1], 512, 384, half)
        s.stop_server(signal.SIGKILL)
        wait_for("the line on standard error", lambda: any("went away" in l for l in s.stderr_lines()), 10)
        reads = s.bulk_reads()
        wait_for("live view going on", lambda: s.bulk_reads() > reads + 30, 10)
        if s.deskcam.poll() is not None:
            raise Failure("deskcam ended when PipeWire went away (%d)" % s.deskcam.returncode)
        s.start_server()
        check_node(s)
        s.expect("after the restart", s.take(2, 512, 384)[-1], 512, 384, half)
        lines = s.stderr_lines()
        if len(lines) != 1:
            raise Failure("standard error about PipeWire: %s" % lines)
        log("standard error: %s" % lines[0])
    finally:
        s.close()


def run_full_speed(args, work):
    """Over USB 1.1 the chunk renderer offers each whole picture."""
    s = Session(args, work)
    try:
        s.start_server()
        s.start_viewer(full_speed=True)
        check_node(s)
        s.expect("Half over USB 1.1, BGRx", s.take(3, 512, 384)[-1], 512, 384, scaled(512, 384))
        s.expect("Half over USB 1.1, UYVY", s.take(3, 512, 384, "UYVY")[-1], 512, 384, scaled(512, 384))
    finally:
        s.close()


def run_no_server(args, work):
    """No PipeWire: the picture as before, one line, and no slower a start."""
    times = {True: [], False: []}
    for round_ in range(3):
        for share in (True, False):
            folder = os.path.join(work, "%d-%d" % (round_, share))
            os.mkdir(folder)
            s = Session(args, folder, share)
            try:
                times[share].append(s.start_viewer())
                x, y = HALF_WINDOW
                wait_for("the picture", lambda: screen_psnr(screenshot(s.env), x + BORDER + 44, y + BORDER + 46, 512,
                                                            384, scaled(512, 384)) >= MIN_PSNR_DB, 15)
                lines = s.stderr_lines()
                if share and len(lines) != 1:
                    raise Failure("standard error about PipeWire with no server: %s" % lines)
                if not share and lines:
                    raise Failure("ShareCamera=0 still spoke of PipeWire: %s" % lines)
                if s.deskcam.poll() is not None:
                    raise Failure("deskcam ended (%d)" % s.deskcam.returncode)
            finally:
                s.close()
    on, off = statistics.median(times[True]), statistics.median(times[False])
    log("start to window: %.2f s sharing (no server), %.2f s with ShareCamera=0" % (on, off))
    if on > off + 0.5:
        raise Failure("start-up with no server took %.2f s against %.2f s" % (on, off))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["live", "full-speed", "restart", "no-server"])
    parser.add_argument("--deskcam", required=True)
    parser.add_argument("--camsim", required=True)
    args = parser.parse_args()
    tools = ["xdotool", "import", "convert"]
    if args.case != "no-server":
        tools += ["pipewire", "wireplumber", "pw-dump", "gst-launch-1.0", "pw-v4l2", "ffmpeg"]
    body = {"live": run_live, "full-speed": run_full_speed, "restart": run_restart,
            "no-server": run_no_server}[args.case]
    if args.case != "no-server" and not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("SKIP: no session bus (run under dbus-run-session)")
        return 77
    return run_case(tools, "share-e2e-", lambda work: body(args, work))


if __name__ == "__main__":
    sys.exit(main())

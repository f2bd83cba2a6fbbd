#!/usr/bin/env python3
"""Soak runs of deskcam and cliprec against camsim, each in an X server of its own.

viewer:   deskcam live for DURATION seconds, cycling the views, the image
          processing dialog's effects, stills and saves through its buttons.
recorder: cliprec recording for DURATION seconds.

Every INTERVAL seconds the program's resident size and thread count are
sampled from /proc. After the warm-up (default one minute) the resident size
must grow by less than --max-rss-growth per cent, the thread count must not
rise (its floor over the last third stays within its top over the first), and the
recording must hold one frame per 1/rate of the time recorded.

Usage: soak.py viewer|recorder|both --duration S --camsim PATH --deskcam PATH --cliprec PATH
Needs Xvfb, xdotool and (recorder) ffprobe; uses only the standard library.
"""

import argparse
import dataclasses
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCREEN = (1280, 1024)
BORDER = 1  # the 1-pixel frame around the client area of the main window and the panel

MAIN_TITLE = r"^Corvi View Panel - USB(2\.0 High|1\.1 Full) Speed Mode$"
RECORDER_TITLE = r"^Marten AVI Capture$"
# Message boxes carry their code as caption ("Error (AIG00003)").
MESSAGE_TITLE = re.compile(r"^(Error|ERROR|Warning|WARNING) \(|^[A-Z]{3}\d{5}")

SKIP = 77

# The resident size over a long run (at least this many samples after the
# warm-up): no sample above this many times the run's median.
LONG_RUN_SAMPLES = 30
MAX_PEAK_OVER_MEDIAN = 1.25


class Failure(Exception):
    pass


def log(message):
    print(message, flush=True)


# ---------------------------------------------------------------------------
# Button places, read from the layout headers so that the soak follows them.

ENTRY = re.compile(
    r"\{\s*([\w:]+(?:\s*\+\s*\d+)?)\s*,\s*(?:[\w:]+\s*,\s*)?\"((?:[^\"\\]|\\.)*)\"\s*,"
    r"\s*\{\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*\}\s*\}")


def read_places(header, table):
    """{id expression: (x, y, w, h)} of the entries of TABLE in HEADER."""
    path = os.path.join(SOURCE_ROOT, header)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.find(table)
    if start < 0:
        raise Failure("%s has no table %s" % (header, table))
    end = text.find("} };", start)
    places = {}
    for m in ENTRY.finditer(text, start, end):
        places[re.sub(r"\s+", "", m.group(1))] = tuple(int(m.group(i)) for i in range(3, 7))
    if not places:
        raise Failure("no entries read from %s in %s" % (table, header))
    return places


class Places:
    def __init__(self):
        self.main = read_places("viewer/shell/shell_layout.h", "kMainButtons")
        self.panel = read_places("viewer/panels/panel_layout.h", "kPanelButtons")
        dip = "viewer/panels/image_dialog_layout.h"
        self.dip = read_places(dip, "kDipControls") if os.path.exists(os.path.join(SOURCE_ROOT, dip)) else {}


# ---------------------------------------------------------------------------
# X, processes and /proc.

def start_xvfb():
    """An Xvfb on a display it picks itself (-displayfd cannot race another server)."""
    read_end, write_end = os.pipe()
    server = spawn(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        server.kill()
        raise Failure("Xvfb did not start")
    return server, ":" + number.decode().strip()


CHILDREN = []  # every process started, for a kill when the soak itself is ended


def spawn(command, **kwargs):
    process = subprocess.Popen(command, **kwargs)
    CHILDREN.append(process)
    return process


def kill_children(signum, frame):
    for process in CHILDREN:
        if process.poll() is None:
            process.kill()
    os._exit(128 + signum)


def stop(process, timeout=10, sig=signal.SIGTERM):
    if process is None or process.poll() is not None:
        return
    process.send_signal(sig)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# Qt names the threads of its global pool so; the pool keeps them once made
# and never has more than the processor count.
POOLED_THREAD_NAME = "Thread (pooled)"


def pooled_threads(pid):
    """How many of the process's threads are Qt's global pool's."""
    n = 0
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return 0
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                n += f.read().strip() == POOLED_THREAD_NAME
        except OSError:
            pass  # ended between the listing and the read
    return n


def proc_sample(pid):
    """(resident KiB, threads, pooled threads) of a running process, or None
    once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmRSS"].split()[0]), int(fields["Threads"]), pooled_threads(pid)
    except (OSError, KeyError, ValueError):
        return None


class Sampler(threading.Thread):
    """Samples a process every INTERVAL seconds from its start."""

    def __init__(self, pid, interval):
        super().__init__(daemon=True)
        self.pid = pid
        self.interval = interval
        self.samples = []  # (seconds since start, KiB, threads, pooled threads)
        self.stopped = threading.Event()
        self.start_time = time.monotonic()

    def run(self):
        n = 0
        while not self.stopped.is_set():
            sample = proc_sample(self.pid)
            if sample is None:
                return
            self.samples.append((time.monotonic() - self.start_time, *sample))
            n += 1
            self.stopped.wait(max(0.0, self.start_time + n * self.interval - time.monotonic()))

    def finish(self):
        sample = proc_sample(self.pid)
        self.stopped.set()
        self.join()
        if sample is not None:
            self.samples.append((time.monotonic() - self.start_time, *sample))


class X:
    def __init__(self, env):
        self.env = env

    def run(self, *args, check=True, timeout=20):
        result = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise Failure("xdotool %s: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def windows(self, name=""):
        # A window that goes during the search's walk fails it with
        # BadWindow; the walk is made again.
        for _ in range(50):
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=self.env,
                                    capture_output=True, text=True, timeout=20)
            if "BadWindow" not in result.stderr:
                return result.stdout.split()
            time.sleep(0.02)
        raise Failure("xdotool search kept failing: %s" % result.stderr.strip())

    def find(self, name, timeout, process=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ids = self.windows(name)
            if ids:
                return ids[0]
            if process is not None and process.poll() is not None:
                raise Failure("the program ended (%s) before a window %r appeared" % (process.returncode, name))
            time.sleep(0.1)
        raise Failure("no window %r within %d s" % (name, timeout))

    def geometry(self, window):
        values = {}
        for line in self.run("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def title(self, window):
        return self.run("getwindowname", window, check=False).strip()

    def click(self, x, y):
        # No --sync: it waits for a motion event, which never comes when the
        # pointer is already there.
        self.run("mousemove", str(x), str(y))
        time.sleep(0.05)
        self.run("click", "1")

    def focus(self, window):
        self.run("windowfocus", "--sync", window, check=False)

    def key(self, *keys):
        self.run("key", "--clearmodifiers", *keys)

    def type(self, text):
        self.run("type", "--delay", "20", text)


# ---------------------------------------------------------------------------
# The viewer's cycle.

@dataclasses.dataclass
class Step:
    """One action of the cycle: click a control of a window, or press a key.

    window is "main", "panel" or "dip" (the image processing dialog); target is
    the control's id as its layout table names it, or a key name with key=True.
    settle is how long the viewer runs after the step.
    """
    name: str
    window: str
    target: str
    settle: float = 2.0
    key: bool = False
    still: bool = False  # part of the still round trip, which a probe checks first


# Extend the cycle here as controls land: a step whose control has no effect
# yet only costs its settle time.
CYCLE = [
    Step("Quarter view", "main", "kIdQuar", 4),
    Step("Half view", "main", "kIdHalf", 4),
    Step("image processing dialog", "panel", "control::kPanelDip", 1),
    Step("effect B/W", "dip", "control::kDipGrey"),
    Step("effect negative", "dip", "control::kDipNegative"),
    Step("effect binarization", "dip", "control::kDipBinarize"),
    Step("effect edge detection", "dip", "control::kDipEdge"),
    Step("effect emboss", "dip", "control::kDipEmboss"),
    Step("effect rotation", "dip", "control::kDipRotate"),
    Step("effect sharpness", "dip", "control::kDipSharpen"),
    Step("effect normal", "dip", "control::kDipNormal"),
    Step("close image processing", "dip", "control::kDipClose", 1),
    Step("still (Cap)", "panel", "control::kCap", 2, still=True),
    Step("save the still", "panel", "control::kSave", 2, still=True),
    Step("live again (Cap)", "panel", "control::kCap", 2, still=True),
    Step("negative (camera)", "panel", "control::kNega", 2),
    Step("negative off", "panel", "control::kNega", 2),
    Step("Quick Save", "main", "kIdQuick", 3),
]


class Viewer:
    def __init__(self, x, process, places, work):
        self.x = x
        self.process = process
        self.places = places
        self.work = work
        self.saves = 0
        self.messages = []
        self.answered = set()  # message windows already counted
        self.missing = set()

    def main_window(self):
        return self.x.find(MAIN_TITLE, 10, self.process)

    def origin(self, window):
        """Screen place of the client area of a window of the viewer."""
        main = self.main_window()
        mx, my, mw, mh = self.x.geometry(main)
        if window == "main":
            return mx + BORDER, my + BORDER
        if window == "panel":
            # Beside the main window (panels::ControlPanelRect).
            return mx + mw + BORDER, my + BORDER
        if window == "dip":
            # Below the main window (pipeline::ImageDialogRect).
            return mx, my + mh
        raise Failure("unknown window " + window)

    def picture(self):
        """The bytes of the picture area (Half view's 512 x 384 at (44, 46))."""
        ox, oy = self.origin("main")
        out = subprocess.run(["import", "-window", "root", "-crop", "512x384+%d+%d" % (ox + 44, oy + 46),
                              "-depth", "8", "rgb:-"], env=self.x.env, capture_output=True, timeout=30)
        return out.stdout

    def is_live(self):
        """Whether the picture moves (camsim's scene has a moving hand)."""
        first = self.picture()
        for _ in range(6):
            time.sleep(0.5)
            if self.picture() != first:
                return True
        return False

    def table(self, window):
        return {"main": self.places.main, "panel": self.places.panel, "dip": self.places.dip}[window]

    def run_step(self, step):
        if step.key:
            self.x.focus(self.main_window())
            self.x.key(step.target)
        else:
            place = self.table(step.window).get(step.target)
            if place is None:
                if step.target not in self.missing:
                    log("  (no control %s in the %s layout: step %r skipped)" % (step.target, step.window, step.name))
                    self.missing.add(step.target)
                return
            ox, oy = self.origin(step.window)
            x, y, w, h = place
            self.x.click(ox + x + w // 2, oy + y + h // 2)
        time.sleep(0.5)
        self.answer_windows()
        time.sleep(max(0.0, step.settle - 0.5))

    def known(self):
        ids = set(self.x.windows(MAIN_TITLE))
        ids.update(self.x.windows("^Control Panel$"))
        return ids

    def answer_windows(self):
        """Answers what a step opened: a save dialog gets a file name, a
        message is noted and closed."""
        for _ in range(5):
            opened = [w for w in self.x.windows(".") if w not in self.known()]
            titled = [(w, self.x.title(w)) for w in opened]
            titled = [(w, t) for w, t in titled if t]
            if not titled:
                return
            for window, title in titled:
                if MESSAGE_TITLE.search(title):
                    if window not in self.answered:
                        self.answered.add(window)
                        self.messages.append(title)
                        log("  message %r: closed" % title)
                    # No window manager: the box gets the pointer and the keyboard.
                    bx, by, bw, bh = self.x.geometry(window)
                    self.x.run("mousemove", str(bx + bw // 2), str(by + bh // 2), check=False)
                    self.x.focus(window)
                    self.x.key("Return")
                elif re.search(r"save|저장", title, re.I):
                    self.saves += 1
                    path = os.path.join(self.work, "still%04d.jpg" % self.saves)
                    self.x.focus(window)
                    self.x.key("ctrl+a")
                    self.x.type(path)
                    self.x.key("Return")
                    log("  save dialog %r: %s" % (title, os.path.basename(path)))
                else:
                    # A window the cycle does not know (the image processing
                    # dialog has no caption, so it is not seen here).
                    return
            time.sleep(0.8)


def start_viewer(args, env, work):
    return spawn([args.deskcam], env=env, stdout=subprocess.DEVNULL,
                 stderr=open(os.path.join(work, "deskcam.err"), "a"))


def close_viewer(viewer, places):
    """Exit, as a user would; the exit status (None when it had to be killed)."""
    try:
        ox, oy = viewer.origin("main")
        bx, by, bw, bh = places.main["kIdExit"]
        viewer.x.click(ox + bx + bw // 2, oy + by + bh // 2)
        return viewer.process.wait(timeout=20)
    except (Failure, subprocess.TimeoutExpired):
        stop(viewer.process, sig=signal.SIGKILL)
        return None


def run_viewer(args, work):
    places = Places()
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    home = os.path.join(work, "home")
    os.mkdir(home)
    server, display = start_xvfb()
    env = clean_env(runtime, home, display)
    camsim = deskcam = None
    try:
        camsim = start_camsim(args.camsim, runtime, env, [])
        x = X(env)
        deskcam = start_viewer(args, env, work)
        viewer = Viewer(x, deskcam, places, work)
        window = viewer.main_window()
        log("viewer: main window %s at %s on %s" % (window, x.geometry(window), display))
        if not viewer.is_live():
            raise Failure("the picture does not move after start-up")

        # The still round trip (Cap, Save, Cap) stays in the cycle only when
        # Cap brings the live picture back; otherwise the probe's viewer is
        # closed and the soak starts on a fresh one without it.
        cycle = [s for s in CYCLE if not any(word.lower() in s.name.lower() for word in args.skip)]
        still_steps = [s for s in cycle if s.still]
        for step in still_steps:
            viewer.run_step(step)
        if not still_steps:
            pass
        elif viewer.is_live():
            log("viewer: the still round trip returns to live view; it stays in the cycle")
        else:
            log("viewer: Cap does not return to live view yet; the still steps leave the cycle")
            cycle = [s for s in cycle if not s.still]
            close_viewer(viewer, places)
            deskcam = start_viewer(args, env, work)
            viewer = Viewer(x, deskcam, places, work)
            viewer.main_window()
            time.sleep(1)

        started_wall = time.time()
        sampler = Sampler(deskcam.pid, args.interval)
        sampler.start()
        end = time.monotonic() + args.duration
        cycles = steps = 0
        first_cycle_s = None
        while time.monotonic() < end:
            for i, step in enumerate(cycle):
                # The time is up between steps, but never inside the still
                # round trip: it ends back in live view.
                inside_still = step.still and i > 0 and cycle[i - 1].still
                if time.monotonic() >= end and not inside_still:
                    break
                if deskcam.poll() is not None:
                    raise Failure("deskcam ended (%d) during the soak" % deskcam.returncode)
                if cycles == 0:
                    log("  step: %s" % step.name)
                viewer.run_step(step)
                if args.check_live_steps and not viewer.is_live():
                    log("  the picture stands still after %r (cycle %d)" % (step.name, cycles + 1))
                steps += 1
            cycles += 1
            if cycles == 1:
                # Threads the cycle makes for good (Qt's pool) come in its
                # first pass, which a loaded machine may not end in the
                # warm-up: the baseline waits for it.
                first_cycle_s = time.monotonic() - sampler.start_time
        sampler.finish()
        # Half view, then the picture must move again within a few seconds
        # (a still or a Quick Save in progress ends first).
        viewer.run_step(Step("Half view", "main", "kIdHalf", 1))
        live = any(viewer.is_live() for _ in range(3))
        code = close_viewer(viewer, places)
        saved = [f for f in os.listdir(work) if f.startswith("still")]
        # Quick Save writes into QuickCap beside the program when it may,
        # else under the (private) home: count what this run wrote there.
        quick = 0
        for folder in (os.path.join(os.path.dirname(os.path.abspath(args.deskcam)), "QuickCap"), home):
            for root, _, files in os.walk(folder):
                quick += sum(1 for f in files if f.lower().endswith(".jpg")
                             and os.path.getmtime(os.path.join(root, f)) >= started_wall)
        result = summarise("deskcam", sampler.samples, args, first_cycle_s)
        result.update(cycles=cycles, steps=steps, cycle_steps=len(cycle), exit_code=code,
                      saves_asked=viewer.saves, saves_written=len(saved), quick_saves_written=quick,
                      messages=viewer.messages)
        if not live:
            result["failures"].append("the picture no longer moves at the end of the soak")
        if code != 0:
            result["failures"].append("deskcam exited with %s after Exit" % code)
        if viewer.messages:
            result["failures"].append("messages during the soak: %s" % ", ".join(viewer.messages))
        if len(saved) < viewer.saves:
            result["failures"].append("%d of %d saves left no file" % (viewer.saves - len(saved), viewer.saves))
        return result
    finally:
        stop(deskcam, sig=signal.SIGKILL)
        stop(camsim)
        stop(server)


# ---------------------------------------------------------------------------
# The recorder.

def run_recorder(args, work):
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    home = os.path.join(work, "home")
    os.mkdir(home)
    server, display = start_xvfb()
    env = clean_env(runtime, home, display)
    camsim = cliprec = None
    clip = os.path.join(work, "soak.avi")
    try:
        # The camera gives exactly the chosen rate, so that every frame it
        # gives has its slot in the file whatever the engine's slot policy.
        camsim = start_camsim(args.camsim, runtime, env, ["--model", "recorder", "--fps", str(args.rate)])
        cliprec = spawn([args.cliprec], env=env, stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(work, "cliprec.err"), "w"))
        x = X(env)
        window = x.find(RECORDER_TITLE, 30, cliprec)
        time.sleep(1.5)
        x.focus(window)
        # The frame rate field (as tests/e2e/recorder drives it).
        gx, gy, _, _ = x.geometry(window)
        x.click(gx + 311, gy + 500)
        x.run("click", "--repeat", "3", "1")
        x.key("ctrl+a")
        x.type(str(args.rate))
        time.sleep(0.3)
        x.key("alt+c")
        time.sleep(2)
        x.type(clip)
        x.key("Return")
        deadline = time.monotonic() + 10
        while not os.path.exists(clip):
            if time.monotonic() > deadline:
                raise Failure("the recording did not start (no %s)" % os.path.basename(clip))
            time.sleep(0.02)
        started = time.monotonic()
        log("recorder: recording to %s" % clip)
        sampler = Sampler(cliprec.pid, args.interval)
        sampler.start()
        while time.monotonic() < started + args.duration:
            if cliprec.poll() is not None:
                raise Failure("cliprec ended (%d) during the recording" % cliprec.returncode)
            time.sleep(0.2)
        sampler.finish()
        x.focus(window)
        x.key("alt+s")
        stopped = time.monotonic()
        box = x.find("^Capture Process$", 30, cliprec)
        time.sleep(0.5)
        x.focus(box)
        x.key("Return")
        time.sleep(0.5)
        x.focus(window)
        x.key("alt+x")
        try:
            code = cliprec.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure("cliprec did not end after Exit")
        result = summarise("cliprec", sampler.samples, args)
        result.update(exit_code=code, recorded_s=round(stopped - started, 2))
        result.update(check_clip(clip, stopped - started, args.rate))
        if code != 0:
            result["failures"].append("cliprec exited with %d" % code)
        return result
    finally:
        stop(cliprec, sig=signal.SIGKILL)
        stop(camsim)
        stop(server)


def check_clip(path, seconds, rate):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_frames,nb_read_frames,r_frame_rate:format=duration", "-of", "json", path],
        capture_output=True, text=True, timeout=600)
    failures = []
    if out.returncode != 0:
        return {"failures": ["ffprobe cannot read the recording: " + out.stderr.strip()]}
    info = json.loads(out.stdout)
    stream = info["streams"][0]
    frames = int(stream.get("nb_read_frames", 0))
    declared = int(stream.get("nb_frames", 0) or 0)
    duration = float(info["format"].get("duration", 0))
    expected = seconds * rate
    # Start and stop are a key press and a file's appearance apart from the
    # engine's own clock: allow a second of slots at each end.
    if abs(frames - expected) > rate:
        failures.append("%d frames in %.1f s at %d a second (expected %.0f)" % (frames, seconds, rate, expected))
    if declared and declared != frames:
        failures.append("the header says %d frames, the file holds %d" % (declared, frames))
    if abs(duration - frames / rate) > 1.5 / rate:
        failures.append("plays %.2f s for %d frames at %d a second" % (duration, frames, rate))
    return {"frames": frames, "header_frames": declared, "expected_frames": round(expected),
            "play_s": duration, "rate": stream.get("r_frame_rate"), "failures": failures}


# ---------------------------------------------------------------------------

def clean_env(runtime, home, display):
    env = dict(os.environ)
    for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XAUTHORITY"):
        env.pop(name, None)
    env.update(XDG_RUNTIME_DIR=runtime, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               DISPLAY=display)
    supp = os.path.join(SOURCE_ROOT, "tests", "e2e", "common", "lsan.supp")
    if "LSAN_OPTIONS" not in env and os.path.exists(supp):
        env["LSAN_OPTIONS"] = "suppressions=" + supp
    return env


def start_camsim(path, runtime, env, extra):
    folder = os.path.join(runtime, "lumocam")
    camsim = spawn([path, "--dir", folder, *extra], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 15
    while not any(n.startswith("Lumo") for n in (os.listdir(folder) if os.path.isdir(folder) else [])):
        if camsim.poll() is not None or time.monotonic() > deadline:
            stop(camsim)
            raise Failure("camsim did not come up")
        time.sleep(0.05)
    return camsim


def summarise(program, samples, args, first_cycle_s=None):
    """RSS growth after the warm-up (and the first cycle, when given) and the
    thread count's range, with the failures."""
    rows = ["%7.0f s  %8.1f MiB  %3d threads (%d pooled)" % (t, kib / 1024, threads, pooled)
            for t, kib, threads, pooled in samples]
    log("%s samples:\n  %s" % (program, "\n  ".join(rows)))
    warmup = max(args.warmup, first_cycle_s or 0)
    after = [s for s in samples if s[0] >= warmup - 1]
    failures = []
    result = {"program": program, "samples": [[round(t, 1), kib, n, p] for t, kib, n, p in samples],
              "warmup_s": round(warmup, 1), "failures": failures}
    if len(after) < 2:
        failures.append("fewer than two samples after the warm-up")
        return result
    base_t, base_kib, base_threads, _ = after[0]
    last_kib = after[-1][1]
    growth = 100.0 * (last_kib - base_kib) / base_kib
    peak = 100.0 * (max(s[1] for s in after) - base_kib) / base_kib
    threads = [s[2] for s in after]
    # Growth over the second half alone: tells a rise that levels off from one that goes on.
    mid_kib = after[len(after) // 2][1]
    result["rss_growth_second_half_pct"] = round(100.0 * (last_kib - mid_kib) / mid_kib, 2)
    result.update(base_mib=round(base_kib / 1024, 1), last_mib=round(last_kib / 1024, 1),
                  rss_growth_pct=round(growth, 2), rss_peak_growth_pct=round(peak, 2),
                  threads_base=base_threads, threads_min=min(threads), threads_max=max(threads),
                  threads_median=statistics.median(threads))
    # Over a long run single samples land inside a still or not: the median of
    # the last third against the first's tells growth (in place of the last
    # sample against the first), the highest sample against the run's median
    # how far a round trip swings.
    sizes = [s[1] for s in after]
    third = max(1, len(sizes) // 3)
    first_median = statistics.median(sizes[:third])
    last_median = statistics.median(sizes[-third:])
    median = statistics.median(sizes)
    thirds = 100.0 * (last_median - first_median) / first_median
    swing = max(sizes) / median
    result.update(rss_median_mib=round(median / 1024, 1), rss_thirds_change_pct=round(thirds, 2),
                  rss_peak_over_median=round(swing, 3))
    long_run = len(sizes) >= LONG_RUN_SAMPLES
    if not long_run and growth >= args.max_rss_growth and not args.report_rss_only:
        failures.append("RSS grew %.2f %% after the warm-up (limit %.1f %%)" % (growth, args.max_rss_growth))
    if long_run and not args.report_rss_only:
        if thirds >= args.max_rss_growth:
            failures.append("RSS median of the last third %.2f %% above the first's (limit %.1f %%)"
                            % (thirds, args.max_rss_growth))
        if swing > MAX_PEAK_OVER_MEDIAN:
            failures.append("an RSS sample %.2f times the run's median (limit %.2f)" % (swing, MAX_PEAK_OVER_MEDIAN))
    # Per-request and per-read workers come and go, so single samples
    # scatter; leaked threads raise the floor: the fewest threads of the last
    # third must not exceed the most of the first third. Qt's pool grows with
    # the work that overlaps (more of it on a loaded machine) and keeps what it
    # made, up to the processor count: its threads are held to that bound
    # instead.
    own = [s[2] - s[3] for s in after]
    pooled = [s[3] for s in after]
    third = max(1, len(own) // 3)
    first, last = own[:third], own[-third:]
    result.update(threads_first_third_max=max(first), threads_last_third_min=min(last),
                  pooled_threads_max=max(pooled))
    if min(last) > max(first):
        failures.append("thread count rose: at least %d in the last third, at most %d in the first"
                        " (beside Qt's pool)" % (min(last), max(first)))
    if max(pooled) > (os.cpu_count() or 1):
        failures.append("%d threads in Qt's pool, more than the %d processors" % (max(pooled), os.cpu_count() or 1))
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["viewer", "recorder", "both"])
    parser.add_argument("--duration", type=float, default=1800, help="seconds of soak (default 1800)")
    parser.add_argument("--interval", type=float, default=30, help="seconds between samples (default 30)")
    parser.add_argument("--warmup", type=float, default=60, help="seconds before the baseline sample (default 60)")
    parser.add_argument("--max-rss-growth", type=float, default=2.0, help="per cent (default 2)")
    parser.add_argument("--report-rss-only", action="store_true",
                        help="report the resident size without a limit (sanitizer builds, whose "
                             "allocators hold freed memory in quarantine)")
    parser.add_argument("--skip", action="append", default=[], metavar="WORD",
                        help="leave out the viewer's steps whose name holds WORD (repeatable)")
    parser.add_argument("--check-live-steps", action="store_true",
                        help="after every step, say when the picture stands still")
    parser.add_argument("--rate", type=int, default=10, help="the recording's frame rate (default 10)")
    parser.add_argument("--camsim", required=True)
    parser.add_argument("--deskcam")
    parser.add_argument("--cliprec")
    parser.add_argument("--json", help="write the figures to this file")
    args = parser.parse_args()

    needed = ["Xvfb", "xdotool", "import"] + (["ffprobe"] if args.mode != "viewer" else [])
    for tool in needed:
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            return SKIP
    modes = ["viewer", "recorder"] if args.mode == "both" else [args.mode]
    for mode in modes:
        program = args.deskcam if mode == "viewer" else args.cliprec
        if not program:
            parser.error("%s needs --%s" % (mode, "deskcam" if mode == "viewer" else "cliprec"))

    signal.signal(signal.SIGTERM, kill_children)
    signal.signal(signal.SIGINT, kill_children)
    results = {}
    errors = {}

    def run(mode):
        work = tempfile.mkdtemp(prefix="soak-%s-" % mode)
        try:
            results[mode] = (run_viewer if mode == "viewer" else run_recorder)(args, work)
        except Failure as failure:
            errors[mode] = str(failure)
        except Exception as error:  # report, and let the other run finish
            errors[mode] = "%s: %s" % (type(error).__name__, error)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    # Each run has its own X server, camsim and runtime folder (and so its
    # own single-instance lock): both run at once.
    threads = [threading.Thread(target=run, args=(m,)) for m in modes]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    status = 0
    for mode in modes:
        if mode in errors:
            log("FAIL %s: %s" % (mode, errors[mode]))
            status = 1
            continue
        result = results[mode]
        figures = {k: v for k, v in result.items() if k not in ("samples", "failures")}
        log("%s: %s" % (mode, json.dumps(figures, ensure_ascii=False)))
        for failure in result["failures"]:
            log("FAIL %s: %s" % (mode, failure))
            status = 1
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"results": results, "errors": errors}, f, indent=1, ensure_ascii=False)
    if status == 0:
        log("PASS")
    return status


if __name__ == "__main__":
    sys.exit(main())

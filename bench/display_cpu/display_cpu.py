#!/usr/bin/env python3
"""Processor time per displayed frame: deskcam against ffplay in the same X server.

camsim serves the viewer at 30 frames a second with a picture file as its
whole scene; deskcam shows it in Half view and in Full view (reached through
its Full button). ffplay shows a raw UYVY stream of the same size made by
ffmpeg from the same picture, at 30 frames a second, once through SDL's plain
X11 software output (SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0)
and once through its default output. Each case runs MEASURE seconds after a
settling time, in ROUNDS interleaved rounds, all in one Xvfb of 1280 x 1024.

Processor time is user + system time of the whole process from /proc/PID/stat
over the window; deskcam's displayed frames are the whole-frame bulk reads in
camsim's log over the window (every frame read is painted), ffplay's are its
frame rate times the window less the frames it reports dropped. Prints
milliseconds of processor time per displayed frame, resident size and threads
of each, deskcam's busiest threads, and deskcam's ratio against each ffplay
output (target: at most 0.25 of the plain X11 output in Half and in Full).

--against PATH adds another deskcam build (an earlier one) to every round.

Usage: display_cpu.py --camsim PATH --deskcam PATH [--against PATH] [--rounds N] [--seconds S]
                      [--settle S]
Needs Xvfb, xdotool, ffmpeg and ffplay; uses only the standard library.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "soak"))
import soak  # noqa: E402  (the X server, xdotool and process helpers)

FPS = 30
TICKS = os.sysconf("SC_CLK_TCK")
SIZES = {"Half": (512, 384), "Full": (1024, 768)}
PLAIN = {"SDL_RENDER_DRIVER": "software", "SDL_FRAMEBUFFER_ACCELERATION": "0"}


def cpu_seconds(stat_path):
    """User + system seconds of a process or thread from its stat file, None once gone."""
    try:
        with open(stat_path) as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def thread_times(pid):
    """{thread name: seconds} summed over threads of the same name."""
    out = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open(os.path.join(base, tid, "comm")) as f:
                name = f.read().strip()
        except OSError:
            continue
        seconds = cpu_seconds(os.path.join(base, tid, "stat"))
        if seconds is not None:
            out[name] = out.get(name, 0.0) + seconds
    return out


def bulk_reads(log_path, frame_bytes):
    with open(log_path, errors="replace") as f:
        return sum(1 for line in f if line.strip() == "bulk %d" % frame_bytes)


def measure(pid, seconds, frames_now):
    """(cpu seconds, frames, wall seconds, rss KiB, threads, per-thread seconds) over a window."""
    cpu0, threads0, frames0 = cpu_seconds("/proc/%d/stat" % pid), thread_times(pid), frames_now()
    t0 = time.monotonic()
    time.sleep(seconds)
    cpu1, threads1, frames1 = cpu_seconds("/proc/%d/stat" % pid), thread_times(pid), frames_now()
    wall = time.monotonic() - t0
    sample = soak.proc_sample(pid)
    if cpu0 is None or cpu1 is None or sample is None:
        raise soak.Failure("the process ended during the measurement")
    per_thread = {n: threads1[n] - threads0.get(n, 0.0) for n in threads1}
    return cpu1 - cpu0, frames1 - frames0, wall, sample[0], sample[1], per_thread


def run_deskcam(args, env, work, view, places, program):
    """One deskcam window in VIEW against a fresh camsim; the measured window."""
    log_path = os.path.join(work, "camsim-%s.log" % view)
    if os.path.exists(log_path):
        os.remove(log_path)
    camsim = soak.start_camsim(args.camsim, env["XDG_RUNTIME_DIR"], env,
                               ["--fps", str(FPS), "--source", args.picture, "--log", log_path])
    deskcam = None
    try:
        x = soak.X(env)
        deskcam = soak.spawn([program], env=env, stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(work, "deskcam.err"), "a"))
        viewer = soak.Viewer(x, deskcam, places, work)
        viewer.main_window()
        time.sleep(2)  # the first frames of Half view
        if view == "Full":
            ox, oy = viewer.origin("main")
            bx, by, bw, bh = places.main["kIdFull"]
            x.click(ox + bx + bw // 2, oy + by + bh // 2)
        time.sleep(args.settle)
        w, h = SIZES[view]
        if bulk_reads(log_path, w * h * 2) == 0:
            raise soak.Failure("deskcam reads no %d x %d frames in %s view" % (w, h, view))
        return measure(deskcam.pid, args.seconds, lambda: bulk_reads(log_path, w * h * 2))
    finally:
        soak.stop(deskcam)
        soak.stop(camsim)


def run_ffplay(args, env, work, view, output):
    w, h = SIZES[view]
    stream = os.path.join(work, "%dx%d.uyvy" % (w, h))
    if not os.path.exists(stream):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-loop", "1", "-i", args.picture, "-t", "10",
                        "-r", str(FPS), "-vf", "scale=%d:%d" % (w, h), "-pix_fmt", "uyvy422",
                        "-f", "rawvideo", stream], check=True)
    run_env = dict(env)
    if output == "plain":
        run_env.update(PLAIN)
    err_path = os.path.join(work, "ffplay-%s-%s.err" % (view, output))
    err = open(err_path, "w")
    player = soak.spawn(["ffplay", "-hide_banner", "-loop", "0", "-an", "-f", "rawvideo",
                         "-pixel_format", "uyvy422", "-video_size", "%dx%d" % (w, h),
                         "-framerate", str(FPS), "-i", stream], env=run_env,
                        stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL)

    def drops():
        with open(err_path, errors="replace") as f:
            found = re.findall(r"fd=\s*(\d+)", f.read())
        return int(found[-1]) if found else 0

    try:
        time.sleep(args.settle)
        if player.poll() is not None:
            raise soak.Failure("ffplay ended: see " + err_path)
        start = time.monotonic()
        dropped0 = drops()
        cpu, _, wall, rss, threads, per_thread = measure(player.pid, args.seconds, lambda: 0)
        frames = FPS * (time.monotonic() - start) - (drops() - dropped0)
        return cpu, frames, wall, rss, threads, per_thread
    finally:
        soak.stop(player)
        err.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--camsim", required=True)
    parser.add_argument("--deskcam", required=True)
    parser.add_argument("--against", help="another deskcam build measured beside it")
    parser.add_argument("--picture", help="the scene (PNG or JPEG); default: one drawn by ffmpeg")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--settle", type=float, default=4)
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "ffmpeg", "ffplay"):
        if not shutil.which(tool):
            print("display_cpu: %s is needed" % tool)
            return soak.SKIP

    work = tempfile.mkdtemp(prefix="display-cpu-")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    home = os.path.join(work, "home")
    os.mkdir(home)
    if not args.picture:
        args.picture = os.path.join(work, "scene.png")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1024x768:rate=1", "-frames:v", "1", args.picture], check=True)
    places = soak.Places()
    server, display = soak.start_xvfb()
    env = soak.clean_env(runtime, home, display)
    programs = {"deskcam": args.deskcam}
    if args.against:
        programs["against"] = args.against
    cases = [(view, who) for view in ("Half", "Full") for who in (*programs, "plain", "default")]
    results = {case: [] for case in cases}
    try:
        for round_no in range(args.rounds):
            for view, who in cases:
                if who in programs:
                    r = run_deskcam(args, env, work, view, places, programs[who])
                else:
                    r = run_ffplay(args, env, work, view, who)
                cpu, frames, wall, rss, threads, per_thread = r
                if frames <= 0:
                    raise soak.Failure("%s in %s displayed no frames" % (who, view))
                results[(view, who)].append(r)
                soak.log("round %d: %-7s %-4s %6.1f frames/s, %.3f ms per frame, %d MiB, %d threads"
                         % (round_no + 1, who, view, frames / wall, cpu * 1000 / frames, rss // 1024,
                            threads))
    except soak.Failure as failure:
        print("display_cpu: FAILED: %s" % failure)
        return 1
    finally:
        soak.stop(server)

    names = {"deskcam": "deskcam", "against": "deskcam (against)", "plain": "ffplay, plain X11",
             "default": "ffplay, default"}
    per_frame = {}
    print("\nprocessor time per displayed frame, camsim and ffplay at %d frames/s, medians of %d rounds "
          "of %.0f s:" % (FPS, args.rounds, args.seconds))
    for view, who in cases:
        rs = results[(view, who)]
        per_frame[(view, who)] = statistics.median(r[0] * 1000 / r[1] for r in rs)
        print("  %-4s %-18s %7.3f ms  %5.1f frames/s  RSS %4d MiB  threads %d" % (
            view, names[who], per_frame[(view, who)], statistics.median(r[1] / r[2] for r in rs),
            statistics.median(r[3] for r in rs) // 1024, statistics.median(r[4] for r in rs)))
    status = 0
    for view in SIZES:
        plain = per_frame[(view, "deskcam")] / per_frame[(view, "plain")]
        default = per_frame[(view, "deskcam")] / per_frame[(view, "default")]
        met = plain <= 0.25
        status |= 0 if met else 1
        print("  %-4s deskcam / ffplay plain X11 %.3f (target at most 0.25: %s), / ffplay default %.3f"
              % (view, plain, "met" if met else "MISSED", default))
        if args.against:
            print("  %-4s deskcam (against) / ffplay plain X11 %.3f, / ffplay default %.3f" % (
                view, per_frame[(view, "against")] / per_frame[(view, "plain")],
                per_frame[(view, "against")] / per_frame[(view, "default")]))
    for view, who in ((v, w) for v in SIZES for w in programs):
        totals = {}
        frames = 0
        for r in results[(view, who)]:
            frames += r[1]
            for name, seconds in r[5].items():
                totals[name] = totals.get(name, 0.0) + seconds
        busiest = sorted(totals.items(), key=lambda kv: -kv[1])[:8]
        print("  %s %s, per frame by thread: %s" % (names[who], view, ", ".join(
            "%s %.3f ms" % (name, seconds * 1000 / frames) for name, seconds in busiest)))
    shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())

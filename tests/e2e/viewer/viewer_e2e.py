#!/usr/bin/env python3
"""deskcam end to end in a real X server: the live picture against camsim's, closing, and no camera.

Run inside xvfb-run with a 1280 x 1024 screen. Needs xdotool and ImageMagick's
import. Uses only the standard library.
"""

import argparse
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib
import struct

# The picture of Half view in the main window's client area, and the window
# place on a 1280 x 1024 screen.
PICTURE_ORIGIN = (44, 46)
PICTURE_SIZE = (512, 384)
WINDOW_PLACE = (216, 197, 602, 524)
BORDER = 1
EXIT_BUTTON = (494, 461, 60, 44)
MIN_PSNR_DB = 30.0


class Failure(Exception):
    pass


def log(message):
    print(message, flush=True)


def write_png(path, width, height, pixel):
    """Writes an 8-bit RGB PNG; pixel(x, y) gives (r, g, b)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 6)))
        f.write(chunk(b"IEND", b""))


def scene(x, y):
    """A scene that is not symmetric top to bottom or left to right, smooth
    within 64-pixel blocks so that 4:2:2 sampling keeps it."""
    block = ((x // 64) + (y // 64)) % 2
    r = 40 + (x * 180) // 511
    g = 30 + (y * 200) // 383
    b = 200 if block else 60
    if y < 96 and x < 128:  # a marker in the top left corner
        r, g, b = 230, 230, 40
    return (r, g, b)


def read_ppm(data):
    """Parses a binary PPM (P6, maxval 255): returns width, height, bytes."""
    if not data.startswith(b"P6"):
        raise Failure("the screenshot is not a binary PPM")
    fields = []
    i = 2
    while len(fields) < 3:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] != b"\n":
                i += 1
            continue
        start = i
        while not data[i:i + 1].isspace():
            i += 1
        fields.append(int(data[start:i]))
    i += 1
    width, height, maxval = fields
    if maxval != 255:
        raise Failure("unexpected PPM maxval %d" % maxval)
    return width, height, data[i:i + width * height * 3]


def screenshot(env):
    out = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=env,
                         capture_output=True, check=True, timeout=20).stdout
    return read_ppm(out)


def psnr(shot, left, top, expected, flip=False):
    width, _, pixels = shot
    w, h = PICTURE_SIZE
    total = 0
    for y in range(h):
        row = (top + y) * width * 3
        ey = h - 1 - y if flip else y
        for x in range(w):
            i = row + (left + x) * 3
            er, eg, eb = expected(x, ey)
            total += (pixels[i] - er) ** 2 + (pixels[i + 1] - eg) ** 2 + (pixels[i + 2] - eb) ** 2
    mse = total / (w * h * 3)
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def log_lines(path):
    """The non-empty lines of a log file, none while it is not there yet."""
    try:
        with open(path, "rb") as f:
            return [l.strip() for l in f.read().decode("ascii", "replace").splitlines() if l.strip()]
    except FileNotFoundError:
        return []


def wait_for(predicate, timeout, what):
    """Polls predicate until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise Failure("%s within %.1f s" % (what, timeout))


def xdotool(env, *args, check=True):
    result = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=20)
    if check and result.returncode != 0:
        raise Failure("xdotool %s failed: %s" % (" ".join(args), result.stderr.strip()))
    return result


def windows(env, name):
    """Ids of the visible windows whose name matches. xdotool's search walks every
    window and fails with BadWindow when one goes during the walk (a dialog
    that just closed): such a walk is made again, so that no window is
    missed and none is wrongly found gone."""
    for _ in range(50):
        result = xdotool(env, "search", "--onlyvisible", "--name", name, check=False)
        if "BadWindow" not in result.stderr:
            return result.stdout.split()
        time.sleep(0.02)
    raise Failure("xdotool search kept failing: %s" % result.stderr.strip())


def find_window(env, name, timeout, process=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ids = windows(env, name)
        if ids:
            return ids[0]
        if process is not None and process.poll() is not None:
            raise Failure("deskcam ended (%s) before a window named %r appeared" % (process.returncode, name))
        time.sleep(0.1)
    raise Failure("no window named %r within %d s" % (name, timeout))


def window_geometry(env, window):
    values = {}
    for line in xdotool(env, "getwindowgeometry", "--shell", window).stdout.splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]


def wait_exit(process, timeout):
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise Failure("deskcam did not end within %d s" % timeout)


def kill(process):
    """Kills a program under test that is still running (a failed case)."""
    if process is not None and process.poll() is None:
        process.kill()
        process.wait()


def stop(process, timeout=10):
    """Ends a helper program (camsim, a window manager): SIGTERM, then a kill."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run_case(tools, prefix, body, keep=None):
    """Runs body(work) in a fresh work folder: 77 (skip) without the tools or an
    X display, 1 on a Failure, else 0; keep copies the folder's files first."""
    for tool in tools:
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            return 77
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X display (run under xvfb-run)")
        return 77
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        body(work)
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        return 1
    finally:
        if keep:
            shutil.copytree(work, keep, dirs_exist_ok=True, ignore=shutil.ignore_patterns("runtime"))
        shutil.rmtree(work, ignore_errors=True)
    log("PASS")
    return 0


LSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common", "lsan.supp")


def viewer_env(runtime):
    env = dict(os.environ)
    env["XDG_RUNTIME_DIR"] = runtime
    # Sanitizer builds: leaks of the system's D-Bus library are not ours.
    if "LSAN_OPTIONS" not in env and os.path.exists(LSAN_SUPPRESSIONS):
        env["LSAN_OPTIONS"] = "suppressions=" + os.path.normpath(LSAN_SUPPRESSIONS)
    for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
        env.pop(name, None)
    return env


def run_live(args, work, full_speed=False):
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    env = viewer_env(runtime)
    source = os.path.join(work, "scene.png")
    write_png(source, PICTURE_SIZE[0], PICTURE_SIZE[1], scene)
    camsim_log = os.path.join(work, "camsim.log")

    command = [args.camsim, "--source", source, "--no-pacing", "--log", camsim_log]
    if full_speed:
        command.append("--full-speed")
    camsim = subprocess.Popen(command, env=env)
    deskcam = None
    try:
        socket = os.path.join(runtime, "lumocam", "LumoPel-0")
        deadline = time.monotonic() + 10
        while not os.path.exists(socket):
            if camsim.poll() is not None or time.monotonic() > deadline:
                raise Failure("camsim did not come up")
            time.sleep(0.05)

        deskcam = subprocess.Popen([args.deskcam], env=env)
        title = "USB1.1 Full Speed Mode" if full_speed else "USB2.0 High Speed Mode"
        window = find_window(env, "^Corvi View Panel - %s$" % title, 20, deskcam)
        x, y, width, height = window_geometry(env, window)
        log("main window at (%d, %d) size %d x %d" % (x, y, width, height))
        if (x, y, width, height) != WINDOW_PLACE:
            raise Failure("main window at %s, expected %s" % ((x, y, width, height), WINDOW_PLACE))

        left = x + BORDER + PICTURE_ORIGIN[0]
        top = y + BORDER + PICTURE_ORIGIN[1]
        best = 0.0
        shot = None
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            shot = screenshot(env)
            best = psnr(shot, left, top, scene)
            if best >= MIN_PSNR_DB:
                break
            time.sleep(0.3)
        flipped = psnr(shot, left, top, scene, flip=True)
        log("picture PSNR %.1f dB against the scene, %.1f dB against it upside down" % (best, flipped))
        if best < MIN_PSNR_DB:
            raise Failure("the live picture does not match camsim's scene (PSNR %.1f dB)" % best)
        if flipped >= best - 6:
            raise Failure("the scene does not tell upright from upside down")

        bx, by, bw, bh = EXIT_BUTTON
        xdotool(env, "mousemove", str(x + BORDER + bx + bw // 2), str(y + BORDER + by + bh // 2),
                "click", "1")
        code = wait_exit(deskcam, 15)
        deskcam = None
        if code != 0:
            raise Failure("deskcam exited with %d" % code)

        with open(camsim_log) as f:
            lines = [line.strip() for line in f if line.strip()]
        log("camsim log: %d lines, the last %s" % (len(lines), lines[-3:]))
        requests = [line for line in lines if line.startswith("0x")]
        if "0x310001" not in requests:
            raise Failure("the Half view resolution command was never sent")
        if full_speed:
            # Nothing is sent on closing over USB 1.1.
            if "0x330005" in requests:
                raise Failure("the closing command went out over USB 1.1")
        else:
            if not lines or lines[-1] != "0x330005":
                raise Failure("camsim's log does not end with the closing command 0x330005")
            if requests.count("0x330005") != 1:
                raise Failure("the closing command went out %d times" % requests.count("0x330005"))
    finally:
        kill(deskcam)
        stop(camsim)


def run_no_camera(args, work):
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    env = viewer_env(runtime)
    deskcam = subprocess.Popen([args.deskcam], env=env)
    try:
        box = find_window(env, r"^Error \(AHL00001\)$", 20, deskcam)
        if windows(env, "Corvi View Panel"):
            raise Failure("the main window is up beside the message")
        # No window manager: give the box the keyboard and the pointer, then
        # answer it as a user would.
        bx, by, bw, bh = window_geometry(env, box)
        log("message box at (%d, %d) size %d x %d" % (bx, by, bw, bh))
        xdotool(env, "windowfocus", box, check=False)
        xdotool(env, "mousemove", str(bx + bw // 2), str(by + bh // 2))
        xdotool(env, "key", "Return")
        code = wait_exit(deskcam, 15)
        deskcam = None
        # A fatal end is not a success.
        if code != 1:
            raise Failure("deskcam exited with %d after its fatal message, not 1" % code)
    finally:
        kill(deskcam)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("case", choices=["live", "live-full-speed", "no-camera"])
    parser.add_argument("--deskcam", required=True)
    parser.add_argument("--camsim")
    args = parser.parse_args()

    def body(work):
        if args.case.startswith("live"):
            if not args.camsim:
                parser.error("%s needs --camsim" % args.case)
            run_live(args, work, full_speed=args.case == "live-full-speed")
        else:
            run_no_camera(args, work)
    return run_case(("xdotool", "import"), "deskcam-e2e-", body)


if __name__ == "__main__":
    sys.exit(main())

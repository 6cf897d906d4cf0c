#!/usr/bin/env python3
"""Side-by-side latency of the switcher and rofi's window mode, run by hand.

    python3 scripts/latency_bench.py [PROGRAM] [--presses 15] [--starts 15] [--windows 12]

One Xvfb, openbox and 12 xterms. The switcher runs throughout; each of 15 middle-button
presses (XTEST) is timed from the press the program logs to the overlay's MapNotify
and to the first painted frame it logs (both log lines carry CLOCK_MONOTONIC
milliseconds, the clock this script reads). Then `rofi -show window` is started 15
times on the same server and timed from its start to its window's MapNotify. Prints
medians, worst cases and the ratio. rofi is only a yardstick: install it by hand
(`apt-get install rofi`); without it only the switcher's figures are printed.
"""

import argparse
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PRESS_LINE = re.compile(r"trigger press handled at ([0-9.]+) ms monotonic")
PAINT_LINE = re.compile(r"first frame of presentation (\d+) painted at ([0-9.]+) ms monotonic")
START_LINE = re.compile(r"Ambrellis \S+ started")
MAP_LINE = re.compile(r"^(Map|Unmap)Notify event")
DETAIL_LINE = re.compile(r"^\s+event 0x[0-9a-f]+, window (0x[0-9a-f]+)(?:, override (YES|NO))?")
DEADLINE = 10.0
HOLD = 0.3
DISMISSAL_GUARD = 0.3


class Failure(Exception):
    pass


def poll(what, condition, deadline=DEADLINE, interval=0.002):
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out after %.1f s waiting for %s" % (deadline, what))
        time.sleep(interval)


class Processes:
    """Every process started here, ended by its pid."""

    def __init__(self):
        self.started = []

    def start(self, argv, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(argv, **kwargs)
        self.started.append(p)
        return p

    @staticmethod
    def stop(p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=3)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop_all(self):
        for p in reversed(self.started):
            self.stop(p)


class MapWatcher:
    """Every MapNotify and UnmapNotify on the root window, stamped as it arrives."""

    def __init__(self, procs, env):
        self.events = []
        self.lock = threading.Lock()
        self.proc = procs.start(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"], env=env,
                                stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        # xev names the mapped window and its override flag on the line after the
        # event's first; the time is taken at the first.
        pending = None
        for line in self.proc.stdout:
            m = MAP_LINE.match(line)
            if m:
                pending = (time.monotonic(), m.group(1))
                continue
            d = DETAIL_LINE.match(line)
            if d and pending:
                with self.lock:
                    self.events.append(pending + (int(d.group(1), 16), d.group(2) == "YES"))
            pending = None

    def mark(self):
        with self.lock:
            return len(self.events)

    def first_map_after(self, mark, override=True):
        with self.lock:
            for t, kind, window, over in self.events[mark:]:
                if kind == "Map" and over == override:
                    return t, window
        return None

    def unmapped_after(self, mark, window):
        with self.lock:
            return any(kind == "Unmap" and w == window for _, kind, w, _ in self.events[mark:])


class Desktop:
    """One Xvfb with openbox and `windows` xterms."""

    def __init__(self, procs, windows, width=1600, height=1000):
        self.procs = procs
        self.width, self.height = width, height
        read_fd, write_fd = os.pipe()
        self.server = procs.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (width, height),
                                   "-nolisten", "tcp", "-noreset", "+extension", "RANDR", "+extension", "XTEST"],
                                  pass_fds=(write_fd,))
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb", buffering=0) as r:
            end = time.monotonic() + DEADLINE
            while not number.endswith(b"\n"):
                if time.monotonic() > end or self.server.poll() is not None:
                    raise Failure("Xvfb did not report its display")
                if select.select([r], [], [], 0.05)[0]:
                    chunk = r.read(1)
                    if not chunk:
                        raise Failure("Xvfb closed its display pipe")
                    number += chunk
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        procs.start(["openbox", "--sm-disable"], env=self.env)
        poll("openbox", lambda: "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), DEADLINE)
        self.watcher = MapWatcher(procs, self.env)
        self.titles = ["bench-xterm-%d" % i for i in range(windows)]
        for i, title in enumerate(self.titles):
            place = "+%d+%d" % (20 + (i * 37) % (width - 400), 20 + (i * 53) % (height - 200))
            procs.start(["xterm", "-title", title, "-geometry", "40x8" + place, "-e", "sleep", "3600"], env=self.env)
        poll("%d xterms" % windows, lambda: self.count_named("^bench-xterm-") >= windows, 60)

    def run(self, argv):
        r = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=DEADLINE)
        return r.stdout

    def count_named(self, pattern):
        return len(self.run(["xdotool", "search", "--onlyvisible", "--name", pattern]).split())

    def pointer_to_centre(self):
        self.run(["xdotool", "mousemove", str(self.width // 2), str(self.height // 2)])

    def button(self, down):
        self.run(["xdotool", "mousedown" if down else "mouseup", "2"])


class Switcher:
    """The built program with debug lines on, its standard error in a file."""

    def __init__(self, procs, desktop, program, workdir):
        self.log_path = os.path.join(workdir, "ambrellis-stderr.log")
        self.log_file = open(self.log_path, "wb")
        env = dict(desktop.env, AMBRELLIS_LOG_DEBUG="1", XDG_CONFIG_HOME=os.path.join(workdir, "config"),
                   XDG_RUNTIME_DIR=os.path.join(workdir, "runtime"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.process = procs.start([program], env=env, stdout=self.log_file, stderr=self.log_file)
        poll("the switcher to start", lambda: self._alive() and START_LINE.search(self.text()), 30)

    def _alive(self):
        if self.process.poll() is not None:
            raise Failure("the switcher exited with status %d; see %s" % (self.process.returncode, self.log_path))
        return True

    def text(self):
        with open(self.log_path, "r", errors="replace") as f:
            return f.read()

    @property
    def pid(self):
        return self.process.pid


def present_once(desk, app, hold=HOLD):
    """One press: (press to mapped, press to first painted frame, command to mapped) in
    seconds, and the overlay's window; released after `hold`, so it switches and hides."""
    presses = len(PRESS_LINE.findall(app.text()))
    paints = len(PAINT_LINE.findall(app.text()))
    mark = desk.watcher.mark()
    issued = time.monotonic()
    desk.button(True)
    mapped, window = poll("the overlay's MapNotify", lambda: desk.watcher.first_map_after(mark))
    press = float(poll("the press line", lambda: PRESS_LINE.findall(app.text())[presses:])[0]) / 1000
    paint = float(poll("the first-frame line", lambda: PAINT_LINE.findall(app.text())[paints:])[0][1]) / 1000
    remaining = hold - (time.monotonic() - issued)
    if remaining > 0:
        time.sleep(remaining)  # the hold itself
    desk.button(False)
    poll("the overlay to be unmapped", lambda: desk.watcher.unmapped_after(mark, window))
    time.sleep(DISMISSAL_GUARD)  # a press within 0.12 s of a dismissal is ignored
    return mapped - press, paint - press, mapped - issued


def rofi_once(desk, procs):
    mark = desk.watcher.mark()
    started = time.monotonic()
    p = procs.start(["rofi", "-show", "window"], env=desk.env)
    mapped, window = poll("rofi's MapNotify", lambda: desk.watcher.first_map_after(mark))
    Processes.stop(p)
    poll("rofi's window to go", lambda: desk.watcher.unmapped_after(mark, window) or p.poll() is not None)
    time.sleep(DISMISSAL_GUARD)
    return mapped - started


def summary(name, seconds):
    ms = [s * 1000 for s in seconds]
    med = statistics.median(ms)
    print("%-44s median %7.1f ms   worst %7.1f ms   (n=%d)" % (name, med, max(ms), len(ms)))
    return med


def at_least_one(text):
    n = int(text)
    if n < 1:
        raise argparse.ArgumentTypeError("must be at least 1, not %s" % text)
    return n


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", default="build/Ambrellis/Ambrellis")
    parser.add_argument("--presses", type=at_least_one, default=15)
    parser.add_argument("--starts", type=at_least_one, default=15)
    parser.add_argument("--windows", type=at_least_one, default=12)
    parser.add_argument("--log", help="keep the switcher's standard error (with its timing lines) here")
    args = parser.parse_args()
    for tool in ["Xvfb", "openbox", "xterm", "xdotool", "xprop", "xev", "stdbuf"]:
        if not shutil.which(tool):
            print("needs %s (scripts/setup.sh installs the others)" % tool, file=sys.stderr)
            return 2
    procs = Processes()
    workdir = tempfile.mkdtemp(prefix="ambrellis-bench-")
    try:
        desk = Desktop(procs, args.windows)
        app = Switcher(procs, desk, os.path.abspath(args.program), workdir)
        desk.pointer_to_centre()
        time.sleep(1)  # let start-up work (indexing, warm-up) finish before timing
        present_once(desk, app)  # the first presentation is not counted
        mapped, painted, issued = [], [], []
        for _ in range(args.presses):
            m, p, i = present_once(desk, app)
            mapped.append(m)
            painted.append(p)
            issued.append(i)
        print("%d xterms on %s" % (args.windows, desk.display))
        ours = summary("Ambrellis press -> mapped overlay", mapped)
        summary("Ambrellis press -> first painted frame", painted)
        summary("Ambrellis XTEST command -> mapped overlay", issued)
        if shutil.which("rofi"):
            starts = [rofi_once(desk, procs) for _ in range(args.starts)]
            theirs = summary("rofi -show window start -> mapped window", starts)
            ratio = ours / theirs if theirs > 0 else float("inf")
            print("ratio of medians (Ambrellis / rofi): %.3f (target <= 0.333: %s)"
                  % (ratio, "met" if ratio <= 1 / 3 else "missed"))
        else:
            print("rofi is not installed: no comparison (apt-get install rofi)")
        return 0
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    finally:
        procs.stop_all()
        if args.log and os.path.exists(os.path.join(workdir, "ambrellis-stderr.log")):
            shutil.copyfile(os.path.join(workdir, "ambrellis-stderr.log"), args.log)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

#!/usr/bin/env python3
"""Press-to-overlay latency of the switcher on a real X server, run by hand.

    python3 scripts/latency_bench.py [PROGRAM] [--presses 15] [--windows 12,50,150,200] [--busy]
                                     [--layouts spiral,strip,grid,list,circular]

One Xvfb and openbox, with 12, then 50, 150 and 200 xterms. The switcher runs
throughout; each middle-button press is sent from this script's own X connection
(XTEST, no process started in the timed path) and timed from that send to the
overlay's MapNotify (seen on a second connection of the script's), and to the first
painted frame and the first frame that shows the cards, which the program logs
(CLOCK_MONOTONIC milliseconds, the clock this script reads). With --busy every other
press is made while every core runs a busy loop (stopped in between), so idle and
loaded figures come from the same interleaved run. Each figure is printed with the
load average beside the peers' medians recorded on this machine (a resident
switcher and a started one), which are the targets: the peers themselves are not
run here. With --layouts each window count is timed once per layout, the settings
file rewritten in between (the running program follows it).

With --gaps 1,60,600 each window count and layout is also timed by the pause since
the previous press: a press a minute or an hour after the last must be as quick as
one a second after it (within GAP_RATIO_TARGET). What the program does over a long
pause is let go, 30 s after the hide, of what it keeps only for a quick next press;
unless --real-gaps is given, the program is started with AMBRELLIS_HIDDEN_KEEP_SECONDS
set to SIMULATED_KEEP seconds, and a pause of 30 s or more is stood in for by a
pause past that (the program then holds what it holds after any longer pause; what
the system does to an idle process meanwhile, such as reclaiming its pages, is not
simulated). A real pause is long: with --gap-desktops K, K desktops, each its own
Xvfb, openbox, xterms and switcher, sit through each pause together and are pressed
one after another after it, about a second apart, so one pause gives K presses; the
order is turned round every other pause, and the longest pause's presses are also
reported by their place in it, each over its own desktop's median after the shortest.

With --profile DIR each round of pause presses is recorded by `perf record -a`
(software clock, CLOCK_MONOTONIC) into DIR, and the samples of the switcher and of its
X server inside each timed press (its press line less PROFILE_LEAD_MS, to its cards
line) are counted by pause and by library: what a press after a long pause spends
beyond one after a second, and whose it is.
"""

import json

import argparse
import collections
import contextlib
import ctypes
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
HOLD = 0.5  # well past a tap, also when a loaded server stamps the press late
DISMISSAL_GUARD = 0.5


# Medians recorded side by side on this machine (15 presses at load about 5): a
# resident switcher's Alt+Tab to its mapped window, and a started one's start to
# its mapped window. Ours must stay at or below the first at 12, 50 and 150 windows
# and at or below a quarter of the second at every count.
RESIDENT_PEER_MS = {12: 9.5, 50: 30.5, 150: 99.7}
STARTED_PEER_MS = {12: 95.7, 50: 125.9, 150: 171.3, 200: 194.2}
# Every resting card on screen by then, in every layout: the resident switcher's whole
# list at 12 windows, and one 60 Hz frame at 200.
FIRST_CARDS_TARGET_MS = {12: 10.0, 200: 1000.0 / 60}
FIRST_FRAME_AFTER_MAP_TARGET_MS = 1000.0 / 60  # the list layout's: within one 60 Hz frame of the map
LOADED_RATIO_TARGET = 1.5
GAP_RATIO_TARGET = 1.2  # a press after the longest pause against one after a second
SIMULATED_KEEP = 2.0  # seconds the program keeps what it lets go of after a pause
PROGRAM_KEEP = 30.0  # what it keeps them without the setting


class Failure(Exception):
    pass


class _Iterator(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("rem", ctypes.c_int), ("index", ctypes.c_int)]


class _Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


class Xcb:
    """A plain xcb connection through ctypes: enough for XTEST input and root events."""

    lib = None
    xtest = None
    libc = None

    @classmethod
    def _load(cls):
        if cls.lib:
            return
        cls.lib = ctypes.CDLL("libxcb.so.1")
        cls.xtest = ctypes.CDLL("libxcb-xtest.so.0")
        cls.libc = ctypes.CDLL(None)
        cls.lib.xcb_connect.restype = ctypes.c_void_p
        cls.lib.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        cls.lib.xcb_connection_has_error.argtypes = [ctypes.c_void_p]
        cls.lib.xcb_get_setup.restype = ctypes.c_void_p
        cls.lib.xcb_get_setup.argtypes = [ctypes.c_void_p]
        cls.lib.xcb_setup_roots_iterator.restype = _Iterator
        cls.lib.xcb_setup_roots_iterator.argtypes = [ctypes.c_void_p]
        cls.lib.xcb_flush.argtypes = [ctypes.c_void_p]
        cls.lib.xcb_wait_for_event.restype = ctypes.c_void_p
        cls.lib.xcb_wait_for_event.argtypes = [ctypes.c_void_p]
        cls.lib.xcb_change_window_attributes.restype = _Cookie
        cls.lib.xcb_change_window_attributes.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                                                         ctypes.POINTER(ctypes.c_uint32)]
        cls.lib.xcb_disconnect.argtypes = [ctypes.c_void_p]
        cls.xtest.xcb_test_fake_input.restype = _Cookie
        cls.xtest.xcb_test_fake_input.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint32,
                                                  ctypes.c_uint32, ctypes.c_int16, ctypes.c_int16, ctypes.c_uint8]
        cls.libc.free.argtypes = [ctypes.c_void_p]

    def __init__(self, display):
        self._load()
        self.c = self.lib.xcb_connect(display.encode(), None)
        if not self.c or self.lib.xcb_connection_has_error(self.c):
            raise Failure("cannot connect to X display %s" % display)
        screen = self.lib.xcb_setup_roots_iterator(self.lib.xcb_get_setup(self.c)).data
        self.root = ctypes.c_uint32.from_address(screen).value

    def fake(self, kind, detail, x=0, y=0):
        """XTEST input (2 key press, 4 button press, 5 button release, 6 motion), sent
        at once; answers the monotonic time right after the send."""
        self.xtest.xcb_test_fake_input(self.c, kind, detail, 0, self.root if kind == 6 else 0, x, y, 0)
        self.lib.xcb_flush(self.c)
        return time.monotonic()

    def select_substructure(self):
        mask = (ctypes.c_uint32 * 1)(1 << 19)  # SubstructureNotify
        self.lib.xcb_change_window_attributes(self.c, self.root, 1 << 11, mask)  # CWEventMask
        self.lib.xcb_flush(self.c)

    def wait_for_event(self):
        """(response type, the event's 32 bytes), or None when the connection is gone."""
        e = self.lib.xcb_wait_for_event(self.c)
        if not e:
            return None
        raw = ctypes.string_at(e, 32)
        self.libc.free(e)
        return raw[0] & 0x7F, raw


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
    """Every MapNotify and UnmapNotify of the root's children, stamped as it arrives on
    a connection of the script's own."""

    def __init__(self, display):
        self.events = []
        self.lock = threading.Lock()
        self.x = Xcb(display)
        self.x.select_substructure()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            event = self.x.wait_for_event()
            if event is None:
                return
            kind, raw = event
            if kind not in (18, 19):  # UnmapNotify, MapNotify
                continue
            stamp = time.monotonic()
            window = int.from_bytes(raw[8:12], "little")
            override = kind == 19 and raw[12] != 0
            with self.lock:
                self.events.append((stamp, "Map" if kind == 19 else "Unmap", window, override))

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
                                   "-nolisten", "tcp", "-noreset", "+extension", "RANDR", "+extension", "XTEST",
                                   # no screen saver: a real 600 s pause would otherwise end on it
                                   "-s", "0"],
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
        self.watcher = MapWatcher(self.display)
        self.input = Xcb(self.display)
        self.titles = []
        self.add_windows(windows)

    def add_windows(self, windows):
        """Up to `windows` xterms in all."""
        for i in range(len(self.titles), windows):
            title = "bench-xterm-%d" % i
            self.titles.append(title)
            place = "+%d+%d" % (20 + (i * 37) % (self.width - 400), 20 + (i * 53) % (self.height - 200))
            self.procs.start(["xterm", "-title", title, "-geometry", "40x8" + place, "-e", "sleep", "3600"],
                             env=self.env)
        poll("%d xterms" % windows, lambda: self.count_named("^bench-xterm-") >= windows, 120)

    def run(self, argv):
        try:
            r = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            return ""  # a busy server: the caller polls again
        return r.stdout

    def count_named(self, pattern):
        return len(self.run(["xdotool", "search", "--onlyvisible", "--name", pattern]).split())

    def move_beneath_centre(self, index):
        """Moves one of the xterms to a place under the centre of the screen, where
        the panel is shown; answers the monotonic time before the move was sent."""
        title = self.titles[-1 - index % len(self.titles)]  # the newest are on top
        ids = self.run(["xdotool", "search", "--name", "^%s$" % title]).split()
        place = (self.width // 2 - 200 + (index % 5) * 40, self.height // 2 - 100 + (index % 3) * 30)
        sent = time.monotonic()
        if ids:
            self.run(["xdotool", "windowmove", ids[0], str(place[0]), str(place[1])])
        return sent

    def pointer_to_centre(self):
        self.run(["xdotool", "mousemove", str(self.width // 2), str(self.height // 2)])

    def button(self, down):
        """The middle button through XTEST on the script's connection; answers the
        monotonic time right after the send."""
        return self.input.fake(4 if down else 5, 2)


LAYOUTS = {"strip": 0, "grid": 1, "list": 2, "circular": 3, "spiral": 4}


class Switcher:
    """The built program with debug lines on, its standard error in a file."""

    def __init__(self, procs, desktop, program, workdir, layout=None, keep_seconds=None):
        self.log_path = os.path.join(workdir, "ambrellis-stderr.log")
        self.log_file = open(self.log_path, "wb")
        self.settings_path = os.path.join(workdir, "config", "Ambrellis", "com.ambrellis.Ambrellis.json")
        if layout:
            self.set_layout(layout)
        env = dict(desktop.env, AMBRELLIS_LOG_DEBUG="1", XDG_CONFIG_HOME=os.path.join(workdir, "config"),
                   XDG_RUNTIME_DIR=os.path.join(workdir, "runtime"))
        if keep_seconds is not None:
            env["AMBRELLIS_HIDDEN_KEEP_SECONDS"] = str(keep_seconds)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.process = procs.start([program], env=env, stdout=self.log_file, stderr=self.log_file)
        poll("the switcher to start", lambda: self._alive() and START_LINE.search(self.text()), 30)

    def set_layout(self, layout):
        """Writes the layout into the settings file (the program re-reads it)."""
        os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
        settings = {}
        if os.path.exists(self.settings_path):
            with open(self.settings_path) as f:
                settings = json.load(f)
        settings["overlayLayoutStyle"] = LAYOUTS[layout]
        temporary = self.settings_path + ".new"
        with open(temporary, "w") as f:
            json.dump(settings, f)
        os.replace(temporary, self.settings_path)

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


CARDS_LINE = re.compile(r"cards first drawn in presentation (\d+) at ([0-9.]+) ms monotonic")


def present_once(desk, app, hold=HOLD):
    """One press, timed from the XTEST send: (to mapped, to the first painted frame, to
    the first frame drawing the cards, press line to mapped) in seconds; released
    after `hold`, so it switches and hides."""
    text = app.text()
    presses = len(PRESS_LINE.findall(text))
    paints = len(PAINT_LINE.findall(text))
    cards = len(CARDS_LINE.findall(text))
    mark = desk.watcher.mark()
    sent = desk.button(True)
    mapped, window = poll("the overlay's MapNotify", lambda: desk.watcher.first_map_after(mark))
    press = float(poll("the press line", lambda: PRESS_LINE.findall(app.text())[presses:])[0]) / 1000
    paint = float(poll("the first-frame line", lambda: PAINT_LINE.findall(app.text())[paints:])[0][1]) / 1000
    try:
        drawn = float(poll("the cards line", lambda: CARDS_LINE.findall(app.text())[cards:], 2)[0][1]) / 1000
    except Failure:
        drawn = float("nan")  # a program that does not log it
    remaining = hold - (time.monotonic() - sent)
    if remaining > 0:
        time.sleep(remaining)  # the hold itself
    desk.button(False)
    poll("the overlay to be unmapped", lambda: desk.watcher.unmapped_after(mark, window))
    time.sleep(DISMISSAL_GUARD)  # a press within 0.12 s of the program's dismissal is ignored
    return mapped - sent, paint - sent, drawn - sent, mapped - press


REFRESH_LINE = re.compile(r"the desktop behind the overlay changed; composed afresh in ([0-9.]+) ms")


def refresh_once(desk, app, index):
    """One press held while a window is moved beneath the shown panel: answers the
    milliseconds the program took to compose the glass afresh (its own figure) and
    the seconds from the move to that line, or None when no refresh was logged."""
    text = app.text()
    refreshes = len(REFRESH_LINE.findall(text))
    mark = desk.watcher.mark()
    desk.button(True)
    _, window = poll("the overlay's MapNotify", lambda: desk.watcher.first_map_after(mark))
    time.sleep(0.15)  # the panel settled before the move
    moved = desk.move_beneath_centre(index)
    try:
        found = poll("the refresh line", lambda: REFRESH_LINE.findall(app.text())[refreshes:], 2)
        result = (float(found[0]), time.monotonic() - moved)
    except Failure:
        result = None
    desk.button(False)
    poll("the overlay to be unmapped", lambda: desk.watcher.unmapped_after(mark, window))
    time.sleep(DISMISSAL_GUARD)
    return result


PROFILE_LEAD_MS = 3.0  # before the press line: the server's share of the press
PROFILE_HZ = 5000
PERF_SAMPLE = re.compile(r"^\s*(\d+)\s+([0-9.]+):\s+[0-9a-f]+\s+(.*?)\s+\(([^()]*)\)\s*$")


def attribute_samples(lines, windows):
    """Counts `perf script -F pid,time,ip,sym,dso` lines inside press windows, each
    (pid, start s, end s, key); answers {key: Counter of (symbol, library)}."""
    by_pid = {}
    for pid, start, end, key in windows:
        by_pid.setdefault(pid, []).append((start, end, key))
    counts = {}
    for line in lines:
        m = PERF_SAMPLE.match(line)
        if not m or int(m.group(1)) not in by_pid:
            continue
        t = float(m.group(2))
        for start, end, key in by_pid[int(m.group(1))]:
            if start <= t <= end:
                library = os.path.basename(m.group(4)) or "?"
                counts.setdefault(key, collections.Counter())[(m.group(3) or "[unknown]", library)] += 1
                break
    return counts


class PressProfile:
    """perf over each round of pause presses, and the timed presses' windows."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.files = []
        self.windows = []  # (pid, start s, end s, (gap, "switcher" or "server"))
        self.presses = collections.Counter()

    @contextlib.contextmanager
    def round(self, gap):
        path = os.path.join(self.folder, "gap-%g-%d.data" % (gap, len(self.files)))
        perf = subprocess.Popen(["perf", "record", "-a", "-F", str(PROFILE_HZ), "-e", "cpu-clock",
                                 "-k", "CLOCK_MONOTONIC", "-o", path],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # perf is recording before the first press
        try:
            yield
        finally:
            perf.send_signal(signal.SIGINT)
            perf.wait()
            self.files.append(path)

    def note(self, gap, desk, app):
        """The press just timed on `desk`: its window from the switcher's last lines."""
        text = app.text()
        press, cards = PRESS_LINE.findall(text), CARDS_LINE.findall(text)
        if not press or not cards:
            return
        start, end = (float(press[-1]) - PROFILE_LEAD_MS) / 1000, float(cards[-1][1]) / 1000
        self.windows.append((app.pid, start, end, (gap, "switcher")))
        self.windows.append((desk.server.pid, start, end, (gap, "server")))
        self.presses[gap] += 1

    def report(self):
        counts = {}
        for path in self.files:
            out = subprocess.run(["perf", "script", "-i", path, "-F", "pid,time,ip,sym,dso"],
                                 capture_output=True, text=True).stdout
            for key, c in attribute_samples(out.splitlines(), self.windows).items():
                counts.setdefault(key, collections.Counter()).update(c)
        print("  CPU inside the timed presses by pause (perf, %d Hz; ms a press):" % PROFILE_HZ)
        for key in sorted(counts):
            gap, who = key
            n = self.presses[gap]
            libraries = collections.Counter()
            for (_, library), k in counts[key].items():
                libraries[library] += k
            per = 1000.0 / PROFILE_HZ / n
            print("    %5g s %-8s %5.2f ms (n=%d): %s" % (
                gap, who, sum(libraries.values()) * per, n,
                ", ".join("%s %.2f" % (lib, k * per) for lib, k in libraries.most_common(6))))
            print("             top: %s" % ", ".join(
                "%s %.2f" % ((sym if sym != "[unknown]" else "code of " + library)[:40], k * per)
                for (sym, library), k in counts[key].most_common(5)))


class BusyCores:
    """One busy loop per core, stopped between loaded presses."""

    def __init__(self, procs):
        self.loops = [procs.start([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 1)]
        self.pause()

    def pause(self):
        for p in self.loops:
            os.kill(p.pid, signal.SIGSTOP)

    def resume(self):
        for p in self.loops:
            os.kill(p.pid, signal.SIGCONT)

    def stop(self):
        for p in self.loops:
            os.kill(p.pid, signal.SIGCONT)
            Processes.stop(p)


def median_ms(seconds):
    known = [s for s in seconds if s == s]
    return statistics.median(known) * 1000 if known else float("nan")


def verdict(ok):
    return "met" if ok else "missed"


def report(windows, rows, loads, busy_rows=None, busy_loads=None, layout=None):
    """Prints one window count's figures beside their targets."""
    mapped = median_ms([r[0] for r in rows])
    painted = median_ms([r[1] for r in rows])
    cards = median_ms([r[2] for r in rows])
    after_press = median_ms([r[3] for r in rows])
    worst = max(r[0] for r in rows) * 1000
    load = "load %.2f-%.2f" % (min(loads), max(loads))
    print("%d windows%s (n=%d, %s)" % (windows, ", " + layout if layout else "", len(rows), load))
    print("  XTEST send -> mapped overlay         median %7.1f ms  worst %7.1f ms" % (mapped, worst))
    resident = RESIDENT_PEER_MS.get(windows)
    if resident is not None:
        print("    target <= resident peer's %.1f ms: %s" % (resident, verdict(mapped <= resident)))
    started = STARTED_PEER_MS.get(windows)
    if started is not None:
        print("    target <= a quarter of the started peer's %.1f ms (%.1f ms): %s"
              % (started, started / 4, verdict(mapped <= started / 4)))
    print("  press line -> mapped overlay          median %7.1f ms" % after_press)
    print("  XTEST send -> first painted frame     median %7.1f ms" % painted)
    after_map = median_ms([r[1] - r[0] for r in rows])
    print("  mapped overlay -> first painted frame median %7.1f ms%s"
          % (after_map, "   target <= %.1f ms (one 60 Hz frame): %s"
             % (FIRST_FRAME_AFTER_MAP_TARGET_MS, verdict(after_map <= FIRST_FRAME_AFTER_MAP_TARGET_MS))
             if layout == "list" else ""))
    cards_target = FIRST_CARDS_TARGET_MS.get(windows)
    print("  XTEST send -> first frame with cards  median %7.1f ms   %s"
          % (cards, "target <= %.1f ms at %d windows: %s" % (cards_target, windows, verdict(cards <= cards_target))
             if cards_target is not None else "(no target at %d windows)" % windows))
    if busy_rows:
        busy = median_ms([r[0] for r in busy_rows])
        ratio = busy / mapped if mapped > 0 else float("inf")
        print("  every core busy: XTEST send -> mapped median %7.1f ms (n=%d, load %.2f-%.2f), %.2fx idle"
              " (target <= %.1fx: %s)" % (busy, len(busy_rows), min(busy_loads), max(busy_loads), ratio,
                                          LOADED_RATIO_TARGET, verdict(ratio <= LOADED_RATIO_TARGET)))


def gap_round(switchers, gap, simulated, profile=None, backwards=False):
    """One press on each (desktop, switcher) in turn, the first `gap` seconds after the
    previous round ended (present_once has waited DISMISSAL_GUARD of it), each next one
    about a second later; a short pause is timed on each desktop after a press of its
    own. A pause of PROGRAM_KEEP or more stands in as one past SIMULATED_KEEP when
    `simulated`. With a `profile`, the round's presses are recorded. Answers (desktop's
    index, row) in the order pressed: after a long pause, the last desktop first when
    `backwards`, so that no desktop is always the one pressed first."""
    wait = gap
    if simulated and gap >= PROGRAM_KEEP:
        wait = SIMULATED_KEEP + 1.0
    recorded = profile.round(gap) if profile else contextlib.nullcontext()

    def timed(index):
        desk, app = switchers[index]
        row = present_once(desk, app)
        if profile:
            profile.note(gap, desk, app)
        return index, row

    if len(switchers) > 1 and wait < PROGRAM_KEEP:
        # Pressed one after another, the later desktops would have waited through the
        # earlier ones' presses: each gets a press of its own `gap` before its timed one.
        rows = []
        with recorded:
            for index, (desk, app) in enumerate(switchers):
                present_once(desk, app)
                time.sleep(max(0.0, wait - DISMISSAL_GUARD))
                rows.append(timed(index))
        return rows
    time.sleep(max(0.0, wait - DISMISSAL_GUARD - (0.5 if profile else 0.0)))
    order = range(len(switchers) - 1, -1, -1) if backwards else range(len(switchers))
    with recorded:
        return [timed(index) for index in order]


def ratios_by_place(short, long):
    """Each press after the long pause over its own desktop's median press after the
    short one, grouped by its place among the desktops pressed in turn after the pause:
    [(place, median ratio, presses within GAP_RATIO_TARGET, presses)]. `short` and
    `long` are rounds, each a list of (desktop's index, row) in the order pressed."""
    own = collections.defaultdict(list)
    for rnd in short:
        for index, row in rnd:
            if row[2] == row[2]:
                own[index].append(row[2])
    base = {index: m for index, m in ((index, statistics.median(v)) for index, v in own.items()) if m > 0}
    places = collections.defaultdict(list)
    for rnd in long:
        for place, (index, row) in enumerate(rnd):
            if index in base and row[2] == row[2]:
                places[place].append(row[2] / base[index])
    return [(place, statistics.median(v), sum(r <= GAP_RATIO_TARGET for r in v), len(v))
            for place, v in sorted(places.items())]


def report_gaps(gaps, rounds_by_gap, simulated):
    """The press-to-cards and press-to-map medians by pause, the longest against 1 s;
    with several desktops, the longest also by each press's place after the pause."""
    rows_by_gap = {gap: [row for rnd in rounds for _, row in rnd] for gap, rounds in rounds_by_gap.items()}
    print("  by the pause since the previous press (%s):"
          % ("pauses of %.0f s or more stood in for by %.0f s with AMBRELLIS_HIDDEN_KEEP_SECONDS=%g"
             % (PROGRAM_KEEP, SIMULATED_KEEP + 1, SIMULATED_KEEP) if simulated else "real pauses"))
    cards = {}
    for gap in gaps:
        rows = rows_by_gap[gap]
        cards[gap] = median_ms([r[2] for r in rows])
        print("    %5g s: XTEST send -> mapped median %6.1f ms, -> first frame with cards median %6.1f ms"
              " (worst %6.1f, n=%d)" % (gap, median_ms([r[0] for r in rows]), cards[gap],
                                         max((r[2] for r in rows if r[2] == r[2]), default=float("nan")) * 1000,
                                         len(rows)))
    shortest, longest = gaps[0], gaps[-1]
    if longest != shortest and cards[shortest] > 0:
        ratio = cards[longest] / cards[shortest]
        print("    %g s against %g s: %.2fx (target <= %.1fx: %s)"
              % (longest, shortest, ratio, GAP_RATIO_TARGET, verdict(ratio <= GAP_RATIO_TARGET)))
    # The X server's own wake after a pause lies before the press line: what is left is
    # the program's share of the press, which what it keeps over the pause decides.
    own = {gap: median_ms([r[2] - r[0] + r[3] for r in rows_by_gap[gap]]) for gap in gaps}
    print("    the program's share, press line -> first frame with cards: %s"
          % ", ".join("%g s %.1f ms" % (gap, own[gap]) for gap in gaps)
          + (" (%.2fx)" % (own[longest] / own[shortest]) if longest != shortest and own[shortest] > 0 else ""))
    # Whether what the pause costs is the pause's or that of the desktops pressed just
    # before: the first place follows nothing but the idle machine.
    if longest != shortest and max(len(rnd) for rnd in rounds_by_gap[longest]) > 1:
        places = ratios_by_place(rounds_by_gap[shortest], rounds_by_gap[longest])
        print("    %g s by place in the order pressed, over each desktop's own %g s median: %s"
              % (longest, shortest, ", ".join("%d. %.2fx (%d of %d within)" % (place + 1, ratio, within, n)
                                             for place, ratio, within, n in places)))


def gap_list(text):
    gaps = sorted(float(t) for t in text.split(",") if t.strip())
    if not gaps or min(gaps) < DISMISSAL_GUARD:
        raise argparse.ArgumentTypeError("pauses are seconds of at least %.1f: %s" % (DISMISSAL_GUARD, text))
    return gaps


def at_least_one(text):
    n = int(text)
    if n < 1:
        raise argparse.ArgumentTypeError("must be at least 1, not %s" % text)
    return n


def window_counts(text):
    counts = [int(t) for t in text.split(",") if t.strip()]
    if not counts or min(counts) < 1:
        raise argparse.ArgumentTypeError("window counts must be at least 1: %s" % text)
    return sorted(counts)


def layout_names(text):
    names = [t.strip() for t in text.split(",") if t.strip()]
    unknown = [n for n in names if n not in LAYOUTS]
    if not names or unknown:
        raise argparse.ArgumentTypeError("layouts are %s, not %s" % (", ".join(LAYOUTS), text))
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", default="build/Ambrellis/Ambrellis")
    parser.add_argument("--presses", type=at_least_one, default=15)
    parser.add_argument("--windows", type=window_counts, default=[12, 50, 150, 200])
    parser.add_argument("--busy", action="store_true", help="interleave presses with every core busy")
    parser.add_argument("--refreshes", type=int, default=5,
                        help="presses per window count held while a window moves beneath the panel (0: none)")
    parser.add_argument("--layouts", type=layout_names, default=[None],
                        help="comma-separated layouts to time in turn (default: the program's own)")
    parser.add_argument("--log", help="keep the switcher's standard error (with its timing lines) here")
    parser.add_argument("--gaps", type=gap_list, default=[],
                        help="comma-separated pauses in seconds between presses to time each window count by")
    parser.add_argument("--gap-presses", type=at_least_one, default=5, help="presses per pause")
    parser.add_argument("--real-gaps", action="store_true", help="wait out long pauses instead of standing in")
    parser.add_argument("--gap-desktops", type=at_least_one, default=1,
                        help="desktops (each its own server and switcher, all idle through a pause) pressed in turn"
                             " after each pause, so a real pause yields this many presses")
    parser.add_argument("--profile", metavar="DIR",
                        help="record the pause rounds with perf into DIR and count each timed press's samples")
    args = parser.parse_args()
    if args.profile and not shutil.which("perf"):
        print("--profile needs perf (Debian's linux-perf)", file=sys.stderr)
        return 2
    profile = PressProfile(args.profile) if args.profile and args.gaps else None
    for tool in ["Xvfb", "openbox", "xterm", "xdotool", "xprop"]:
        if not shutil.which(tool):
            print("needs %s (scripts/setup.sh installs the others)" % tool, file=sys.stderr)
            return 2
    procs = Processes()
    workdir = tempfile.mkdtemp(prefix="ambrellis-bench-")
    busy = None
    try:
        desk = Desktop(procs, args.windows[0])
        simulated = bool(args.gaps) and not args.real_gaps and max(args.gaps) >= PROGRAM_KEEP
        app = Switcher(procs, desk, os.path.abspath(args.program), workdir, args.layouts[0],
                       SIMULATED_KEEP if simulated else None)
        desk.pointer_to_centre()
        # More desktops for the pauses: the first one's switcher times everything else.
        switchers = [(desk, app)]
        for i in range(1, args.gap_desktops if args.gaps else 1):
            other = Desktop(procs, args.windows[0])
            other_dir = os.path.join(workdir, "desktop-%d" % i)
            os.makedirs(other_dir)
            other_app = Switcher(procs, other, os.path.abspath(args.program), other_dir, args.layouts[0],
                                 SIMULATED_KEEP if simulated else None)
            other.pointer_to_centre()
            switchers.append((other, other_app))
        busy = BusyCores(procs) if args.busy else None
        print("peers are not run here: their medians recorded on this machine are the targets")
        for windows in args.windows:
            desk.add_windows(windows)
            for layout in args.layouts:
                if layout:
                    app.set_layout(layout)
                time.sleep(3)  # let start-up work, new windows' reads and a new layout settle before timing
                present_once(desk, app)  # the first presentation of each batch is not counted
                rows, loads, busy_rows, busy_loads = [], [], [], []
                for _ in range(args.presses):
                    loads.append(os.getloadavg()[0])
                    rows.append(present_once(desk, app))
                    if busy:
                        busy.resume()
                        try:
                            busy_loads.append(os.getloadavg()[0])
                            busy_rows.append(present_once(desk, app))
                        finally:
                            busy.pause()
                report(windows, rows, loads, busy_rows, busy_loads, layout)
                if args.gaps:
                    for other, other_app in switchers[1:]:
                        other.add_windows(windows)
                        if layout:
                            other_app.set_layout(layout)
                    if len(switchers) > 1:
                        time.sleep(3)
                        for other, other_app in switchers[1:]:
                            present_once(other, other_app)  # as the first desktop's first
                    by_gap = {gap: [] for gap in args.gaps}
                    for presses in range(args.gap_presses):
                        for gap in args.gaps:  # interleaved, so load drifts alike over every pause
                            by_gap[gap].append(gap_round(switchers, gap, simulated, profile, presses % 2 == 1))
                    report_gaps(args.gaps, by_gap, simulated)
                    if profile:
                        profile.report()
                if args.refreshes > 0 and layout == args.layouts[0]:
                    refreshed = [refresh_once(desk, app, i) for i in range(args.refreshes)]
                    known = [r for r in refreshed if r]
                    if known:
                        print("  window moved beneath the shown panel: glass composed afresh in median %.1f ms"
                              " (worst %.1f), the line %.1f ms after the move was sent (n=%d of %d, through"
                              " xdotool)" % (statistics.median(r[0] for r in known), max(r[0] for r in known),
                                             statistics.median(r[1] for r in known) * 1000, len(known),
                                             len(refreshed)))
                    else:
                        print("  window moved beneath the shown panel: no refresh logged")
                sys.stdout.flush()
        return 0
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    finally:
        if busy:
            busy.stop()
        procs.stop_all()
        if args.log and os.path.exists(os.path.join(workdir, "ambrellis-stderr.log")):
            shutil.copyfile(os.path.join(workdir, "ambrellis-stderr.log"), args.log)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

#!/usr/bin/env python3
"""Memory and idle CPU of the switcher on a real X server, run by hand.

    python3 scripts/resource_figures.py [PROGRAM] [--windows 100] [--presentations 20] [--seconds 60]
                                        [--layout all]

One Xvfb, openbox and 100 xterms (each its own application, so every window is a
card with its still). For each layout in turn (the default one, spiral, first; each
a fresh start of the program) the switcher is shown once (a tap keeps it open while
the stills arrive), its memory read, then dismissed; then presented and released (a
switch) until 20 presentations are done, and left to settle (idle workers end after
5 s); its memory is read again, and it is left hidden for 60 s while its CPU time and
every thread's context switches (wake-ups) are counted from /proc, sampled often
enough that a thread ending in between keeps what it counted; its memory is read
once more at the end, when what it keeps for a quick next showing (30 s) has gone.
Memory is read as proportional set size (PSS: shared pages counted by the share
this process has of them, what the system really pays for it) beside resident size.
Prints each figure beside its target and the load average.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from latency_bench import DISMISSAL_GUARD, HOLD, LAYOUTS, Desktop, Failure, Processes, Switcher, poll  # noqa: E402

TARGET_SHOWN_PSS_MB = 20.0
TARGET_HIDDEN_PSS_MB = 12.0
TARGET_IDLE_CPU_PERCENT = 0.1
SETTLE_SECONDS = 6  # idle workers end 5 s after their last task
DEFAULT_LAYOUT = "spiral"  # what a fresh settings file shows


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def proportional_mb(pid):
    """Proportional set size: each shared page counted by this process's share of it."""
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1]) / 1024
    return 0.0


def memory(pid):
    """(PSS MB, resident MB) now."""
    return proportional_mb(pid), resident_mb(pid)


def resident_by_kind(pid):
    """Resident MB of anonymous memory (heap, pictures, thread stacks), shared memory
    (X and Qt image buffers) and mapped files (libraries, fonts)."""
    kinds = {"anonymous": 0, "shared memory": 0, "files": 0}
    kind = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5:
                path = fields[5] if len(fields) > 5 else ""
                kind = ("shared memory" if path.startswith(("/SYSV", "/dev/shm", "/memfd")) else
                        "files" if path.startswith("/") else "anonymous")
            elif fields[0] == "Rss:" and kind:
                kinds[kind] += int(fields[1]) / 1024
    return ", ".join("%s %.1f MB" % (k, v) for k, v in kinds.items())


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_readings(pid):
    """Per thread: its name, its voluntary and involuntary switches so far (each one a
    wake-up) and the nanoseconds it has run (the scheduler's own count: the process's
    CPU time in /proc/PID/stat comes in clock ticks, a sixth of the idle target over a
    minute), None where that count cannot be read."""
    readings = {}
    for task in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, task)
        try:
            with open(base + "comm") as f:
                name = f.read().strip()
            with open(base + "status") as f:
                switches = sum(int(line.split()[1]) for line in f
                               if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended
        try:
            with open(base + "schedstat") as f:
                ran = int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            ran = None  # ended meanwhile, or a kernel that keeps no such count
        readings[task] = (name, switches, ran)
    return readings


class WakeUps:
    """Every thread's switches and run time since the first reading, its threads read
    every `interval` seconds: a thread that ends keeps what was last read from it."""

    def __init__(self, pid):
        self.pid = pid
        self.start = thread_readings(pid)
        self.last = dict(self.start)  # every thread seen, an ended one too

    def sample(self):
        for task, (name, switches, ran) in thread_readings(self.pid).items():
            # A thread that ended between its files keeps the run time read before.
            if ran is None and task in self.last:
                ran = self.last[task][2]
            self.last[task] = (name, switches, ran)

    def over(self, seconds, interval=0.25):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(min(interval, max(0.0, end - time.monotonic())))
            self.sample()

    def _since_start(self, task, switches, ran):
        _, switches0, ran0 = self.start.get(task, (None, 0, 0))
        return switches - switches0, None if ran is None or ran0 is None else (ran - ran0) / 1e9

    def total(self):
        return sum(self._since_start(task, *reading[1:])[0] for task, reading in self.last.items())

    def cpu_seconds(self):
        """The threads' run time since the first reading; None where it cannot be read."""
        total = 0
        for task, reading in self.last.items():
            ran = self._since_start(task, *reading[1:])[1]
            if ran is None:
                return None
            total += ran
        return total

    def by_name(self):
        """name -> (wake-ups, run seconds or None) since the first reading, the pooled
        threads of one name together."""
        totals = {}
        for task, (name, switches, ran) in self.last.items():
            n, seconds = self._since_start(task, switches, ran)
            n0, seconds0 = totals.get(name, (0, 0.0))
            totals[name] = (n0 + n, None if seconds is None or seconds0 is None else seconds0 + seconds)
        return totals


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def present_and_switch(desk):
    """A press held past the tap's length and released: the overlay shows, switches, hides."""
    mark = desk.watcher.mark()
    desk.button(True)
    _, window = poll("the overlay", lambda: desk.watcher.first_map_after(mark))
    time.sleep(HOLD)
    desk.button(False)
    poll("the overlay to be unmapped", lambda: desk.watcher.unmapped_after(mark, window))
    time.sleep(DISMISSAL_GUARD)  # a press within 0.12 s of a dismissal is ignored


def verdict(value, target):
    return "met" if value <= target else "missed"


def one_layout(procs, desk, program, workdir, layout, args):
    """Every figure of one layout, on a fresh start of the program; the lines to print."""
    os.makedirs(workdir)
    app = Switcher(procs, desk, program, workdir, layout)
    try:
        desk.pointer_to_centre()
        time.sleep(1)
        started = memory(app.pid)
        # A tap: the overlay stays open while every card's still is captured.
        mark = desk.watcher.mark()
        desk.button(True)
        _, window = poll("the overlay", lambda: desk.watcher.first_map_after(mark))
        desk.button(False)
        time.sleep(3)  # stills arrive in the background: give them time, not a condition
        shown = memory(app.pid)
        shown_kinds = resident_by_kind(app.pid)
        desk.run(["xdotool", "key", "Escape"])
        poll("the overlay to be unmapped", lambda: desk.watcher.unmapped_after(mark, window))
        time.sleep(max(DISMISSAL_GUARD, 2))  # let the dismissal's own work finish
        hidden = memory(app.pid)
        for _ in range(1, max(1, args.presentations)):
            present_and_switch(desk)
        time.sleep(SETTLE_SECONDS)
        idle = memory(app.pid)
        idle_kinds = resident_by_kind(app.pid)
        threads = thread_count(app.pid)
        cpu0, t0 = cpu_seconds(app.pid), time.monotonic()
        counts = WakeUps(app.pid)
        counts.over(args.seconds)  # the measured idle period itself
        cpu1, t1 = cpu_seconds(app.pid), time.monotonic()
        # Memory kept for a quick next showing has gone by now.
        long_idle = memory(app.pid)
        long_idle_kinds = resident_by_kind(app.pid)
    finally:
        procs.stop(app.process)
    elapsed = t1 - t0
    ran = counts.cpu_seconds()
    cpu = 100 * (ran if ran is not None else cpu1 - cpu0) / elapsed
    switches = counts.total()
    presentations = max(1, args.presentations)
    return [
        "%s layout, %d windows; load average %.2f %.2f %.2f" % (layout, args.windows, *os.getloadavg()),
        "  PSS (resident): started %.1f MB (%.1f), shown with stills %.1f MB (%.1f), hidden after %.1f MB (%.1f)"
        % (*started, *shown, *hidden),
        "  shown, resident by kind: " + shown_kinds,
        "  PSS shown with %d windows and their stills: %.1f MB (target <= %.0f MB: %s)"
        % (args.windows, shown[0], TARGET_SHOWN_PSS_MB, verdict(shown[0], TARGET_SHOWN_PSS_MB)),
        "  PSS hidden at start: %.1f MB (target <= %.0f MB: %s)"
        % (started[0], TARGET_HIDDEN_PSS_MB, verdict(started[0], TARGET_HIDDEN_PSS_MB)),
        "  PSS hidden after %d presentations: %.1f MB, resident %.1f MB (target <= %.0f MB: %s); %d threads"
        % (presentations, idle[0], idle[1], TARGET_HIDDEN_PSS_MB, verdict(idle[0], TARGET_HIDDEN_PSS_MB), threads),
        "  idle, resident by kind: " + idle_kinds,
        "  PSS after %.0f s hidden: %.1f MB, resident %.1f MB (target <= %.0f MB: %s)"
        % (elapsed, long_idle[0], long_idle[1], TARGET_HIDDEN_PSS_MB, verdict(long_idle[0], TARGET_HIDDEN_PSS_MB)),
        "  after %.0f s hidden, resident by kind: %s" % (elapsed, long_idle_kinds),
        "  CPU while hidden over %.0f s: %.3f %% (target < %.1f %%: %s); %d context switches over %d threads "
        "(%.2f a second)" % (elapsed, cpu, TARGET_IDLE_CPU_PERCENT,
                             "met" if cpu < TARGET_IDLE_CPU_PERCENT else "missed", switches,
                             len(counts.last), switches / elapsed),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", default="build/Ambrellis/Ambrellis")
    parser.add_argument("--windows", type=int, default=100)
    parser.add_argument("--presentations", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--layout", choices=["all"] + sorted(LAYOUTS), default="all",
                        help="the layout shown (default all, the default layout spiral first)")
    args = parser.parse_args()
    layouts = ([DEFAULT_LAYOUT] + [name for name in LAYOUTS if name != DEFAULT_LAYOUT]
               if args.layout == "all" else [args.layout])
    procs = Processes()
    workdir = tempfile.mkdtemp(prefix="ambrellis-figures-")
    try:
        desk = Desktop(procs, args.windows)
        print("%d windows on %s" % (args.windows, desk.display), flush=True)
        for n, layout in enumerate(layouts):
            for line in one_layout(procs, desk, os.path.abspath(args.program),
                                   os.path.join(workdir, "run-%d" % n), layout, args):
                print(line, flush=True)
        return 0
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    finally:
        procs.stop_all()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

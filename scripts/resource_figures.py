#!/usr/bin/env python3
"""Memory and idle CPU of the switcher on a real X server, run by hand.

    python3 scripts/resource_figures.py [PROGRAM] [--windows 100] [--seconds 60]

One Xvfb, openbox and 100 xterms (each its own application, so every window is a
card with its still). The switcher is shown once (a tap keeps it open while the
stills arrive), its resident memory read, then dismissed; after 19 more
presentations its resident memory is read again, and it is then left hidden
for 60 s while its CPU time and its threads' context switches (wake-ups) are
counted from /proc. Prints each figure beside its target.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from latency_bench import DISMISSAL_GUARD, Desktop, Failure, Processes, Switcher, poll  # noqa: E402


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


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


def context_switches(pid):
    """Per thread, its voluntary and involuntary switches so far (each one a wake-up)."""
    counts = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                counts[task] = sum(int(line.split()[1]) for line in f
                                   if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except FileNotFoundError:
            pass  # a thread that ended
    return counts


def wakeups(before, after):
    """Switches between two readings, over the threads alive at both and those born since."""
    return sum(n - before.get(task, 0) for task, n in after.items())


class WakeupCounter:
    """Every thread's wake-ups over a period. With perf, its context-switch counter on
    the process follows every thread, also those that start and end within the
    period; without it, the task list is read every `interval` seconds, so a thread
    that starts and ends between two readings is missed, and one that ends keeps what
    it counted up to its last reading."""

    def _perf(self, seconds):
        if not shutil.which("perf"):
            return None
        try:
            r = subprocess.run(["perf", "stat", "-x", ",", "-e", "context-switches", "-p", str(self.pid), "--",
                                "sleep", str(seconds)], capture_output=True, text=True, timeout=seconds + 30)
        except (OSError, subprocess.TimeoutExpired):
            return None
        for line in r.stderr.splitlines():
            fields = line.split(",")
            if len(fields) > 2 and "context-switches" in fields[2]:
                value = fields[0].strip()
                if value.isdigit():
                    return int(value)
                if value == "<not counted>":
                    return 0  # no thread ran at all
        return None

    def __init__(self, pid, interval=0.1):
        self.pid = pid
        self.interval = interval
        self.first = context_switches(pid)
        self.last = dict(self.first)

    def run(self, seconds):
        counted = self._perf(seconds)
        if counted is not None:
            return counted
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(min(self.interval, max(0.0, end - time.monotonic())))  # the sampling period
            for task, n in context_switches(self.pid).items():
                self.last[task] = n
        return wakeups(self.first, self.last)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", default="build/Ambrellis/Ambrellis")
    parser.add_argument("--windows", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    procs = Processes()
    workdir = tempfile.mkdtemp(prefix="ambrellis-figures-")
    try:
        desk = Desktop(procs, args.windows)
        app = Switcher(procs, desk, os.path.abspath(args.program), workdir)
        desk.pointer_to_centre()
        time.sleep(1)
        started_mb = resident_mb(app.pid)
        # A tap: the overlay stays open while every card's still is captured.
        mark = desk.watcher.mark()
        desk.button(True)
        _, window = poll("the overlay", lambda: desk.watcher.first_map_after(mark))
        desk.button(False)
        time.sleep(3)  # stills arrive in the background: give them time, not a condition
        shown_mb = resident_mb(app.pid)
        shown_kinds = resident_by_kind(app.pid)
        desk.run(["xdotool", "key", "Escape"])
        poll("the overlay to be unmapped", lambda: desk.watcher.unmapped_after(mark, window))
        time.sleep(max(DISMISSAL_GUARD, 2))  # let the dismissal's own work finish
        hidden_mb = resident_mb(app.pid)
        # Then 19 more presentations (20 in all), each held a moment and released.
        for _ in range(19):
            mark = desk.watcher.mark()
            desk.button(True)
            _, window = poll("the overlay", lambda: desk.watcher.first_map_after(mark))
            time.sleep(0.3)  # the hold
            desk.button(False)
            poll("the overlay to be unmapped", lambda: desk.watcher.unmapped_after(mark, window))
            time.sleep(DISMISSAL_GUARD)
        time.sleep(2)  # let the last dismissal's own work finish
        idle_mb = resident_mb(app.pid)
        counter = WakeupCounter(app.pid)
        cpu0, t0 = cpu_seconds(app.pid), time.monotonic()
        switches = counter.run(args.seconds)  # the measured idle period itself
        cpu1, t1 = cpu_seconds(app.pid), time.monotonic()
        elapsed = t1 - t0
        cpu = 100 * (cpu1 - cpu0) / elapsed
        peak = max(shown_mb, hidden_mb)
        print("%d windows on %s" % (args.windows, desk.display))
        print("resident memory: started %.1f MB, shown with stills %.1f MB, hidden after %.1f MB"
              % (started_mb, shown_mb, hidden_mb))
        print("shown, by kind: " + shown_kinds)
        print("resident memory shown with %d windows and their stills: %.1f MB (target <= 45 MB: %s)"
              % (args.windows, peak, "met" if peak <= 45 else "missed"))
        print("resident memory idle after 20 presentations: %.1f MB (target <= 40 MB: %s)"
              % (idle_mb, "met" if idle_mb <= 40 else "missed"))
        print("CPU while hidden over %.0f s: %.3f %% (target < 0.1 %%: %s); %d context switches over all threads"
              " (%.2f a second)" % (elapsed, cpu, "met" if cpu < 0.1 else "missed", switches, switches / elapsed))
        return 0
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    finally:
        procs.stop_all()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

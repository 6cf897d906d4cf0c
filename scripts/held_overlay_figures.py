#!/usr/bin/env python3
"""CPU and wake-ups of a shown overlay held open with nothing moving, run by hand.

    python3 scripts/held_overlay_figures.py [PROGRAM] [--windows 12] [--seconds 10]
                                            [--settle 2] [--layouts spiral,circular,strip,grid,list]
                                            [--threads]

One Xvfb, openbox and xterms (each a card with its still). For each layout in turn
(the running program follows its settings file) the overlay is opened with a tap, so
it stays shown, left `--settle` seconds for its reveal and the stills to finish, and
then measured for `--seconds` while nothing on the desktop changes: the process's CPU
time and every thread's context switches (each one a wake-up), read from /proc. With
--threads each thread's share is printed by its name. Prints each figure beside its
target and the load average; Escape hides the overlay before the next layout.
"""

import argparse
import collections
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from latency_bench import DISMISSAL_GUARD, LAYOUTS, Desktop, Failure, Processes, Switcher, layout_names, poll  # noqa: E402
from resource_figures import cpu_seconds  # noqa: E402

TARGET_CPU_PERCENT = 2.0
TARGET_WAKE_UPS_PER_SECOND = 100.0
TICK = os.sysconf("SC_CLK_TCK")


def threads(pid):
    """Per thread id: (name, switches so far, CPU seconds so far)."""
    found = {}
    for task in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, task)
        try:
            with open(base + "comm") as f:
                name = f.read().strip()
            with open(base + "status") as f:
                switches = sum(int(line.split()[1]) for line in f
                               if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
            with open(base + "stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            found[task] = (name, switches, (int(fields[11]) + int(fields[12])) / TICK)
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return found


class Sampler:
    """Every thread's switches and CPU since the start, read every `interval` seconds so
    a thread that ends in between keeps what it was last seen with."""

    def __init__(self, pid):
        self.pid = pid
        self.start = threads(pid)
        self.last = dict(self.start)

    def over(self, seconds, interval=0.25):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(min(interval, max(0.0, end - time.monotonic())))
            self.last.update(threads(self.pid))

    def by_name(self):
        """name -> (wake-ups, CPU seconds) over the period, pooled threads of one name together."""
        totals = collections.defaultdict(lambda: [0, 0.0])
        for task, (name, switches, cpu) in self.last.items():
            _, switches0, cpu0 = self.start.get(task, (name, 0, 0.0))
            totals[name][0] += switches - switches0
            totals[name][1] += cpu - cpu0
        return totals


def verdict(value, target):
    return "met" if value <= target else "missed"


def held(desk, app, layout, args):
    """One layout's figures, the lines to print."""
    app.set_layout(layout)
    time.sleep(1.5)  # the program follows the settings file
    mark = desk.watcher.mark()
    desk.button(True)
    _, window = poll("the overlay", lambda: desk.watcher.first_map_after(mark))
    desk.button(False)  # a tap: the overlay stays shown
    time.sleep(args.settle)
    cpu0, t0 = cpu_seconds(app.pid), time.monotonic()
    sampler = Sampler(app.pid)
    sampler.over(args.seconds)
    cpu1, t1 = cpu_seconds(app.pid), time.monotonic()
    if desk.watcher.unmapped_after(mark, window):
        raise Failure("the %s overlay was hidden before its figures were read" % layout)
    desk.run(["xdotool", "key", "Escape"])
    poll("the overlay to be unmapped", lambda: desk.watcher.unmapped_after(mark, window))
    time.sleep(DISMISSAL_GUARD)
    elapsed = t1 - t0
    cpu = 100 * (cpu1 - cpu0) / elapsed
    by_name = sampler.by_name()
    wake_ups = sum(n for n, _ in by_name.values()) / elapsed
    lines = [
        "%s, %d windows, held %.0f s after %.1f s to settle; load average %.2f %.2f %.2f"
        % (layout, args.windows, elapsed, args.settle, *os.getloadavg()),
        "  CPU %.2f %% of a core (target <= %.0f %%: %s)" % (cpu, TARGET_CPU_PERCENT, verdict(cpu, TARGET_CPU_PERCENT)),
        "  wake-ups %.0f a second (target <= %.0f: %s)"
        % (wake_ups, TARGET_WAKE_UPS_PER_SECOND, verdict(wake_ups, TARGET_WAKE_UPS_PER_SECOND)),
    ]
    if args.threads:
        for name, (n, seconds) in sorted(by_name.items(), key=lambda kv: -kv[1][0]):
            if n or seconds:
                lines.append("    %-18s %7.1f wake-ups/s  %6.2f %% CPU" % (name, n / elapsed, 100 * seconds / elapsed))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", default="build/Ambrellis/Ambrellis")
    parser.add_argument("--windows", type=int, default=12)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after the tap before measuring")
    parser.add_argument("--layouts", type=layout_names, default=["spiral", "circular", "strip", "grid", "list"])
    parser.add_argument("--threads", action="store_true", help="each thread's wake-ups and CPU by its name")
    parser.add_argument("--log", help="keep the switcher's standard error here")
    args = parser.parse_args()
    for tool in ["Xvfb", "openbox", "xterm", "xdotool", "xprop"]:
        if not shutil.which(tool):
            print("needs %s (scripts/setup.sh installs the others)" % tool, file=sys.stderr)
            return 2
    procs = Processes()
    workdir = tempfile.mkdtemp(prefix="ambrellis-held-")
    try:
        desk = Desktop(procs, args.windows)
        app = Switcher(procs, desk, os.path.abspath(args.program), workdir, args.layouts[0])
        desk.pointer_to_centre()
        time.sleep(2)  # start-up work settles
        print("%d windows on %s" % (args.windows, desk.display), flush=True)
        for layout in args.layouts:
            for line in held(desk, app, layout, args):
                print(line, flush=True)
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
    sys.exit(main())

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
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from latency_bench import DISMISSAL_GUARD, LAYOUTS, Desktop, Failure, Processes, Switcher, layout_names, poll  # noqa: E402
from resource_figures import WakeUps, cpu_seconds  # noqa: E402

TARGET_CPU_PERCENT = 2.0
TARGET_WAKE_UPS_PER_SECOND = 100.0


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
    sampler = WakeUps(app.pid)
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
    wake_ups = sampler.total() / elapsed
    lines = [
        "%s, %d windows, held %.0f s after %.1f s to settle; load average %.2f %.2f %.2f"
        % (layout, args.windows, elapsed, args.settle, *os.getloadavg()),
        "  CPU %.2f %% of a core (target <= %.0f %%: %s)" % (cpu, TARGET_CPU_PERCENT, verdict(cpu, TARGET_CPU_PERCENT)),
        "  wake-ups %.0f a second (target <= %.0f: %s)"
        % (wake_ups, TARGET_WAKE_UPS_PER_SECOND, verdict(wake_ups, TARGET_WAKE_UPS_PER_SECOND)),
    ]
    if args.threads:
        for name, (n, seconds) in sorted(by_name.items(), key=lambda kv: -kv[1][0]):
            if seconds is None:
                lines.append("    %-18s %7.1f wake-ups/s  CPU not readable" % (name, n / elapsed))
            elif n or seconds:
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

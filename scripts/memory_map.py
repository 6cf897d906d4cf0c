#!/usr/bin/env python3
"""What the hidden switcher's memory is made of, mapping by mapping, run by hand.

    python3 scripts/memory_map.py [PROGRAM] [--windows 100] [--layout spiral] [--seconds 60]
                                  [--presses 3] [--save DIR]

One Xvfb, openbox and 100 xterms, as scripts/resource_figures.py has them: the
switcher is started in one layout, shown with its stills (a tap), dismissed, presented
and switched 20 times, and left hidden for SECONDS. Its memory is then read from
/proc/PID/smaps and grouped: our binary, Qt's libraries, the system's, fonts and data
files; the main heap, the workers' arena, thread stacks, other anonymous mappings and
shared memory. Then every page's referenced bit is cleared (/proc/PID/clear_refs),
PRESSES presses are made (each held and released, a switch), one of them a tap left
open while stills arrive, and the program is left hidden for SECONDS again; smaps is
read once more, and each group's resident pages that nothing touched in that time
(not referenced) are printed beside the rest: what the start alone touched, or code
and data the hidden program and its presses never use again.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from latency_bench import DISMISSAL_GUARD, LAYOUTS, Desktop, Failure, Processes, Switcher, poll  # noqa: E402
from resource_figures import SETTLE_SECONDS, present_and_switch  # noqa: E402

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")
QT = re.compile(r"/libQt6|/qt6/plugins/")
FONT = re.compile(r"\.(ttf|otf|pfb|ttc)$|/fonts/|\.cache-\d+$")


def mappings(pid):
    """Every mapping of a running process."""
    return read_smaps("/proc/%d/smaps" % pid)


def read_smaps(path):
    """Every mapping of an smaps listing: dict of start, end, perms, path and its kB fields."""
    out = []
    with open(path) as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                out.append({"start": int(m.group(1), 16), "end": int(m.group(2), 16), "perms": m.group(3),
                            "path": m.group(4).strip()})
                continue
            fields = line.split()
            if len(fields) >= 3 and fields[2] == "kB" and out:
                out[-1][fields[0].rstrip(":")] = int(fields[1])
    return out


def classify(maps, program):
    """Each mapping's group. Anonymous read-write mappings just below a reserved
    (---p) one, together 64 MiB, are a malloc arena's heap; 8 MiB ones with a guard
    page below are thread stacks."""
    program = os.path.realpath(program)
    for i, m in enumerate(maps):
        path = m["path"]
        size = m["end"] - m["start"]
        if path == "[heap]":
            group = "anon: main heap"
        elif path.startswith("[stack"):
            group = "anon: main stack"
        elif path.startswith("["):
            group = "kernel: " + path
        elif path.startswith(("/SYSV", "/dev/shm", "/memfd")) or "(deleted)" in path and "memfd" in path:
            group = "shared memory"
        elif path.startswith("/"):
            real = os.path.realpath(path.split(" (deleted)")[0])
            group = ("file: our binary" if real == program else "file: Qt" if QT.search(real) else
                     "file: fonts" if FONT.search(real) else
                     "file: system library" if ".so" in real else "file: other")
            if "w" in m["perms"] and group.endswith(("Qt", "system library", "our binary")):
                group += " (relocated data)"
        else:
            group = "anon: other"
            after = maps[i + 1] if i + 1 < len(maps) else None
            before = maps[i - 1] if i > 0 else None
            if "rw" in m["perms"] and after and after["perms"].startswith("---") and not after["path"] \
                    and after["start"] == m["end"] and (after["end"] - m["start"]) == 64 << 20:
                group = "anon: malloc arena"
            elif "rw" in m["perms"] and before and before["perms"].startswith("---") and not before["path"] \
                    and before["end"] == m["start"] and size == 8 << 20:
                group = "anon: thread stack"
        m["group"] = group
    return maps


def summary(maps, referenced=False):
    groups = {}
    for m in maps:
        g = groups.setdefault(m["group"], {"Rss": 0, "Pss": 0, "Anonymous": 0, "Referenced": 0, "n": 0})
        for k in ("Rss", "Pss", "Anonymous", "Referenced"):
            g[k] += m.get(k, 0)
        g["n"] += 1
    lines = []
    for name in sorted(groups, key=lambda n: -groups[n]["Pss"]):
        g = groups[name]
        line = "  %-40s %3d maps  Rss %7.2f MB  Pss %7.2f MB  anon %6.2f MB" % (
            name, g["n"], g["Rss"] / 1024, g["Pss"] / 1024, g["Anonymous"] / 1024)
        if referenced:
            line += "  touched %6.2f MB, untouched %6.2f MB" % (g["Referenced"] / 1024,
                                                                (g["Rss"] - g["Referenced"]) / 1024)
        lines.append(line)
    total = {k: sum(g[k] for g in groups.values()) for k in ("Rss", "Pss", "Referenced")}
    lines.append("  %-40s           Rss %7.2f MB  Pss %7.2f MB%s" % (
        "all", total["Rss"] / 1024, total["Pss"] / 1024,
        "  touched %6.2f MB, untouched %6.2f MB" % (total["Referenced"] / 1024,
                                                   (total["Rss"] - total["Referenced"]) / 1024) if referenced else ""))
    return lines


def largest(maps, count=25):
    """The mappings holding most, by PSS."""
    lines = []
    for m in sorted(maps, key=lambda m: -m.get("Pss", 0))[:count]:
        lines.append("  %012x %7.0f kB  Rss %6d kB  Pss %6d kB  touched %6d kB  %s %s" % (
            m["start"], (m["end"] - m["start"]) / 1024, m.get("Rss", 0), m.get("Pss", 0), m.get("Referenced", 0),
            m["perms"], m["path"] or "(" + m["group"] + ")"))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", default="build/Ambrellis/Ambrellis")
    parser.add_argument("--windows", type=int, default=100)
    parser.add_argument("--layout", choices=sorted(LAYOUTS), default="spiral")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--presses", type=int, default=3)
    parser.add_argument("--save", help="a folder to copy the two smaps into")
    args = parser.parse_args()
    procs = Processes()
    workdir = tempfile.mkdtemp(prefix="ambrellis-map-")
    try:
        desk = Desktop(procs, args.windows)
        app = Switcher(procs, desk, os.path.abspath(args.program), workdir, args.layout)
        desk.pointer_to_centre()
        time.sleep(1)

        def tap():
            mark = desk.watcher.mark()
            desk.button(True)
            _, window = poll("the overlay", lambda: desk.watcher.first_map_after(mark))
            desk.button(False)
            time.sleep(3)
            desk.run(["xdotool", "key", "Escape"])
            poll("the overlay to be unmapped", lambda: desk.watcher.unmapped_after(mark, window))
            time.sleep(max(DISMISSAL_GUARD, 2))

        tap()
        for _ in range(19):
            present_and_switch(desk)
        time.sleep(SETTLE_SECONDS + args.seconds)
        before = classify(mappings(app.pid), args.program)
        if args.save:
            os.makedirs(args.save, exist_ok=True)
            shutil.copyfile("/proc/%d/smaps" % app.pid, os.path.join(args.save, "hidden.smaps"))
        with open("/proc/%d/clear_refs" % app.pid, "w") as f:
            f.write("1")
        tap()
        for _ in range(max(0, args.presses - 1)):
            present_and_switch(desk)
        time.sleep(SETTLE_SECONDS + args.seconds)
        after = classify(mappings(app.pid), args.program)
        if args.save:
            shutil.copyfile("/proc/%d/smaps" % app.pid, os.path.join(args.save, "after-presses.smaps"))
        print("%s layout, %d windows; load average %.2f %.2f %.2f" % (args.layout, args.windows, *os.getloadavg()))
        print("after %.0f s hidden:" % args.seconds)
        print("\n".join(summary(before)))
        print("after %d presses and %.0f s hidden again, with what they touched:" % (args.presses, args.seconds))
        print("\n".join(summary(after, referenced=True)))
        print("largest mappings:")
        print("\n".join(largest(after)))
        return 0
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    finally:
        procs.stop_all()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Start-up of the switcher on a real X server, run by hand.

    python3 scripts/startup_figures.py [PROGRAM] [--starts 9] [--entries 0] [--first-starts] [--settled 3]

One Xvfb with openbox and three xterms, and a private session bus (--no-session-bus:
a dead one). The program is started STARTS times, timed from its start to its
"started" line, its CPU time (user and system, every thread) read at that line, and
then stopped with SIGTERM (timed to its exit). The first start has a fresh settings
folder (a first start writes the settings file); the later ones keep it, as a user's
starts do, and their medians are given apart (--first-starts: every start a first
one). With --entries N, N desktop entries with 128 px PNG
icons, one whose icon is a FIFO and one linked to /dev/zero are installed in a data
folder of their own (--no-hostile: the generated entries only). Prints medians beside
the targets and the load average, and says when a start found a permission missing
(it then shows its setup window before the line). With --settled SECONDS each start
is followed that long after its line (3 s covers the work begun after it: the
audio follower and the first warm-up wait a second): it settled at the end of the last
tenth of a second its threads' CPU time grew by more than half a millisecond in, and
its CPU time at the end is given; the SIGTERM then comes after the follow.
"""

import argparse
import os
import re
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "e2e"))
from e2e_test import Processes, session_bus  # noqa: E402

START_LINE = re.compile(rb"Ambrellis \S+ started")
PERMISSIONS_LINE = re.compile(rb"permissions \xe2\x80\x94 ([^\n]*)")
DEADLINE = 15.0
SETTLE_STEP = 0.1
SETTLE_GROWTH_MS = 0.5
TARGET_WALL_MS = 100.0
TARGET_CPU_MS = 80.0
TARGET_STOP_MS = 50.0
TICKS = os.sysconf("SC_CLK_TCK")


def png(size):
    """A size x size RGBA PNG of one colour, without any imaging library."""
    row = b"\x00" + b"\x30\x80\xd0\xff" * size
    raw = row * size
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def install_entries(root, count, hostile=True):
    apps = os.path.join(root, "applications")
    icons = os.path.join(root, "icons", "hicolor", "128x128", "apps")
    os.makedirs(apps)
    os.makedirs(icons)
    picture = png(128)
    for i in range(count):
        name = "bench-app-%04d" % i
        with open(os.path.join(icons, name + ".png"), "wb") as f:
            f.write(picture)
        with open(os.path.join(apps, name + ".desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Bench App %d\nExec=true\nIcon=%s\n" % (i, name))
    if not hostile:
        return
    fifo = os.path.join(root, "fifo-icon.png")
    os.mkfifo(fifo)
    with open(os.path.join(apps, "fifo-icon.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Piped\nExec=true\nIcon=%s\n" % fifo)
    os.symlink("/dev/zero", os.path.join(apps, "endless.desktop"))


def cpu_ms(pid):
    """User and system time of the whole process (its ended threads included)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / TICKS


def thread_cpu_ms(pid):
    """On-CPU time of its live threads, in nanosecond resolution."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e6


def main_thread_cpu_ms(pid):
    with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
        return int(f.read().split()[0]) / 1e6


def isolated_env(scratch):
    """The environment of a program started on a desktop of our own: its runtime and
    home folders in `scratch`, no display of the caller's, no sound server."""
    runtime = os.path.join(scratch, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update({"XDG_RUNTIME_DIR": runtime, "HOME": scratch, "QT_QPA_PLATFORM": "xcb",
                "PULSE_SERVER": "unix:" + os.path.join(scratch, "no-pulse")})
    return env


def stop_desktop(procs, scratch):
    for p in reversed(procs):
        p.terminate()
        try:
            p.wait(timeout=3)
        except subprocess.TimeoutExpired:
            p.kill()
    shutil.rmtree(scratch, ignore_errors=True)


def start_desktop(env):
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                              pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    end = time.monotonic() + DEADLINE
    with os.fdopen(read_fd, "rb", buffering=0) as r:
        while not number.endswith(b"\n"):
            if time.monotonic() > end:
                raise SystemExit("Xvfb did not report its display")
            if select.select([r], [], [], 0.05)[0]:
                number += r.read(1)
    env = dict(env, DISPLAY=":" + number.decode().strip())
    procs = [server, subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)]
    for i in range(3):
        procs.append(subprocess.Popen(["xterm", "-title", "startup-%d" % i, "-e", "sleep", "600"], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    time.sleep(1.5)  # the window manager and the terminals settle before the first start
    return procs, env


def settle(pid, began, follow):
    """Follows the process for `follow` seconds after its line: the wall time from the
    start to the end of the last tenth of a second its threads' CPU time grew by more
    than SETTLE_GROWTH_MS in, and its CPU time at the end (every thread, ended ones
    too); None when it ended meanwhile."""
    end = time.monotonic() + follow
    last_busy, mark = time.monotonic(), (time.monotonic(), thread_cpu_ms(pid))
    try:
        while time.monotonic() < end:
            time.sleep(0.02)
            now, used = time.monotonic(), thread_cpu_ms(pid)
            if now - mark[0] >= SETTLE_STEP:
                if used - mark[1] > SETTLE_GROWTH_MS:
                    last_busy = now
                mark = (now, used)
        return (last_busy - began) * 1000, max(cpu_ms(pid), thread_cpu_ms(pid))
    except OSError:
        return None


def one_start(program, env, scratch, n, fresh, follow=0.0):
    config = os.path.join(scratch, "config-%d" % (n if fresh else 0))
    os.makedirs(config, exist_ok=True)
    log_path = os.path.join(scratch, "start-%d.log" % n)
    with open(log_path, "wb") as log:
        began = time.monotonic()
        p = subprocess.Popen([program], env=dict(env, XDG_CONFIG_HOME=config), stdin=subprocess.DEVNULL,
                             stdout=log, stderr=log)
        wall = cpu = main_cpu = settled = None
        while time.monotonic() - began < DEADLINE:
            with open(log_path, "rb") as f:
                if START_LINE.search(f.read()):
                    wall = (time.monotonic() - began) * 1000
                    cpu = max(cpu_ms(p.pid), thread_cpu_ms(p.pid))
                    main_cpu = main_thread_cpu_ms(p.pid)
                    break
            if p.poll() is not None:
                break
            time.sleep(0.0005)
        if follow and wall is not None:
            settled = settle(p.pid, began, follow)
        stopped = time.monotonic()
        p.terminate()
        try:
            p.wait(timeout=10)
            stop = (time.monotonic() - stopped) * 1000
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            stop = None
    return wall, cpu, main_cpu, stop, p.returncode, settled


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", nargs="?", default="build/Ambrellis/Ambrellis")
    parser.add_argument("--starts", type=int, default=9)
    parser.add_argument("--entries", type=int, default=0)
    parser.add_argument("--no-hostile", action="store_true",
                        help="only the generated entries (a build that hangs on a FIFO icon can be compared)")
    parser.add_argument("--first-starts", action="store_true",
                        help="every start with a fresh settings folder (each one a first start)")
    parser.add_argument("--settled", type=float, default=0.0, metavar="SECONDS",
                        help="follow each start this long after its line; when it settled and its CPU time by then "
                             "are given too (3 covers the work begun a second on)")
    parser.add_argument("--no-session-bus", action="store_true",
                        help="a dead session bus, as on a session without one: the setup window is shown at start")
    args = parser.parse_args()
    for tool in ("Xvfb", "openbox", "xterm"):
        if not shutil.which(tool):
            raise SystemExit("%s is missing (scripts/setup.sh installs it)" % tool)
    program = os.path.abspath(args.program)
    scratch = tempfile.mkdtemp(prefix="ambrellis-startup-")
    data = os.path.join(scratch, "data")
    os.makedirs(data)
    if args.entries:
        install_entries(data, args.entries, not args.no_hostile)
    env = isolated_env(scratch)
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(scratch, "no-bus")
    # The window manager needs the system's data folders (openbox exits without its
    # theme); only the program is kept to the entries installed here.
    procs, env = start_desktop(env)
    env.update({"XDG_DATA_HOME": data, "XDG_DATA_DIRS": data})
    if procs[1].poll() is not None:
        raise SystemExit("openbox did not start (status %s)" % procs[1].returncode)
    if not args.no_session_bus:
        # As a desktop session has; the accessibility bus is started on it on demand.
        bus = Processes()
        env["DBUS_SESSION_BUS_ADDRESS"] = session_bus(bus, scratch, env)
        procs.extend(bus.started)
    try:
        walls, cpus, mains, stops, settles = [], [], [], [], {}
        for n in range(args.starts):
            wall, cpu, main_cpu, stop, status, settled = one_start(program, env, scratch, n,
                                                                   args.first_starts or n == 0, args.settled)
            if wall is None:
                raise SystemExit("start %d: no start line (status %s); log in %s" % (n, status, scratch))
            walls.append(wall)
            cpus.append(cpu)
            mains.append(main_cpu)
            if stop is not None:
                stops.append(stop)
            if settled is not None:
                settles[n] = settled
            print("start %d: started line %.1f ms, CPU %.1f ms (main thread %.1f), %sSIGTERM to exit %s ms, status %d"
                  % (n, wall, cpu, main_cpu,
                     "settled at %.0f ms, CPU by then %.1f ms, " % settled if settled is not None
                     else "never settled, " if args.settled else "",
                     "%.1f" % stop if stop is not None else "never", status), flush=True)
            with open(os.path.join(scratch, "start-%d.log" % n), "rb") as f:
                permissions = PERMISSIONS_LINE.search(f.read())
            if not permissions or b"denied" in permissions.group(1) or b"undetermined" in permissions.group(1):
                print("  this start showed its setup window: %s"
                      % (permissions.group(1).decode(errors="replace") if permissions else "no permissions line"))
        load = os.getloadavg()
        print("entries: %d; load average %.2f %.2f %.2f" % (args.entries, *load))

        def report(what, picked):
            w, c, m = [walls[i] for i in picked], [cpus[i] for i in picked], [mains[i] for i in picked]
            if not picked:
                return
            print("%s (%d): started line median %.1f ms (target %.0f ms), spread %.1f-%.1f ms"
                  % (what, len(picked), statistics.median(w), TARGET_WALL_MS, min(w), max(w)))
            print("  CPU to the started line: median %.1f ms (target %.0f ms), spread %.1f-%.1f ms; main thread %.1f ms"
                  % (statistics.median(c), TARGET_CPU_MS, min(c), max(c), statistics.median(m)))
            settled = [settles[i] for i in picked if i in settles]
            if settled:
                sw, sc = [w for w, _ in settled], [c for _, c in settled]
                print("  settled (%d of %d): at median %.0f ms (spread %.0f-%.0f), CPU by then median %.1f ms "
                      "(spread %.1f-%.1f)" % (len(settled), len(picked), statistics.median(sw), min(sw), max(sw),
                                              statistics.median(sc), min(sc), max(sc)))

        if args.first_starts:
            report("first starts", list(range(len(walls))))
        else:
            report("first start", [0])
            report("later starts", list(range(1, len(walls))))
        if stops:
            print("SIGTERM to exit: median %.1f ms (target %.0f ms), spread %.1f-%.1f ms (%d of %d exited)"
                  % (statistics.median(stops), TARGET_STOP_MS, min(stops), max(stops), len(stops), args.starts))
    finally:
        stop_desktop(procs, scratch)


if __name__ == "__main__":
    sys.exit(main())

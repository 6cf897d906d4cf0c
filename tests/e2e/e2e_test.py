#!/usr/bin/env python3
"""The switcher on a real X11 desktop: its own Xvfb, openbox and xterms, the built
program, and XTEST presses through xdotool.

    e2e_test.py PROGRAM ARTIFACT_DIR

Exits 0 when every check holds, 1 on the first failure (a screenshot and the
program's standard error are kept in ARTIFACT_DIR), 77 when a tool is missing.
"""

import base64
import math
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
TOOLS = ["Xvfb", "openbox", "xterm", "xdotool", "xrandr", "xprop", "xwininfo", "xwd", "xdg-open"]
TITLES = ["e2e-xterm-A", "e2e-xterm-B", "e2e-xterm-C"]
OVERLAY_TITLE = "Ambrellis"
START_LINE = re.compile(r"Ambrellis \S+ started")
SET_ASIDE_LINE = re.compile(r"settings file (\S+) is unreadable \(.*\); moved it to (\S+) and reading defaults")
TOLD_LINE = re.compile(r"told the user that the settings file was moved to (\S+)")
DEADLINE = 5.0
# Starting a desktop on a loaded machine takes longer than answering a press.
STARTUP_DEADLINE = 15.0
MIDDLE = "2"
DISMISSAL_GUARD = 0.2
# The switcher takes a press released sooner than this for a tap.
TAP_LONGEST = 0.25
# A 1x1 PNG, the icon of every generated desktop entry.
TINY_PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="


class Failure(Exception):
    pass


class TimedOut(Failure):
    """A tool that did not finish within its deadline (a starved X server or client)."""


def log(text):
    print(text, flush=True)


def poll(what, condition, deadline=DEADLINE, interval=0.005):
    """Polls condition until it returns a true value or the deadline passes."""
    end = time.monotonic() + deadline
    while True:
        try:
            value = condition()
        except TimedOut:
            # On a starved machine a query can outlast its own deadline: within the
            # poll's, that is an answer not yet come.
            if time.monotonic() > end:
                raise
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out after %.1f s waiting for %s" % (deadline, what))
        time.sleep(interval)


class Processes:
    """Every process the test starts, ended by its pid at the end."""

    def __init__(self):
        self.started = []

    def start(self, argv, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(argv, **kwargs)
        self.started.append(p)
        return p

    def stop(self, p):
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


class Desktop:
    """One Xvfb with openbox and three titled xterms."""

    def __init__(self, procs, width, height, env):
        self.procs = procs
        self.width = width
        self.height = height
        read_fd, write_fd = os.pipe()
        self.server = procs.start(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-noreset", "+extension", "RANDR", "+extension", "XTEST"],
            pass_fds=(write_fd,))
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb", buffering=0) as r:
            end = time.monotonic() + STARTUP_DEADLINE
            while not number.endswith(b"\n"):
                if time.monotonic() > end or self.server.poll() is not None:
                    raise Failure("Xvfb did not report its display")
                if not select.select([r], [], [], 0.05)[0]:
                    continue
                chunk = r.read(1)
                if not chunk:
                    raise Failure("Xvfb closed its display pipe")
                number += chunk
        self.display = ":" + number.decode().strip()
        self.env = dict(env, DISPLAY=self.display)
        procs.start(["openbox", "--sm-disable"], env=self.env)
        poll("openbox to set _NET_SUPPORTING_WM_CHECK",
             lambda: "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False),
             STARTUP_DEADLINE)
        self.xterms = {}
        # B sits over the screen's centre, where the presses happen: the wheel's hub
        # lies under the pointer there, so hovering selects nothing.
        places = ["+20+20", "+%d+%d" % (width // 2 - 180, height // 2 - 60), "+20+%d" % (height - 200)]
        for title, place in zip(TITLES, places):
            procs.start(["xterm", "-title", title, "-geometry", "60x10" + place, "-e", "sleep", "600"], env=self.env)
        for title in TITLES:
            self.xterms[title] = poll("xterm " + title, lambda t=title: self.window_named(t), STARTUP_DEADLINE)

    def run(self, argv, check=True):
        try:
            r = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            raise TimedOut("%s did not finish within %.1f s" % (" ".join(argv), DEADLINE))
        if check and r.returncode != 0:
            raise Failure("%s failed (%d): %s" % (" ".join(argv), r.returncode, r.stderr.strip()))
        return r.stdout

    def find_windows(self, title=None, pid=None):
        """The viewable windows of that exact title, or of that process."""
        finder = os.environ.get("AMBRELLIS_WINDOW_FINDER")
        if finder:
            # xdotool's search gives up on any window destroyed while it walks the tree.
            argv = [finder, title] if pid is None else [finder, "--pid", str(pid)]
        elif pid is None:
            # Titles here are plain words and dashes: no regex characters to escape.
            argv = ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title]
        else:
            argv = ["xdotool", "search", "--onlyvisible", "--pid", str(pid)]
        return [int(x) for x in self.run(argv, check=False).split()]

    def window_named(self, title):
        ids = self.find_windows(title)
        return ids[0] if ids else None

    def active_window(self):
        out = self.run(["xdotool", "getactivewindow"], check=False).strip()
        return int(out) if out.isdigit() else None

    def activate(self, title):
        self.activate_window(self.xterms[title], title)

    def activate_window(self, wid, what):
        # A loaded openbox now and then drops a _NET_ACTIVE_WINDOW request: ask again
        # every 0.5 s until the window is active.
        def active():
            if self.active_window() == wid:
                return True
            self.run(["xdotool", "windowactivate", str(wid)], check=False)
            return False
        try:
            poll(what + " to be the active window", active, interval=0.5)
        except Failure as e:
            raise Failure("%s (window %s; active: %s)" % (e, wid, self.active_window()))

    def overlay(self):
        """The mapped overlay window's id, or None."""
        return self.window_named(OVERLAY_TITLE)

    def geometry(self, wid):
        out = self.run(["xwininfo", "-id", str(wid)])
        field = lambda name: int(re.search(name + r":\s+(-?\d+)", out).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def pointer_to(self, x, y):
        # --sync would wait forever when the pointer is already there.
        self.run(["xdotool", "mousemove", str(x), str(y)])
        poll("the pointer at %d,%d" % (x, y),
             lambda: self.run(["xdotool", "getmouselocation"]).startswith("x:%d y:%d " % (x, y)))

    def button(self, down):
        self.run(["xdotool", "mousedown" if down else "mouseup", MIDDLE])

    def tap(self, seconds):
        self.run(["xdotool", "mousedown", MIDDLE, "sleep", "%.3f" % seconds, "mouseup", MIDDLE])

    def screenshot(self, path):
        self.run(["xwd", "-root", "-silent", "-out", path], check=False)


# The switcher's debug line for a press it takes for a bounce of the last dismissal.
BOUNCE_LINE = "ignoring trigger press immediately after a dismissal"


class Switcher:
    """The built program on one desktop, its standard error kept in a file (debug lines
    included, so that a press it took for a bounce can be told)."""

    current = None

    def __init__(self, procs, desktop, program, env, stderr_path):
        self.procs = procs
        self.desktop = desktop
        self.stderr_path = stderr_path
        self.stderr_file = open(stderr_path, "wb")
        self.process = procs.start([program], env=dict(env, DISPLAY=desktop.display, AMBRELLIS_LOG_DEBUG="1"),
                                   stderr=self.stderr_file, stdout=self.stderr_file)
        Switcher.current = self

    def bounces(self):
        return self.log_text().count(BOUNCE_LINE)

    def log_text(self):
        with open(self.stderr_path, "r", errors="replace") as f:
            return f.read()

    def wait_for(self, what, pattern, deadline=DEADLINE):
        def seen():
            if self.process.poll() is not None:
                raise Failure("Ambrellis exited with status %d before %s" % (self.process.returncode, what))
            return pattern.search(self.log_text())
        return poll(what, seen, deadline)

    def stop(self):
        self.procs.stop(self.process)
        self.stderr_file.close()


def stand_in_https_handler(scratch, config, data):
    """Registers a desktop entry of our own as the https handler (for xdg-open's
    generic desktop path); returns the file it writes each address it is given to."""
    opened = os.path.join(scratch, "opened.txt")
    handler = os.path.join(scratch, "e2e-handler.sh")
    with open(handler, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % opened)
    os.chmod(handler, 0o755)
    applications = os.path.join(data, "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "e2e-handler.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=e2e stand-in handler\nNoDisplay=true\n"
                "Exec=%s %%u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n" % handler)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=e2e-handler.desktop\n"
                "x-scheme-handler/http=e2e-handler.desktop\n")
    return opened


def press_until_overlay(desk, hold=None, first=False):
    """Presses the middle button; returns the seconds from the press to the mapped
    overlay. With hold, releases that long after the press. The first press after a
    start builds what later presses reuse, so on a loaded machine it is given the
    start's deadline."""
    deadline = STARTUP_DEADLINE if first else DEADLINE
    tap = hold is not None and hold < TAP_LONGEST
    app = Switcher.current
    for attempt in range(3):
        bounces = app.bounces() if app else 0
        pressed = time.monotonic()
        if tap:
            # The switcher reads a tap from the server's times of the press and the
            # release: one xdotool sends both, so neither the overlay's map nor a loaded
            # machine starting a second xdotool stretches the tap into a hold.
            desk.tap(hold)
        else:
            desk.button(True)
            # The press is on the server once xdotool returns; the hold is timed from
            # then, since a loaded machine can start xdotool late and so shorten the
            # hold into a tap.
            sent = time.monotonic()
        if not app or attempt == 2:
            break
        # The guard after each dismissal is timed by the program from when it handled
        # the dismissal: on a loaded machine a press after the test's hold-off can still
        # fall inside it. The program says so, and the press is made again.
        seen = poll("the overlay window to be mapped or the press taken for a bounce",
                    lambda: desk.overlay() or app.bounces() > bounces, deadline)
        if seen is not True or desk.overlay() is not None:
            break
        log("note: a press fell inside the program's guard after a dismissal; pressing again")
        if not tap:
            desk.button(False)
        time.sleep(DISMISSAL_GUARD)  # a hold-off the program asks for, not a wait for something
    poll("the overlay window to be mapped", desk.overlay, deadline)
    latency = time.monotonic() - pressed
    if hold is not None and not tap:
        remaining = hold - (time.monotonic() - sent)
        if remaining > 0:
            time.sleep(remaining)  # the hold itself, not a wait for something
        desk.button(False)
    return latency


def wait_overlay_gone(desk):
    poll("the overlay window to be unmapped", lambda: desk.overlay() is None)
    # The switcher ignores a press within 0.12 s of a dismissal (a bounce, to it):
    # keep the next press clear of that window.
    time.sleep(DISMISSAL_GUARD)  # a hold-off the program asks for, not a wait for something


def expect_active(desk, title):
    wid = desk.xterms[title]
    try:
        poll(title + " to become active", lambda: desk.active_window() == wid)
    except Failure:
        names = {v: k for k, v in desk.xterms.items()}
        active = desk.active_window()
        raise Failure("expected %s active, found %s" % (title, names.get(active, active)))


def keep_stacks(path):
    """A program that stopped answering shows where in its threads' stacks: writes
    them to path with gdb when it is installed and the program still runs."""
    app = Switcher.current
    gdb = shutil.which("gdb")
    if not gdb or app is None or app.process.poll() is not None:
        return None
    try:
        r = subprocess.run([gdb, "-p", str(app.process.pid), "-batch", "-nx", "-ex", "thread apply all bt"],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    except (subprocess.TimeoutExpired, OSError):
        return None
    with open(path, "w") as f:
        f.write(r.stdout)
        f.write(r.stderr)
    return path


def report_failure(desk, shot, stderr_path, step, error):
    """Keeps a screenshot and shows the end of the program's standard error."""
    if desk is not None:
        desk.screenshot(shot)
    log("FAIL while %s: %s" % (step, error))
    log("kept: %s (screenshot, `display` or `convert` opens it) and %s" % (shot, stderr_path))
    stacks = keep_stacks(stderr_path.replace("-ambrellis-stderr.log", "-stacks.txt"))
    if stacks:
        log("kept: %s (every thread's stack of the program at the failure)" % stacks)
    try:
        with open(stderr_path, "r", errors="replace") as f:
            log("--- Ambrellis standard error (last 40 lines) ---")
            log("".join(f.readlines()[-40:]))
    except OSError:
        pass


def install_hostile_entries(root, count):
    apps = os.path.join(root, "applications")
    icons = os.path.join(root, "icons", "hicolor", "128x128", "apps")
    os.makedirs(apps)
    os.makedirs(icons)
    with open(os.path.join(icons, "e2e-icon.png"), "wb") as f:
        f.write(base64.b64decode(TINY_PNG))
    for i in range(count):
        with open(os.path.join(apps, "e2e-app-%04d.desktop" % i), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=E2E App %d\nExec=true\nIcon=e2e-icon\n" % i)
    fifo = os.path.join(root, "fifo-icon.png")
    os.mkfifo(fifo)
    with open(os.path.join(apps, "xterm-fifo.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Piped Terminal\nExec=xterm\nStartupWMClass=XTerm\n"
                "Icon=%s\n" % fifo)
    os.symlink("/dev/zero", os.path.join(apps, "endless.desktop"))


class Run:
    """One test's private world, set up by run_test: a scratch folder holding its home,
    settings and runtime folders, the variables every program it starts sees, and the
    session bus they share. step and desk say, in a failure's report, what was being
    done and on which desktop."""

    def __init__(self, program, artifacts, name, prefix):
        self.program = program
        self.artifacts = artifacts
        self.stderr_path = os.path.join(artifacts, name + "-ambrellis-stderr.log")
        self.shot_path = os.path.join(artifacts, name + "-failure.xwd")
        self.procs = Processes()
        self.scratch = tempfile.mkdtemp(prefix=prefix)
        self.config = os.path.join(self.scratch, "config")
        self.env = None
        self.step = "setting up"
        self.desk = None

    def set_up(self, private_bus):
        """X11 through Qt's xcb, no audio server, and none of the caller's display,
        session bus or accessibility bus. With private_bus, a session bus of this run's
        own; without, one that is not there."""
        runtime = os.path.join(self.scratch, "runtime")
        os.makedirs(self.config)
        os.makedirs(runtime, mode=0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
                                 "AT_SPI_BUS_ADDRESS", "BROWSER")}
        self.env.update({
            "XDG_CONFIG_HOME": self.config,
            "XDG_RUNTIME_DIR": runtime,
            "HOME": self.scratch,
            "QT_QPA_PLATFORM": "xcb",
            # No audio server answers here: the audio route logs one line and stays idle.
            "PULSE_SERVER": "unix:" + os.path.join(self.scratch, "no-pulse-server"),
        })
        if private_bus:
            self.step = "starting the session bus"
            address = session_bus(self.procs, self.scratch, self.env)
            self.step = "setting up"
        else:
            address = "unix:path=" + os.path.join(self.scratch, "no-session-bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address


def session_bus(procs, scratch, env):
    """A private session bus; returns its address."""
    config = os.path.join(scratch, "session.conf")
    with open(config, "w") as f:
        f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""" % scratch)
    read_fd, write_fd = os.pipe()
    procs.start(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=%d" % write_fd],
                pass_fds=(write_fd,), env=env)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        address = r.readline().strip()
    if not address:
        raise Failure("dbus-daemon printed no address")
    return address


def run_test(doc, what, tools, name, prefix, body, private_bus=False, missing=()):
    """Runs body(run) as the script's whole test: PROGRAM ARTIFACT_DIR from the command
    line, SKIP when a tool is missing, and on a failure a screenshot and the program's
    standard error kept under names beginning with name. Returns the exit status."""
    if len(sys.argv) != 3:
        print(doc, file=sys.stderr)
        return 2
    program, artifacts = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    missing = [t for t in tools if shutil.which(t) is None] + list(missing)
    if missing:
        log("SKIP: %s needs %s (scripts/setup.sh installs them)" % (what, ", ".join(missing)))
        return SKIP
    if not os.access(program, os.X_OK):
        log("FAIL: no program at " + program)
        return 1
    os.makedirs(artifacts, exist_ok=True)
    began = time.monotonic()
    run = Run(program, artifacts, name, prefix)
    try:
        run.set_up(private_bus)
        body(run)
        log("PASS: %s took %.1f s" % (what, time.monotonic() - began))
        return 0
    except Failure as e:
        report_failure(run.desk, run.shot_path, run.stderr_path, run.step, e)
        return 1
    finally:
        run.procs.stop_all()
        shutil.rmtree(run.scratch, ignore_errors=True)


def drive(run):
    procs, program, scratch, config, stderr_path = run.procs, run.program, run.scratch, run.config, run.stderr_path
    env = dict(run.env, XDG_DATA_HOME=os.path.join(scratch, "data"))
    opened = stand_in_https_handler(scratch, config, env["XDG_DATA_HOME"])

    run.step = "starting the 1280x800 desktop"
    run.desk = desk = Desktop(procs, 1280, 800, env)
    run.step = "starting Ambrellis"
    started = time.monotonic()
    app = Switcher(procs, desk, program, env, stderr_path)
    app.wait_for("the start line", START_LINE, STARTUP_DEADLINE)
    first_start = time.monotonic() - started
    if desk.window_named("Ambrellis Setup"):
        raise Failure("the setup window opened, but every permission holds under Xvfb")
    log("ok: started on %s, no setup window" % desk.display)

    a, b, c = TITLES
    run.step = "activating A then B"
    desk.activate(a)
    desk.activate(b)
    centre = (desk.width // 2, desk.height // 2)
    desk.pointer_to(*centre)

    run.step = "hold and release"
    first_press = press_until_overlay(desk, hold=0.4, first=True)
    wait_overlay_gone(desk)
    expect_active(desk, a)
    log("ok: a 0.4 s hold switched to A (first press to overlay %.0f ms)" % (first_press * 1000))

    run.step = "tap, then a second press"
    press_until_overlay(desk, hold=0.1)
    # The tap leaves the overlay open in toggle mode: it must still be there once
    # the release has been handled.
    time.sleep(0.3)  # a hold after the release, not a wait for something
    if desk.overlay() is None:
        raise Failure("the overlay closed after a 0.1 s tap")
    desk.button(True)
    desk.button(False)
    wait_overlay_gone(desk)
    expect_active(desk, b)
    log("ok: a tap kept the overlay open and a second press switched to B")

    run.step = "ten presses"
    latencies = []
    expected = [a, b]
    for i in range(10):
        latencies.append(press_until_overlay(desk, hold=0.4))
        wait_overlay_gone(desk)
        expect_active(desk, expected[i % 2])
    latencies.sort()
    median = (latencies[4] + latencies[5]) / 2
    log("ok: XTEST press to mapped overlay over 10 presses: median %.1f ms, worst %.1f ms"
        % (median * 1000, latencies[-1] * 1000))

    run.step = "a click outside the panel"
    # B is active and on top, A just below it: a click on a part of A that
    # neither B nor the overlay covers must close the overlay and reach A.
    press_until_overlay(desk, hold=0.1)
    time.sleep(0.3)  # a hold after the release, not a wait for something
    overlay = desk.overlay()
    if overlay is None:
        raise Failure("the overlay closed after a 0.1 s tap")
    covered = [desk.geometry(overlay), desk.geometry(desk.xterms[b])]
    inside = lambda px, py, r: r[0] <= px < r[0] + r[2] and r[1] <= py < r[1] + r[3]
    ax, ay, aw, ah = desk.geometry(desk.xterms[a])
    spots = [(px, py) for py in range(ay + 10, ay + ah - 10, 20) for px in range(ax + 10, ax + aw - 10, 20)
             if not any(inside(px, py, r) for r in covered)]
    if not spots:
        raise Failure("no part of %s shows beside the overlay and %s" % (a, b))
    desk.pointer_to(*spots[0])
    desk.run(["xdotool", "click", "1"])
    wait_overlay_gone(desk)
    expect_active(desk, a)
    log("ok: a click outside the panel closed it and reached %s beneath" % a)

    run.step = "Escape"
    # A is active: with nothing typed, Escape closes the overlay without switching.
    press_until_overlay(desk, hold=0.1)
    time.sleep(0.3)  # a hold after the release, not a wait for something
    if desk.overlay() is None:
        raise Failure("the overlay closed after a 0.1 s tap")
    desk.run(["xdotool", "key", "Escape"])
    wait_overlay_gone(desk)
    expect_active(desk, a)
    log("ok: Escape closed the overlay and %s stayed active" % a)

    run.step = "opening an address"
    # Typed and confirmed while the button is held, the address goes through
    # xdg-open to the stand-in handler this test registered for https.
    press_until_overlay(desk)
    desk.run(["xdotool", "type", "--delay", "30", "https://example.test/e2e-open"])
    desk.run(["xdotool", "key", "Return"])
    poll("the overlay window to be unmapped", lambda: desk.overlay() is None)
    desk.button(False)
    time.sleep(DISMISSAL_GUARD)  # a hold-off the program asks for, not a wait for something
    poll("the stand-in handler to be called with the address",
         lambda: os.path.exists(opened) and "https://example.test/e2e-open" in open(opened).read())
    log("ok: a typed address opened through xdg-open in the https handler")

    run.step = "a secondary and a primary click on wedges"
    # The default spiral: card k's wedge spans -pi/2 + k*pi/4 to the next eighth
    # around the panel's centre, further out for later cards. Cards are in
    # recency order: A (active), B (selected), C.
    desk.pointer_to(*centre)
    press_until_overlay(desk, hold=0.1)
    time.sleep(0.3)  # a hold after the release, not a wait for something
    overlay = desk.overlay()
    if overlay is None:
        raise Failure("the overlay closed after a 0.1 s tap")
    ox, oy, ow, oh = desk.geometry(overlay)
    wedge = lambda k, reach: (int(ox + ow / 2 + reach * min(ow, oh) / 2 * math.cos(-math.pi * (3 - 2 * k) / 8)),
                              int(oy + oh / 2 + reach * min(ow, oh) / 2 * math.sin(-math.pi * (3 - 2 * k) / 8)))
    seen = len(app.log_text())
    later = lambda pattern: lambda: re.search(pattern, app.log_text()[seen:])
    desk.pointer_to(*wedge(1, 0.72))
    desk.run(["xdotool", "click", "3"])
    poll("the context menu of card 1", later(r"right-click on card 1 .*\n(.*\n)*.*context menu at screen"))
    desk.run(["xdotool", "key", "Escape"])
    poll("the context menu to close", later(r"context menu closed; overlay still visible: true"))
    if desk.overlay() is None:
        raise Failure("the overlay closed with its context menu")
    desk.pointer_to(*wedge(2, 0.72))
    desk.run(["xdotool", "click", "1"])
    poll("the click on card 2's wedge", later(r"card 2 clicked via local monitor"))
    wait_overlay_gone(desk)
    expect_active(desk, c)
    log("ok: a secondary click on a wedge opened its menu; a click on %s's wedge switched to it" % c)

    run.step = "--probe"
    probe = subprocess.run([program, "--probe"], env=dict(env, DISPLAY=desk.display), capture_output=True,
                           text=True, timeout=30, stdin=subprocess.DEVNULL)
    if probe.returncode != 0:
        raise Failure("--probe exited with status %d" % probe.returncode)
    heading = "Spiral contents, in order:"  # the default layout, named
    if heading not in probe.stdout:
        raise Failure("--probe printed no \"%s\":\n%s" % (heading, probe.stdout))
    strip = probe.stdout.split(heading, 1)[1].split("\n\n", 1)[0]
    for title in TITLES:
        if title not in strip:
            raise Failure("--probe lists no %s under \"%s\":\n%s" % (title, heading, strip))
    log("ok: --probe lists the three xterms")

    run.step = "a settings file that is not JSON"
    app.stop()
    settings_dir = os.path.join(config, "Ambrellis")
    settings = [os.path.join(settings_dir, f) for f in os.listdir(settings_dir) if f.endswith(".json")] \
        if os.path.isdir(settings_dir) else []
    if not settings:
        os.makedirs(settings_dir, exist_ok=True)
        settings = [os.path.join(settings_dir, "settings.json")]
    for path in settings:
        with open(path, "w") as f:
            f.write("this is { not JSON")
    app = Switcher(procs, desk, program, env, stderr_path)
    app.wait_for("the start line after a broken settings file", START_LINE, STARTUP_DEADLINE)
    moved = app.wait_for("the settings file's set-aside line", SET_ASIDE_LINE)
    if not os.path.exists(moved.group(2)):
        raise Failure("the settings file was not moved to " + moved.group(2))
    desk.pointer_to(*centre)
    first_press = press_until_overlay(desk, hold=0.4, first=True)
    wait_overlay_gone(desk)
    told = app.wait_for("the user's notice of the set-aside file", TOLD_LINE)
    if told.group(1) != moved.group(2):
        raise Failure("the user was told of %s, not %s" % (told.group(1), moved.group(2)))
    log("ok: a broken settings file was set aside, the user told, and a press opened the overlay in %.0f ms"
        % (first_press * 1000))
    app.stop()

    run.step = "hostile desktop entries"
    # Thousands of entries, an icon that is a FIFO (open() on it blocks for ever)
    # and an entry linked to /dev/zero: the start does not wait for any of them,
    # and SIGTERM still ends the program.
    data = os.path.join(scratch, "hostile-data")
    install_hostile_entries(data, 2000)
    app = Switcher(procs, desk, program, dict(env, XDG_DATA_HOME=data, XDG_DATA_DIRS=data), stderr_path)
    app.wait_for("the start line with hostile desktop entries", START_LINE, STARTUP_DEADLINE)
    desk.pointer_to(*centre)
    first_press = press_until_overlay(desk, hold=0.4, first=True)
    wait_overlay_gone(desk)
    app.process.terminate()
    try:
        app.process.wait(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        raise Failure("SIGTERM did not end the program within %.1f s" % DEADLINE)
    app.stop()
    log("ok: 2000 desktop entries, a FIFO icon and an endless entry: started, opened (in %.0f ms), stopped by "
        "SIGTERM" % (first_press * 1000))

    run.step = "a session bus that never answers"
    silent_path = os.path.join(scratch, "silent-bus")
    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    silent.bind(silent_path)
    silent.listen(64)  # the kernel accepts; nobody answers
    try:
        started = time.monotonic()
        app = Switcher(procs, desk, program, dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + silent_path),
                       stderr_path)
        app.wait_for("the start line beside a silent session bus", START_LINE, STARTUP_DEADLINE)
        silent_start = time.monotonic() - started
        # The bus's handshake has a 0.25 s deadline, run beside the rest of the start.
        # Starts on a loaded machine vary by a second or more; a bus that held the
        # start would hold it for good (Qt D-Bus has no deadline of its own).
        if silent_start > 2 * first_start + 1.0:
            raise Failure("a silent session bus delayed the start: %.2f s against %.2f s"
                          % (silent_start, first_start))
        app.wait_for("the silent bus's line", re.compile(r"the session bus did not answer"))
        desk.pointer_to(*centre)
        first_press = press_until_overlay(desk, hold=0.4, first=True)
        wait_overlay_gone(desk)
        log("ok: beside a silent session bus it started in %.2f s (%.2f s without a bus) and a press "
            "opened the overlay in %.0f ms" % (silent_start, first_start, first_press * 1000))
        app.stop()
    finally:
        silent.close()

    run.step = "two monitors"
    wide = Desktop(procs, 2560, 800, env)
    # The left monitor takes over the server's one output, so the whole-screen
    # monitor is gone and the two halves are all there is.
    wide.run(["xrandr", "--setmonitor", "e2e-right", "1280/338x800/211+1280+0", "none"])
    wide.run(["xrandr", "--setmonitor", "e2e-left", "1280/338x800/211+0+0", "screen"])
    monitors = wide.run(["xrandr", "--listmonitors"])
    if "e2e-left" not in monitors or "e2e-right" not in monitors or "Monitors: 2" not in monitors:
        raise Failure("xrandr did not split the screen:\n" + monitors)
    run.desk = desk = wide
    app = Switcher(procs, wide, program, env, stderr_path)
    app.wait_for("the start line on the two-monitor desktop", START_LINE, STARTUP_DEADLINE)
    wide.activate(a)
    wide.activate(b)
    # Just inside the second monitor: a panel centred on the pointer would reach
    # into the first one unless it is kept inside the pointer's monitor.
    wide.pointer_to(1280 + 40, 400)
    first_press = press_until_overlay(wide, hold=0.1, first=True)
    x, y, w, h = wide.geometry(wide.overlay())
    # The tap left it open; a second press closes it.
    wide.button(True)
    wide.button(False)
    if not (1280 <= x and x + w <= 2560 and 0 <= y and y + h <= 800):
        raise Failure("the overlay %dx%d+%d+%d lies outside the second monitor 1280x800+1280+0" % (w, h, x, y))
    wait_overlay_gone(wide)
    log("ok: the overlay %dx%d+%d+%d lies inside the second monitor (first press to overlay %.0f ms)"
        % (w, h, x, y, first_press * 1000))
    app.stop()


def main():
    return run_test(__doc__, "the end-to-end test", TOOLS, "e2e", "ambrellis-e2e-", drive)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

#!/usr/bin/env python3
"""Browser tabs on a real X11 desktop: its own Xvfb, openbox, a private session bus
(whose accessibility bus at-spi2-core starts on demand), three local pages served on
127.0.0.1 in one real Chromium window, and the built program. Typing a background
tab's title and Return must select that tab in that window.

    browser_tabs_e2e.py PROGRAM ARTIFACT_DIR

Exits 0 when every check holds, 1 on the first failure (a screenshot and the
program's standard error are kept in ARTIFACT_DIR), 77 when a tool is missing.
"""

import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_test import (SKIP, START_LINE, STARTUP_DEADLINE, Desktop, Failure, Processes,  # noqa: E402
                      Switcher, log, poll, press_until_overlay, report_failure, wait_overlay_gone)

TOOLS = ["Xvfb", "openbox", "xterm", "xdotool", "xprop", "xwininfo", "xwd", "dbus-daemon", "chromium"]
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# One word each: typed into the search, they need no space key.
PAGES = {"amber.html": "Amberlighthouse", "cobalt.html": "Cobaltharbour", "crimson.html": "Crimsonorchard"}
CONNECTED_LINE = re.compile(r"accessibility bus connected")
TABS_LINE = re.compile(r"found (\d+) browser tabs to search|browser tab search (exceeded) 750 ms")
# Chromium starts slowly on a loaded machine, and builds its tree after the first paint.
BROWSER_DEADLINE = 40.0


class Pages(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        name = self.path.lstrip("/")
        if name not in PAGES:
            self.send_error(404)
            return
        body = ("<!doctype html><title>%s</title><p>%s</p>" % (PAGES[name], PAGES[name])).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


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


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, artifacts = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if not os.access(BUS_LAUNCHER, os.X_OK):
        missing.append("at-spi2-core")
    if missing:
        log("SKIP: the browser-tab test needs %s (scripts/setup.sh installs them)" % ", ".join(missing))
        return SKIP
    os.makedirs(artifacts, exist_ok=True)
    began = time.monotonic()
    procs = Processes()
    scratch = tempfile.mkdtemp(prefix="ambrellis-tabs-")
    desk = None
    server = None
    step = "setting up"
    stderr_path = os.path.join(artifacts, "e2e-tabs-ambrellis-stderr.log")
    try:
        config = os.path.join(scratch, "config")
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(config)
        os.makedirs(runtime, mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
                            "AT_SPI_BUS_ADDRESS")}
        env.update({
            "XDG_CONFIG_HOME": config,
            "XDG_RUNTIME_DIR": runtime,
            "HOME": scratch,
            "QT_QPA_PLATFORM": "xcb",
            "PULSE_SERVER": "unix:" + os.path.join(scratch, "no-pulse-server"),
            # The overlay's key handling and the tab fetch log at debug level: a failure shows them.
            "AMBRELLIS_LOG_DEBUG": "1",
        })
        step = "starting the session bus"
        env["DBUS_SESSION_BUS_ADDRESS"] = session_bus(procs, scratch, env)

        step = "serving the pages on 127.0.0.1"
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = "http://127.0.0.1:%d/" % server.server_address[1]

        step = "starting the desktop"
        desk = Desktop(procs, 1280, 800, env)
        step = "starting Ambrellis"
        app = Switcher(procs, desk, program, env, stderr_path)
        app.wait_for("the start line", START_LINE, STARTUP_DEADLINE)
        # It switches the bus's accessibility flag on, so the browser started next
        # registers its tree.
        app.wait_for("the accessibility bus", CONNECTED_LINE, STARTUP_DEADLINE)

        step = "starting Chromium with three tabs"
        names = sorted(PAGES)
        procs.start(["chromium", "--no-sandbox", "--user-data-dir=" + os.path.join(scratch, "chromium"),
                     "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
                     "--force-renderer-accessibility", "--window-position=0,0", "--window-size=900,650"]
                    + [base + n for n in names], env=desk.env)
        first = PAGES[names[0]]
        window = poll("the Chromium window showing " + first,
                      lambda: desk.window_named("%s - Chromium" % first), BROWSER_DEADLINE, 0.1)
        log("ok: Chromium shows %s with three tabs" % first)

        step = "typing a background tab's title"
        target = PAGES[names[2]]
        desk.pointer_to(640, 400)
        found = 0
        end = time.monotonic() + BROWSER_DEADLINE
        # The tree appears a moment after the window: present again until the tabs show.
        while True:
            seen = len(app.log_text())
            # The button stays down while typing: the overlay stays up however the
            # press is read.
            press_until_overlay(desk)
            desk.run(["xdotool", "type", "--delay", "20", target])
            line = poll("the tab listing", lambda: TABS_LINE.search(app.log_text()[seen:]))
            # A first look at a browser can exceed the search's wait: look again.
            found = int(line.group(1)) if line.group(1) else 0
            if found >= 3 or time.monotonic() > end:
                break
            desk.run(["xdotool", "key", "Escape"])
            desk.run(["xdotool", "key", "Escape"])
            desk.button(False)
            wait_overlay_gone(desk)
            time.sleep(0.5)  # lets the browser build its tree before the next look
        if found < 3:
            raise Failure("the switcher listed %d browser tabs, expected 3" % found)
        log("ok: the switcher listed %d browser tabs" % found)

        step = "Return on the tab card"
        desk.run(["xdotool", "key", "Return"])
        wait_overlay_gone(desk)
        desk.button(False)
        poll("Chromium to show " + target, lambda: desk.window_named("%s - Chromium" % target) == window)
        poll("the Chromium window to be active", lambda: desk.active_window() == window)
        log("ok: Return selected the %s tab in its window" % target)
        app.stop()

        log("PASS: the browser-tab test took %.1f s" % (time.monotonic() - began))
        return 0
    except Failure as e:
        report_failure(desk, os.path.join(artifacts, "e2e-tabs-failure.xwd"), stderr_path, step, e)
        return 1
    finally:
        if server is not None:
            server.shutdown()
        procs.stop_all()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

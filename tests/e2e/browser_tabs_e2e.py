#!/usr/bin/env python3
"""Browser tabs on a real X11 desktop: its own Xvfb, openbox, a private session bus
(whose accessibility bus at-spi2-core starts on demand), three local pages served on
127.0.0.1 in one real Chromium window, then in one real Firefox window, and the
built program. For each browser: typing a background tab's title and Return must
select that tab in that window; "Search through Tabs" from the window card's menu
must list the window's tabs, and Return on one selects it.

    browser_tabs_e2e.py PROGRAM ARTIFACT_DIR

Exits 0 when every check holds, 1 on the first failure (a screenshot and the
program's standard error are kept in ARTIFACT_DIR), 77 when a tool is missing.
"""

import http.server
import math
import os
import re
import shutil
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_test import (START_LINE, STARTUP_DEADLINE, Desktop, Failure, Switcher, log, poll,  # noqa: E402
                      press_until_overlay, run_test, wait_overlay_gone)

TOOLS = ["Xvfb", "openbox", "xterm", "xdotool", "xprop", "xwininfo", "xwd", "dbus-daemon", "gdbus", "chromium"]
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# One word each: typed into the search, they need no space key.
PAGES = {"amber.html": "Amberlighthouse", "cobalt.html": "Cobaltharbour", "crimson.html": "Crimsonorchard"}
CONNECTED_LINE = re.compile(r"accessibility bus connected")
TABS_LINE = re.compile(r"found (\d+) browser tabs to search|browser tab search (exceeded) 750 ms")
# Browsers start slowly on a loaded machine, and build their trees after the first paint.
BROWSER_DEADLINE = 40.0
# A starved browser can take seconds to follow a selected tab in its title.
BROWSER_REACTION = 15.0
READ_LINE = re.compile(r"accessibility bus: \d+ tabs of process \d+ in ([\d.]+) ms( \(strip looked for\))?")
TAP_LINE = re.compile(r"tap detected")
MENU_LINE = re.compile(r"right-click on card 0 .*\n(.*\n)*.*context menu at screen (-?\d+),(-?\d+)")
SCOPED_LINE = re.compile(r"search through tabs via accessibility: (\d+) tabs, window (\d+), visible (\d+)")
# The program's debug line for a shown pop-up menu: its rectangle and each row's, on the X screen.
MENU_ROWS_LINE = re.compile(r"pop-up menu shown at (-?\d+),(-?\d+) (\d+)x(\d+); rows: (.*)")
MENU_ROW = re.compile(r'"([^"]*)" (-?\d+),(-?\d+) (\d+)x(\d+)')
SEARCH_BUTTON = re.compile(r"^Search through (\d+ )?Tabs?$")


class Browser:
    def __init__(self, name, command, title_format, argv):
        self.name = name
        self.command = command
        self.title_format = title_format
        self.argv = argv  # (scratch, urls) -> argv

    def title(self, page):
        return self.title_format % page


def chromium_argv(scratch, urls):
    return ["chromium", "--no-sandbox", "--user-data-dir=" + os.path.join(scratch, "chromium"),
            "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
            "--force-renderer-accessibility", "--window-position=0,0", "--window-size=900,650"] + urls


def firefox_argv(scratch, urls):
    profile = os.path.join(scratch, "firefox")
    os.makedirs(profile, exist_ok=True)
    # A fresh profile opens only the pages asked for: no welcome, import or
    # default-browser pages, no session to restore.
    prefs = {"browser.aboutwelcome.enabled": "false", "browser.shell.checkDefaultBrowser": "false",
             "browser.startup.homepage_override.mstone": '"ignore"', "datareporting.policy.firstRunURL": '""',
             "datareporting.policy.dataSubmissionEnabled": "false", "toolkit.telemetry.reportingpolicy.firstRun": "false",
             "browser.sessionstore.resume_from_crash": "false", "browser.tabs.warnOnClose": "false"}
    with open(os.path.join(profile, "user.js"), "w") as f:
        for key, value in prefs.items():
            f.write('user_pref("%s", %s);\n' % (key, value))
    return ["firefox-esr", "--no-remote", "--new-instance", "--profile", profile, "--width", "900",
            "--height", "650"] + urls


BROWSERS = [Browser("Chromium", "chromium", "%s - Chromium", chromium_argv),
            Browser("Firefox", "firefox-esr", "%s — Mozilla Firefox", firefox_argv)]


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


def menu_row(desk, app, seen, pattern):
    """The row of the pop-up menu shown after the log's offset seen whose label matches
    pattern, from the program's debug line of the shown menu's rows; the menu window
    must be on screen where the line says. Returns (label, x, y, width, height)."""
    shown = poll("the shown menu's rows", lambda: MENU_ROWS_LINE.search(app.log_text()[seen:]))
    menu = tuple(int(v) for v in shown.group(1, 2, 3, 4))
    rows = [(label, int(x), int(y), int(w), int(h)) for label, x, y, w, h in MENU_ROW.findall(shown.group(5))]
    found = [r for r in rows if pattern.search(r[0])]
    if not found:
        raise Failure("the menu has no row matching %s; its rows: %s" % (pattern.pattern, shown.group(5)))

    def on_screen():
        windows = desk.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.process.pid)], check=False)
        return any(desk.geometry(int(w)) == menu for w in windows.split())
    poll("the menu window at %d,%d %dx%d on screen" % menu, on_screen)
    return found[0]


def select_typed_tab(desk, app, browser, pages):
    """Typing the third page's title and Return selects that tab."""
    window = poll("the %s window showing %s" % (browser.name, pages[0]),
                  lambda: desk.window_named(browser.title(pages[0])), BROWSER_DEADLINE, 0.1)
    log("ok: %s shows %s with three tabs" % (browser.name, pages[0]))
    target = pages[2]
    began = len(app.log_text())
    desk.pointer_to(640, 400)
    found = 0
    latencies = []
    end = time.monotonic() + BROWSER_DEADLINE
    # The tree appears a moment after the window: present again until the tabs show.
    while True:
        seen = len(app.log_text())
        # The button stays down while typing: the overlay stays up however the
        # press is read.
        latencies.append(press_until_overlay(desk))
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
    desk.run(["xdotool", "key", "Return"])
    wait_overlay_gone(desk)
    desk.button(False)
    poll("%s to show %s" % (browser.name, target), lambda: desk.window_named(browser.title(target)) == window,
         BROWSER_REACTION)
    poll("the %s window to be active" % browser.name, lambda: desk.active_window() == window)
    log("ok: Return selected the %s tab in its %s window" % (target, browser.name))
    # Presses with the browser open: its strip is read off the press's path.
    desk.pointer_to(1100, 740)
    for i in range(6):
        latencies.append(press_until_overlay(desk, hold=0.4))
        wait_overlay_gone(desk)
    latencies.sort()
    reads = READ_LINE.findall(app.log_text()[began:])
    log("measured with %s open: press to mapped overlay over %d presses: median %.0f ms, worst %.0f ms; "
        "reads of its strip: %s ms" % (browser.name, len(latencies), latencies[len(latencies) // 2] * 1000,
                                       latencies[-1] * 1000,
                                       ", ".join(ms + (" (looked for)" if first else "") for ms, first in reads)))


def search_through_tabs(desk, app, browser, pages):
    """The browser window's card menu: its "Search through Tabs" row scopes the overlay
    to that window's three tabs and nothing else, and Return on the one typed selects it."""
    window = desk.window_named(browser.title(pages[2]))
    # Beside the browser, which may take a middle click on its page for its own.
    desk.pointer_to(1100, 740)
    # A tap keeps the overlay up. On a loaded machine the map can come so late that
    # the press reads as a hold and switches away: bring the window back and tap again.
    for attempt in range(4):
        desk.activate_window(window, "the %s window" % browser.name)
        seen = len(app.log_text())
        press_until_overlay(desk, hold=0.1)
        time.sleep(0.3)  # a hold after the release, not a wait for something
        if desk.overlay() is not None and TAP_LINE.search(app.log_text()[seen:]):
            break
        if desk.overlay() is not None:
            desk.run(["xdotool", "key", "Escape"])
        wait_overlay_gone(desk)
    else:
        raise Failure("four taps in a row were read as holds")
    # The default spiral puts the active window's card in the first wedge, from
    # -pi/2 to -pi/4 around the panel's centre.
    ox, oy, ow, oh = desk.geometry(desk.overlay())
    reach = 0.72 * min(ow, oh) / 2
    seen = len(app.log_text())
    desk.pointer_to(int(ox + ow / 2 + reach * math.cos(-3 * math.pi / 8)),
                    int(oy + oh / 2 + reach * math.sin(-3 * math.pi / 8)))
    desk.run(["xdotool", "click", "3"])
    poll("the menu of the %s window's card" % browser.name, lambda: MENU_LINE.search(app.log_text()[seen:]))
    label, x, y, w, h = menu_row(desk, app, seen, SEARCH_BUTTON)
    counted = SEARCH_BUTTON.search(label).group(1)
    if counted is not None and int(counted) != 3:
        raise Failure("the menu row reads \"%s\" for a window of 3 tabs" % label)
    seen = len(app.log_text())
    desk.pointer_to(x + w // 2, y + h // 2)
    desk.run(["xdotool", "click", "1"])
    scoped = poll("the window's tabs", lambda: SCOPED_LINE.search(app.log_text()[seen:]))
    tabs, scoped_window, shown = (int(v) for v in scoped.group(1, 2, 3))
    if (tabs, scoped_window, shown) != (3, window, 3):
        raise Failure("\"%s\" showed %d cards for %d tabs of window %d; expected the 3 tabs of window %d alone"
                      % (label, shown, tabs, scoped_window, window))
    log("ok: \"%s\" showed the %s window's 3 tabs alone" % (label, browser.name))
    target = pages[1]
    desk.run(["xdotool", "type", "--delay", "20", target])
    time.sleep(0.3)  # the search settles on a main-loop turn, not on anything the test can see
    desk.run(["xdotool", "key", "Return"])
    wait_overlay_gone(desk)
    poll("%s to show %s" % (browser.name, target), lambda: desk.window_named(browser.title(target)) == window,
         BROWSER_REACTION)
    log("ok: Return in the scoped search selected the %s tab" % target)


def drive(run):
    procs, program, scratch, stderr_path = run.procs, run.program, run.scratch, run.stderr_path
    # The overlay's key handling and the tab fetch log at debug level: a failure shows them.
    env = dict(run.env, AMBRELLIS_LOG_DEBUG="1")
    server = None
    try:
        run.step = "serving the pages on 127.0.0.1"
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = "http://127.0.0.1:%d/" % server.server_address[1]

        run.step = "starting the desktop"
        run.desk = desk = Desktop(procs, 1280, 800, env)
        run.step = "starting Ambrellis"
        app = Switcher(procs, desk, program, env, stderr_path)
        app.wait_for("the start line", START_LINE, STARTUP_DEADLINE)
        # It switches the bus's accessibility flag on, so the browser started next
        # registers its tree.
        app.wait_for("the accessibility bus", CONNECTED_LINE, STARTUP_DEADLINE)

        run.step = "presses without a browser"
        desk.pointer_to(1100, 740)
        baseline = []
        for i in range(6):
            baseline.append(press_until_overlay(desk, hold=0.4))
            wait_overlay_gone(desk)
        baseline.sort()
        log("measured without a browser: press to mapped overlay over 6 presses: median %.0f ms, worst %.0f ms"
            % (baseline[3] * 1000, baseline[-1] * 1000))
        ran = 0
        for browser in BROWSERS:
            if shutil.which(browser.command) is None:
                log("SKIP: %s is not installed (scripts/setup.sh installs it)" % browser.name)
                continue
            run.step = "starting %s with three tabs" % browser.name
            names = sorted(PAGES)
            started = procs.start(browser.argv(scratch, [base + n for n in names]), env=desk.env)
            run.step = "driving the tabs of %s" % browser.name
            select_typed_tab(desk, app, browser, [PAGES[n] for n in names])
            search_through_tabs(desk, app, browser, [PAGES[n] for n in names])
            procs.stop(started)
            poll("the %s window to close" % browser.name,
                 lambda: desk.window_named(browser.title(PAGES[names[1]])) is None)
            ran += 1
        if ran == 0:
            raise Failure("no browser ran")
        app.stop()
    finally:
        if server is not None:
            server.shutdown()


def main():
    missing = [] if os.access(BUS_LAUNCHER, os.X_OK) else ["at-spi2-core"]
    return run_test(__doc__, "the browser-tab test", TOOLS, "e2e-tabs", "ambrellis-tabs-", drive, private_bus=True,
                    missing=missing)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

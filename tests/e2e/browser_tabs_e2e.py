#!/usr/bin/env python3
"""Browser tabs on a real X11 desktop: its own Xvfb, openbox, a private session bus
(whose accessibility bus at-spi2-core starts on demand), three local pages served on
127.0.0.1 in one real Chromium window, then in one real Firefox window, and the
built program. For each browser: typing a background tab's title and Return must
select that tab in that window; "Search through Tabs" from the window card's menu
must list the window's tabs, and Return on one selects it. Then two maximised
Chromium windows on one spot, one private, with a tab playing a tone into a sound
server of the test's own and another muted, pages served over https with a CA the
test makes: the overlay's cards (read from the program's accessible elements) give
the playing tab and its window the sound badge and the muted tab and the private
window none, name the host of each window's shown tab alone, mark the private window;
the normal window's site icon comes over https and the private window's site is never
asked; each window's "Search through Tabs" lists exactly its own tabs.

    browser_tabs_e2e.py PROGRAM ARTIFACT_DIR

Exits 0 when every check holds, 1 on the first failure (a screenshot and the
program's standard error are kept in ARTIFACT_DIR), 77 when a tool is missing.
"""

import ast
import concurrent.futures
import http.server
import math
import os
import re
import shutil
import signal
import ssl
import struct
import sys
import threading
import time
import wave
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_test import (START_LINE, STARTUP_DEADLINE, Desktop, Failure, Switcher, log, poll,  # noqa: E402
                      press_until_overlay, run_test, wait_overlay_gone)

TOOLS = ["Xvfb", "openbox", "xterm", "xdotool", "xprop", "xwininfo", "xwd", "dbus-daemon", "gdbus", "chromium",
         "pulseaudio", "openssl"]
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
        for w in desk.find_windows(pid=app.process.pid):
            try:
                if desk.geometry(w) == menu:
                    return True
            except Failure:
                pass  # gone since it was found (a switch animation's window)
        return False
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


def open_tab_scope(desk, app, window, browser_name, count):
    """Taps, then picks "Search through Tabs" from the menu of the window's card (the
    active window's, first); checks the overlay then shows the window's count tabs
    alone. Returns the menu row's label."""
    # Beside the browser, which may take a middle click on its page for its own.
    desk.pointer_to(1100, 740)
    # A tap keeps the overlay up. On a loaded machine the map can come so late that
    # the press reads as a hold and switches away: bring the window back and tap again.
    for attempt in range(4):
        desk.activate_window(window, "the %s window" % browser_name)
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
    poll("the menu of the %s window's card" % browser_name, lambda: MENU_LINE.search(app.log_text()[seen:]))
    label, x, y, w, h = menu_row(desk, app, seen, SEARCH_BUTTON)
    counted = SEARCH_BUTTON.search(label).group(1)
    if counted is not None and int(counted) != count:
        raise Failure("the menu row reads \"%s\" for a window of %d tabs" % (label, count))
    seen = len(app.log_text())
    desk.pointer_to(x + w // 2, y + h // 2)
    desk.run(["xdotool", "click", "1"])
    scoped = poll("the window's tabs", lambda: SCOPED_LINE.search(app.log_text()[seen:]))
    tabs, scoped_window, shown = (int(v) for v in scoped.group(1, 2, 3))
    if (tabs, scoped_window, shown) != (count, window, count):
        raise Failure("\"%s\" showed %d cards for %d tabs of window %d; expected the %d tabs of window %d alone"
                      % (label, shown, tabs, scoped_window, window, count, window))
    log("ok: \"%s\" showed the %s window's %d tabs alone" % (label, browser_name, count))
    return label


def search_through_tabs(desk, app, browser, pages):
    """The browser window's card menu: its "Search through Tabs" row scopes the overlay
    to that window's three tabs and nothing else, and Return on the one typed selects it."""
    window = poll("the %s window showing %s" % (browser.name, pages[2]),
                  lambda: desk.window_named(browser.title(pages[2])), BROWSER_REACTION)
    open_tab_scope(desk, app, window, browser.name, 3)
    target = pages[1]
    desk.run(["xdotool", "type", "--delay", "20", target])
    time.sleep(0.3)  # the search settles on a main-loop turn, not on anything the test can see
    desk.run(["xdotool", "key", "Return"])
    wait_overlay_gone(desk)
    poll("%s to show %s" % (browser.name, target), lambda: desk.window_named(browser.title(target)) == window,
         BROWSER_REACTION)
    log("ok: Return in the scoped search selected the %s tab" % target)


# ---- The accessibility bus, read as a screen reader would (through gdbus) -------------

GVARIANT_STRING = re.compile(r"'(?:[^'\\]|\\.)*'|\"(?:[^\"\\]|\\.)*\"")
GVARIANT_OBJECT = re.compile(r"\('([^']*)', (?:objectpath )?'([^']*)'\)")
ACCESSIBLE = "org.a11y.atspi.Accessible"
ROLE_FRAME, ROLE_MENU_ITEM, ROLE_PAGE_TAB, ROLE_PAGE_TAB_LIST, ROLE_PUSH_BUTTON, ROLE_LIST_ITEM = 23, 35, 37, 38, 43, 56
# Containers a tab strip sits in (frames, panels, fillers, sections …).
ROLES_DESCENDED = {ROLE_FRAME, 16, 69, 20, 28, 30, 39, 46, 53, 63, 67, 85, ROLE_PAGE_TAB_LIST}


def gvariant_strings(text):
    return [ast.literal_eval(s) for s in GVARIANT_STRING.findall(text)]


class AccessibilityBus:
    """Calls on the desktop's accessibility bus, each a gdbus run bounded by the
    desktop's deadline; the objects of one level of a walk are asked side by side."""

    def __init__(self, desk):
        self.desk = desk
        out = desk.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                        "--method", "org.a11y.Bus.GetAddress"])
        self.address = gvariant_strings(out)[0]
        self.pool = concurrent.futures.ThreadPoolExecutor(4)
        self.applications = {}

    def call(self, obj, method, *args, check=True):
        return self.desk.run(["gdbus", "call", "--address", self.address, "--dest", obj[0], "--object-path", obj[1],
                              "--method", method] + list(args), check=check)

    def children(self, obj):
        return GVARIANT_OBJECT.findall(self.call(obj, ACCESSIBLE + ".GetChildren", check=False))

    def name(self, obj):
        names = gvariant_strings(self.call(obj, "org.freedesktop.DBus.Properties.Get", ACCESSIBLE, "Name", check=False))
        return names[0] if names else ""

    def role(self, obj):
        found = re.search(r"uint32 (\d+)", self.call(obj, ACCESSIBLE + ".GetRole", check=False))
        return int(found.group(1)) if found else None

    def application_of(self, pid):
        if pid in self.applications:
            return self.applications[pid]
        for obj in self.children(("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")):
            out = self.call(("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                            "org.freedesktop.DBus.GetConnectionUnixProcessID", obj[0], check=False)
            if re.search(r"\b%d\b" % pid, out):
                self.applications[pid] = obj
                return obj
        return None

    def walk(self, root, descend, max_depth=20, named=lambda role: True, until=None):
        """Every object under root as (object, role, name, parent), level by level;
        descend(role, name) says whether to look below one, named(role) whether its
        name is read (else it is ""), until(found) whether to stop after a level."""
        found = []
        level = [root]
        for depth in range(max_depth):
            kids = [(k, parent) for parent, ks in zip(level, self.pool.map(self.children, level)) for k in ks]
            if not kids:
                break

            def describe(kid):
                role = self.role(kid[0])
                return kid[0], role, self.name(kid[0]) if named(role) else "", kid[1]
            described = list(self.pool.map(describe, kids))
            found += described
            if until is not None and until(found):
                break
            level = [o for o, role, name, parent in described if descend(role, name)]
        return found


def overlay_labels(bus, app):
    """The labels of the cards the overlay shows, as the program tells assistive
    technology."""
    program = poll("the program on the accessibility bus", lambda: bus.application_of(app.process.pid))
    labels = []
    cards = (ROLE_PUSH_BUTTON, ROLE_LIST_ITEM)
    for obj, role, name, parent in bus.walk(program, lambda role, name: role not in cards, 4,
                                            named=lambda role: role in cards):
        if role in cards:  # a card: a button, or an item of a list
            labels.append(name)
    return labels


# ---- A playing tab, a muted one and a private window, with site icons over https ------

# A site each: muting a site mutes every tab of it.
HOSTS = ["127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"]
# One word each, with a part in common: typing "lark" finds every one.
SOUND_PAGES = [("song.html", "Songlark", HOSTS[0], True), ("hush.html", "Hushlark", HOSTS[1], True),
               ("fern.html", "Fernlark", HOSTS[2], False)]
PRIVATE_PAGE = ("veil.html", "Veillark", HOSTS[3], False)
COMMON_PART = "lark"
ICON_AGENT = "Ambrellis/1.0 favicon resolver"
PUBLISHED_ICON_LINE = re.compile(r"published a layered site icon for a browser window")
INSPECTED_LINE = re.compile(r"inspected (\d+) of (\d+) browser windows \((\d+) reported by their browsers\), (\d+) incognito")
TAB_LABEL = re.compile(r"^[^,]*, (?P<title>[^,]*), tab, (?P<host>[^,]*)(?P<rest>(, [^,]*)*)$")


def tone_wav(path):
    """A second of a quiet 440 Hz tone, looped by the pages."""
    rate = 8000
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(3000 * math.sin(2 * math.pi * 440 * i / rate)))
                               for i in range(rate)))


def square_png(side, rgb):
    row = b"\x00" + bytes(rgb) * side
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * side)) + chunk(b"IEND", b""))


def test_certificates(scratch, desk):
    """A CA of the test's own and a certificate from it for every host; returns
    (CA file, certificate file, key file)."""
    folder = os.path.join(scratch, "tls")
    os.makedirs(folder)
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    cert, key, request = (os.path.join(folder, n) for n in ("site.pem", "site.key", "site.csr"))
    extensions = os.path.join(folder, "site.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                % ",".join("IP:" + h for h in HOSTS))
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    desk.run(["openssl", "req", "-x509"] + ec + ["-keyout", ca_key, "-out", ca, "-days", "2", "-subj",
              "/CN=Ambrellis e2e test CA", "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign"])
    desk.run(["openssl", "req"] + ec + ["-keyout", key, "-out", request, "-subj", "/CN=" + HOSTS[0]])
    desk.run(["openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out",
              cert, "-days", "2", "-extfile", extensions])
    return ca, cert, key


class SitePages:
    """The pages over https on each host, one server per host; every request kept as
    (host, path, user agent)."""

    def __init__(self, scratch, cert, key):
        self.requests = []
        lock = threading.Lock()
        tone = os.path.join(scratch, "tone.wav")
        tone_wav(tone)
        with open(tone, "rb") as f:
            files = {"/tone.wav": ("audio/wav", f.read()), "/icon.png": ("image/png", square_png(32, (200, 60, 30)))}
        # The site's front page names its icon (there is no /favicon.ico).
        files["/"] = ("text/html; charset=utf-8", b'<!doctype html><title>Site</title><link rel="icon" href="/icon.png">')
        for name, title, host, sound in SOUND_PAGES + [PRIVATE_PAGE]:
            audio = '<audio src="/tone.wav" autoplay loop></audio>' if sound else ""
            files["/" + name] = ("text/html; charset=utf-8",
                                 ('<!doctype html><title>%s</title><link rel="icon" href="/icon.png"><p>%s</p>%s'
                                  % (title, title, audio)).encode())
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        pages = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with lock:
                    pages.requests.append((self.server.server_address[0], self.path.split("?")[0],
                                           self.headers.get("User-Agent", "")))
                found = files.get(self.path.split("?")[0])
                if found is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", found[0])
                self.send_header("Content-Length", str(len(found[1])))
                self.end_headers()
                self.wfile.write(found[1])

            def log_message(self, *args):
                pass

        self.servers = {}
        for host in HOSTS:
            server = http.server.ThreadingHTTPServer((host, 0), Handler)
            # The handshake runs in the request's thread: a stalled client holds no other.
            server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self.servers[host] = server

    def url(self, page):
        name, title, host, sound = page
        return "https://%s:%d/%s" % (host, self.servers[host].server_address[1], name)

    def icon_requests(self, host):
        return [r for r in list(self.requests) if r[0] == host and r[2] == ICON_AGENT]

    def shutdown(self):
        for server in self.servers.values():
            server.shutdown()


def pulse_server(procs, scratch, env):
    """A sound server of the test's own with one null sink; returns its address."""
    folder = os.path.join(scratch, "pulse")
    os.makedirs(folder, mode=0o700)
    socket_path = os.path.join(folder, "native")
    procs.start(["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                 "--disable-shm=yes", "--load=module-null-sink sink_name=e2e",
                 "--load=module-native-protocol-unix socket=%s auth-anonymous=1" % socket_path],
                env=dict(env, HOME=folder, XDG_RUNTIME_DIR=folder))
    poll("the sound server's socket", lambda: os.path.exists(socket_path), STARTUP_DEADLINE)
    return "unix:" + socket_path


def tab_lists(bus, chromium):
    """The lists that hold Chromium's page tabs, found by one walk of its tree."""
    found = bus.walk(chromium, lambda role, name: role in ROLES_DESCENDED, named=lambda role: False,
                     until=lambda found: any(role == ROLE_PAGE_TAB for o, role, name, parent in found))
    return list({parent for o, role, name, parent in found if role == ROLE_PAGE_TAB})


def page_tabs(bus, lists):
    """The page tabs of the lists, (object, name)."""
    return [(o, bus.name(o)) for tab_list in lists for o in bus.children(tab_list)]


def extents(bus, obj):
    numbers = re.findall(r"-?\d+", bus.call(obj, "org.a11y.atspi.Component.GetExtents", "uint32 0", check=False))
    return tuple(int(v) for v in numbers[:4]) if len(numbers) >= 4 else None


def mute_tab(bus, chromium, title):
    """Mutes the tab named title once it plays, as a user does: "Mute site" from the
    tab's context menu. Waits for the tab to say it is muted."""
    lists = poll("Chromium's tab strip", lambda: tab_lists(bus, chromium), BROWSER_DEADLINE, 0.5)

    def playing():
        for o, name in page_tabs(bus, lists):
            if name.startswith(title + " - Audio playing"):
                return o
        return None
    tab = poll("the %s tab to play" % title, playing, BROWSER_DEADLINE, 0.5)
    before = set(bus.children(chromium))
    x, y, w, h = extents(bus, tab)
    bus.desk.pointer_to(x + w // 2, y + h // 2)
    bus.desk.run(["xdotool", "click", "3"])

    def menu_item():
        for top in set(bus.children(chromium)) - before:
            for o, role, name, parent in bus.walk(top, lambda role, name: role != ROLE_MENU_ITEM, 8,
                                                  named=lambda role: role == ROLE_MENU_ITEM):
                if name.startswith("Mute site") or name.startswith("Mute tab"):
                    return o
        return None
    item = poll("the \"Mute site\" item of the tab's menu", menu_item, BROWSER_REACTION, 0.2)
    bus.call(item, "org.a11y.atspi.Action.DoAction", "0")
    poll("the %s tab to be muted" % title, lambda: "Audio muted" in bus.name(tab), BROWSER_REACTION, 0.2)
    # A menu left open would hold the pointer, and the switcher's button with it.
    if set(bus.children(chromium)) - before:
        bus.desk.run(["xdotool", "key", "Escape"])


def tab_labels(labels):
    """The tab cards among the labels: title -> (host, the rest of the label)."""
    out = {}
    for label in labels:
        m = TAB_LABEL.match(label)
        if m:
            out[m.group("title")] = (m.group("host"), m.group("rest"))
    return out


def sound_and_private_windows(run, desk, app, bus, pages):
    """Two maximised Chromium windows at one spot: one with a playing tab, a muted one
    and a shown page on a host of its own, one private. Typing what every page's title
    has lists each tab with its own badge and address and marks the private window;
    site icons come over https for the normal window alone. Returns the browser's
    process and the two windows."""
    procs, scratch = run.procs, run.scratch
    profile = os.path.join(scratch, "chromium-sound")
    common = ["chromium", "--no-sandbox", "--user-data-dir=" + profile]
    argv = common + ["--no-first-run", "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
                     "--force-renderer-accessibility", "--start-maximized",
                     "--autoplay-policy=no-user-gesture-required",
                     # The pages' certificate comes from the test's own CA, which only the switcher trusts.
                     "--ignore-certificate-errors"]
    run.step = "starting Chromium with a playing tab"
    started = procs.start(argv + [pages.url(SOUND_PAGES[0])], env=desk.env)
    window = poll("the Chromium window showing %s" % SOUND_PAGES[0][1],
                  lambda: desk.window_named(SOUND_PAGES[0][1] + " - Chromium"), BROWSER_DEADLINE, 0.1)
    # Each page opened in front of the last, so each starts its sound while shown.
    for page in SOUND_PAGES[1:]:
        procs.start(common + [pages.url(page)], env=desk.env)
        poll("the Chromium window to show %s" % page[1], lambda: desk.window_named(page[1] + " - Chromium") == window,
             BROWSER_DEADLINE, 0.1)
    chromium = poll("Chromium on the accessibility bus", lambda: bus.application_of(started.pid), BROWSER_DEADLINE, 0.5)
    run.step = "muting the %s tab" % SOUND_PAGES[1][1]
    mute_tab(bus, chromium, SOUND_PAGES[1][1])
    log("ok: %s plays, %s is muted, %s is shown" % tuple(p[1] for p in SOUND_PAGES))

    run.step = "opening a private window"
    procs.start(common + ["--incognito", pages.url(PRIVATE_PAGE)], env=desk.env)
    private = poll("the private window showing %s" % PRIVATE_PAGE[1],
                   lambda: desk.window_named(PRIVATE_PAGE[1] + " - Chromium"), BROWSER_DEADLINE, 0.1)
    poll("both windows maximised at one spot", lambda: desk.geometry(window) == desk.geometry(private))
    log("ok: a private window lies on the normal one at %d,%d %dx%d" % desk.geometry(window))

    run.step = "a first look at the windows"
    # The switcher first asks a browser for its windows once an overlay is gone (the
    # consent a browser may ask for must not come over one): a first look, then the
    # answer that marks the private window.
    desk.pointer_to(640, 400)
    seen = len(app.log_text())
    press_until_overlay(desk, hold=0.1)
    desk.run(["xdotool", "key", "Escape"])
    wait_overlay_gone(desk)
    poll("the browser's answer for its windows", lambda: INSPECTED_LINE.search(app.log_text(), seen), BROWSER_REACTION)

    run.step = "typing what every page's title has"
    expected = {title: (host if i == len(SOUND_PAGES) - 1 else "", sound and i == 0)
                for i, (name, title, host, sound) in enumerate(SOUND_PAGES)}
    expected[PRIVATE_PAGE[1]] = (PRIVATE_PAGE[2], False)
    end = time.monotonic() + BROWSER_DEADLINE
    while True:
        seen = len(app.log_text())
        press_until_overlay(desk)
        desk.run(["xdotool", "type", "--delay", "20", COMMON_PART])
        line = poll("the tab listing", lambda: TABS_LINE.search(app.log_text()[seen:]))
        found = int(line.group(1)) if line.group(1) else 0
        if found >= len(expected):
            break
        if time.monotonic() > end:
            raise Failure("the switcher listed %d browser tabs, expected %d" % (found, len(expected)))
        desk.run(["xdotool", "key", "Escape"])
        desk.run(["xdotool", "key", "Escape"])
        desk.button(False)
        wait_overlay_gone(desk)
        time.sleep(0.5)  # lets the browser settle its tree before the next look
    normal_title, private_title = SOUND_PAGES[-1][1] + " - Chromium", PRIVATE_PAGE[1] + " - Chromium"

    def fault(labels):
        """What the cards get wrong, or None."""
        tabs = tab_labels(labels)
        if set(tabs) != set(expected):
            return "cards for the tabs %s, expected %s" % (sorted(tabs), sorted(expected))
        for title, (host, plays) in expected.items():
            shown_host, rest = tabs[title]
            if shown_host != host:
                return "the %s tab's card names the host \"%s\", expected \"%s\"" % (title, shown_host, host)
            if ("playing audio" in rest) != plays:
                return "the %s tab's card %s a sound badge" % (title, "lacks" if plays else "shows")
        windows = {label.split(", ")[1]: label.split(", ") for label in labels
                   if not TAB_LABEL.match(label) and label.count(", ") >= 1}
        if normal_title not in windows or private_title not in windows:
            return "no card for each Chromium window"
        if "incognito" not in windows[private_title] or "incognito" in windows[normal_title]:
            return "the private window alone should be marked incognito"
        # The window with the playing tab plays; the private one on the same spot does not.
        if not any("playing audio" in part for part in windows[normal_title]):
            return "the window with the playing tab lacks a sound badge"
        if any("playing audio" in part for part in windows[private_title]):
            return "the private window, which plays nothing, shows a sound badge"
        return None
    labels = []
    end = time.monotonic() + BROWSER_REACTION
    while True:
        labels = overlay_labels(bus, app)
        wrong = fault(labels)
        if wrong is None:
            break
        if time.monotonic() > end:
            raise Failure("%s; the cards read: %s" % (wrong, labels))
        time.sleep(0.2)  # the badges and marks come in as the answers do
    log("ok: the playing tab and its window show the sound badge, the muted tab and the private window none, "
        "only the shown tabs name their hosts, and the private window's card alone is marked incognito")
    desk.run(["xdotool", "key", "Escape"])
    desk.run(["xdotool", "key", "Escape"])
    desk.button(False)
    wait_overlay_gone(desk)

    run.step = "site icons over https"
    try:
        app.wait_for("the normal window's site icon", PUBLISHED_ICON_LINE, BROWSER_REACTION)
    except Failure as e:
        raise Failure("%s; the switcher asked the sites: %s" % (e, [r for r in pages.requests if r[2] == ICON_AGENT]))
    if not any(path == "/icon.png" for host, path, agent in pages.icon_requests(SOUND_PAGES[-1][2])):
        raise Failure("the switcher did not fetch the icon the site names from %s, the shown page's host; it asked: %s"
                      % (SOUND_PAGES[-1][2], pages.icon_requests(SOUND_PAGES[-1][2])))
    if pages.icon_requests(PRIVATE_PAGE[2]):
        raise Failure("the switcher asked the private window's site for an icon: %s"
                      % pages.icon_requests(PRIVATE_PAGE[2]))
    log("ok: the normal window's site icon came over https from %s; the private window's site was not asked"
        % SOUND_PAGES[-1][2])
    return started, window, private


def scoped_tabs(desk, app, bus, window, titles):
    """The window card's "Search through Tabs" lists exactly the window's own tabs."""
    label = open_tab_scope(desk, app, window, "Chromium", len(titles))
    shown = poll("the scoped tabs' cards", lambda: set(tab_labels(overlay_labels(bus, app))) or None)
    if shown != set(titles):
        raise Failure("\"%s\" of window %d showed the tabs %s; expected %s"
                      % (label, window, sorted(shown), sorted(titles)))
    log("ok: \"%s\" of window %d showed its own tabs alone: %s" % (label, window, ", ".join(sorted(titles))))
    desk.run(["xdotool", "key", "Escape"])
    desk.run(["xdotool", "key", "Escape"])
    wait_overlay_gone(desk)


def drive(run):
    procs, program, scratch, stderr_path = run.procs, run.program, run.scratch, run.stderr_path
    # The overlay's key handling and the tab fetch log at debug level: a failure shows them.
    env = dict(run.env, AMBRELLIS_LOG_DEBUG="1")
    server = sites = None
    try:
        run.step = "serving the pages on 127.0.0.1"
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = "http://127.0.0.1:%d/" % server.server_address[1]
        run.step = "starting the sound server"
        env["PULSE_SERVER"] = pulse_server(procs, scratch, env)
        # Nothing between the switcher and the local sites.
        for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(proxy, None)
        env["no_proxy"] = env["NO_PROXY"] = ",".join(HOSTS)

        run.step = "starting the desktop"
        run.desk = desk = Desktop(procs, 1280, 800, env)
        run.step = "serving the pages over https"
        ca, cert, key = test_certificates(scratch, desk)
        sites = SitePages(scratch, cert, key)
        # The switcher trusts the test's CA as curl would; it tells assistive
        # technology what its cards say, which the checks read as a screen reader
        # would (one sets ScreenReaderEnabled, which Qt follows; this says it at once).
        env = dict(env, CURL_CA_BUNDLE=ca, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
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

        bus = AccessibilityBus(desk)
        started, window, private = sound_and_private_windows(run, desk, app, bus, sites)
        run.step = "searching each window's tabs"
        scoped_tabs(desk, app, bus, window, [p[1] for p in SOUND_PAGES])
        scoped_tabs(desk, app, bus, private, [PRIVATE_PAGE[1]])
        procs.stop(started)
        app.stop()
    finally:
        if server is not None:
            server.shutdown()
        if sites is not None:
            sites.shutdown()


def main():
    missing = [] if os.access(BUS_LAUNCHER, os.X_OK) else ["at-spi2-core"]
    return run_test(__doc__, "the browser-tab test", TOOLS, "e2e-tabs", "ambrellis-tabs-", drive, private_bus=True,
                    missing=missing)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the linker script that puts the functions a start runs side by side, run by hand.

    python3 scripts/start_order.py [PROGRAM] [--out Ambrellis/start-order.ld]

The program is started once under callgrind on the desktop of startup_figures.py
(Xvfb, openbox, three xterms, a private session bus), its profile dumped at the
"started" line, and every function of the program that ran by then is named, in the
order the profile lists them, in one output section placed before the rest of the code
(GNU ld's INSERT: the default script stays in force). Each first touch of a code page
maps the 64 KiB around it: with the start's functions spread over the whole program,
a start touched 2.4 MB of it. Run it again after large changes to what the start
runs; a function renamed since is only left where the link puts it.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "e2e"))
from e2e_test import Processes, session_bus  # noqa: E402
from startup_figures import START_LINE, isolated_env, start_desktop, stop_desktop  # noqa: E402

DEADLINE = 180.0  # a start under callgrind takes tens of seconds on a loaded machine
HEADER = """\
/* The functions a start runs, side by side (scripts/start_order.py writes this file
   from a profile of one start). */
"""


def dump_complete(path):
    """A callgrind dump ends with its totals line once written whole."""
    try:
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - 256))
            return b"\ntotals:" in f.read()
    except OSError:
        return False


def profiled_functions(dump, program):
    """The program's functions in a callgrind dump, each once, in the dump's order."""
    objects, functions, current, names, seen = {}, {}, None, [], set()
    entry = re.compile(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$")
    with open(dump, errors="replace") as f:
        for line in f:
            m = entry.match(line.rstrip("\n"))
            if not m:
                continue
            kind, index, name = m.groups()
            table = objects if kind.endswith("ob") else functions
            if name:
                table[index] = name
            if kind == "ob":
                current = objects.get(index)
            elif kind == "fn" and current and os.path.realpath(current) == program:
                name = functions[index]
                # Symbols only: no "(below main)" or recursion marks; cold parts stay apart.
                if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.$]*", name) and not name.endswith(".cold") and name not in seen:
                    seen.add(name)
                    names.append(name)
    return names


def sections(name):
    """The input sections GCC's -ffunction-sections gives the function: a constructor or
    destructor is emitted under its base-object name, which callgrind shows as the
    complete one."""
    if name.startswith("_GLOBAL__sub_I_"):
        return [".text.startup." + name]
    found = [name]
    for complete, base in (("C1E", "C2E"), ("D1E", "D2E")):
        if complete in name:
            found.append(name.replace(complete, base, 1))
    return [".text." + n for n in found]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", default="build/Ambrellis/Ambrellis")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                                      "Ambrellis", "start-order.ld"))
    args = parser.parse_args()
    for tool in ("Xvfb", "openbox", "xterm", "valgrind", "callgrind_control"):
        if not shutil.which(tool):
            raise SystemExit("%s is missing" % tool)
    program = os.path.realpath(args.program)
    scratch = tempfile.mkdtemp(prefix="ambrellis-start-order-")
    env = isolated_env(scratch)
    env["XDG_CONFIG_HOME"] = os.path.join(scratch, "config")
    procs, env = start_desktop(env)
    bus = Processes()
    try:
        env["DBUS_SESSION_BUS_ADDRESS"] = session_bus(bus, scratch, env)
        log_path = os.path.join(scratch, "start.log")
        profile = os.path.join(scratch, "callgrind.out")
        with open(log_path, "wb") as log:
            p = subprocess.Popen(["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + profile,
                                  program], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            end = time.monotonic() + DEADLINE
            while time.monotonic() < end and p.poll() is None:
                with open(log_path, "rb") as f:
                    if START_LINE.search(f.read()):
                        break
                time.sleep(0.05)
            else:
                p.kill()
                p.wait()
                with open(log_path, "rb") as f:
                    raise SystemExit("no start line:\n" + f.read()[-2000:].decode(errors="replace"))
            subprocess.run(["callgrind_control", "--dump", str(p.pid)], check=True, stdout=subprocess.DEVNULL)
            # The dump is written when the program next runs under callgrind's eye: the
            # stop waits for it, or the profile would be the exit's.
            dump = profile + ".1"
            end = time.monotonic() + DEADLINE
            while not dump_complete(dump):
                if time.monotonic() > end or p.poll() is not None:
                    raise SystemExit("callgrind wrote no dump at the start line")
                time.sleep(0.1)
            p.terminate()
            p.wait(timeout=60)
        names = profiled_functions(dump, program)
        if len(names) < 100:
            raise SystemExit("the profile names only %d of the program's functions; not written" % len(names))
        with open(args.out, "w") as out:
            out.write(HEADER + "SECTIONS\n{\n  .text.start :\n  {\n")
            for name in names:
                for section in sections(name):
                    out.write("    *(%s)\n" % section)
            out.write("  }\n}\nINSERT BEFORE .text;\n")
        print("%d functions ran by the start line; written to %s" % (len(names), args.out))
    finally:
        bus.stop_all()
        stop_desktop(procs, scratch)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fails when an include crosses a line the code keeps.

- The library's folders are layers, from the ground up; an include may point down
  or sideways, never up.
- The Linux implementations (platform/linux) are reached through the platform's
  interfaces: outside platform/linux only the wiring includes them (app/Shell.h,
  app/Shell.cpp and the program's Ambrellis/main.cpp). Tests, benchmarks and tools
  measure or show the implementations themselves and may include them.
- The simulated desktop (platform/simulated) is a library of its own that only
  tests, benchmarks and tools link: neither the library nor the program includes it.
- The X server is spoken to from platform/linux/x11 only: no other library file
  includes an xcb header or calls an xcb function.

Each offending include is listed as file:line. The argument, when given, is the
project's root (the folder holding AmbrellisCore/ and Ambrellis/).
"""
import os
import pathlib
import re
import sys

LAYERS = ["common", "platform", "triggers", "windows", "browsers",
          "overlay", "views", "controller", "app"]
RANK = {name: i for i, name in enumerate(LAYERS)}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
XCB_CALL = re.compile(r'\bxcb_\w+\s*\(')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")

LINUX = ("platform", "linux")
SIMULATED = ("platform", "simulated")
X11 = ("platform", "linux", "x11")
# Files that wire the Linux implementations in, by their path from the project's root.
LINUX_WIRING = {"AmbrellisCore/app/Shell.h", "AmbrellisCore/app/Shell.cpp", "Ambrellis/main.cpp"}


def layer_of(parts):
    return RANK.get(parts[0]) if parts else None


def under(parts, prefix):
    return tuple(parts[:len(prefix)]) == prefix


def sources(folder):
    for path in sorted(folder.rglob("*")):
        if path.suffix in SOURCE_SUFFIXES and path.is_file():
            yield path


def includes(path, core, rel):
    """(line number, target as a path below AmbrellisCore/) of each include of a
    file; a target that resolves beside the including file is taken from there, as
    the compiler does."""
    text = path.read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        name = match.group(1)
        beside = pathlib.PurePosixPath(os.path.normpath((rel.parent / name).as_posix()))
        if (core / beside).is_file() and not beside.as_posix().startswith(".."):
            target = beside
        else:
            target = pathlib.PurePosixPath(os.path.normpath(name))
        yield number, target


def check(root):
    core = root / "AmbrellisCore"
    problems = []
    unknown = []
    for path in sources(core):
        rel = pathlib.PurePosixPath(path.relative_to(core).as_posix())
        shown = f"AmbrellisCore/{rel}"
        own = layer_of(rel.parts)
        if own is None:
            unknown.append(shown)
            continue
        for number, target in includes(path, core, rel):
            if len(target.parts) < 2:
                continue  # a system header or one beside this file
            theirs = layer_of(target.parts)
            if theirs is not None and theirs > own:
                problems.append(f"{shown}:{number}: {LAYERS[own]} includes {LAYERS[theirs]} ({target})")
            if under(target.parts, LINUX) and not under(rel.parts, LINUX) and shown not in LINUX_WIRING:
                problems.append(f"{shown}:{number}: includes a Linux implementation ({target}); "
                                "use the platform's interface")
            if under(target.parts, SIMULATED) and not under(rel.parts, SIMULATED):
                problems.append(f"{shown}:{number}: includes the simulated desktop ({target}), "
                                "which only tests, benchmarks and tools link")
            if target.parts[0] == "xcb" and not under(rel.parts, X11):
                problems.append(f"{shown}:{number}: includes an xcb header ({target}) outside platform/linux/x11")
        if not under(rel.parts, X11):
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                if XCB_CALL.search(line.split("//", 1)[0]):
                    problems.append(f"{shown}:{number}: calls xcb outside platform/linux/x11")
    program = root / "Ambrellis"
    if program.is_dir():
        for path in sources(program):
            rel = pathlib.PurePosixPath(path.relative_to(program).as_posix())
            shown = f"Ambrellis/{rel}"
            for number, target in includes(path, core, pathlib.PurePosixPath()):
                if under(target.parts, LINUX) and shown not in LINUX_WIRING:
                    problems.append(f"{shown}:{number}: includes a Linux implementation ({target}); "
                                    "only Ambrellis/main.cpp wires them")
                if under(target.parts, SIMULATED):
                    problems.append(f"{shown}:{number}: includes the simulated desktop ({target}), "
                                    "which the program does not link")
    for name in unknown:
        problems.append(f"{name}: outside every layer ({', '.join(LAYERS)})")
    return problems


def main():
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    problems = check(root)
    if problems:
        print("Includes across the layers (common < platform < triggers < windows < browsers < overlay "
              "< views < controller < app) or the platform's seam (platform/linux only from its wiring, "
              "platform/simulated never from the library):")
        for p in problems:
            print("  " + p)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fails when a library file includes a header from a layer above its own.

The library's folders are layers, from the ground up; an include may point down
or sideways, never up. Each offending include is listed as file:line.
"""
import pathlib
import re
import sys

LAYERS = ["common", "platform", "triggers", "windows", "browsers",
          "overlay", "views", "controller", "app"]
RANK = {name: i for i, name in enumerate(LAYERS)}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def layer_of(parts):
    return RANK.get(parts[0]) if parts else None


def main():
    root = pathlib.Path(__file__).resolve().parent.parent / "AmbrellisCore"
    if len(sys.argv) > 1:
        root = pathlib.Path(sys.argv[1])
    problems = []
    unknown = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".cc") or not path.is_file():
            continue
        rel = path.relative_to(root)
        own = layer_of(rel.parts)
        if own is None:
            unknown.append(str(rel))
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = pathlib.PurePosixPath(match.group(1))
            if ".." in target.parts:
                target = pathlib.PurePosixPath(*(rel.parent / target).parts)
            if len(target.parts) < 2:
                continue  # a system header or one beside this file
            theirs = layer_of(target.parts)
            if theirs is not None and theirs > own:
                problems.append(f"AmbrellisCore/{rel}:{number}: {LAYERS[own]} includes "
                                f"{LAYERS[theirs]} ({target})")
    for name in unknown:
        problems.append(f"AmbrellisCore/{name}: outside every layer ({', '.join(LAYERS)})")
    if problems:
        print("Includes that run up the layers "
              "(common < platform < triggers < windows < browsers < overlay < views < controller < app):")
        for p in problems:
            print("  " + p)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

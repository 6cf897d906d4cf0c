#!/usr/bin/env python3
"""scripts/memory_map.py names each mapping of an smaps listing by what it holds: a
malloc arena is told from a thread stack and from any other anonymous mapping, and a
library's relocated data from its code, and the groups' sums carry every page."""
import os
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import memory_map  # noqa: E402

MIB = 1 << 20

# (start, size, perms, path, Rss kB, Referenced kB)
LISTING = [
    (0x555500000000, 3 * MIB, "r-xp", "{program}", 2700, 2400),
    (0x555500300000, 64 << 10, "rw-p", "{program}", 20, 20),
    (0x555600000000, 17 * MIB, "rw-p", "[heap]", 5000, 4000),
    # An arena's heap: its used part and the reserved rest, 64 MiB together.
    (0x7F0000000000, 5 * MIB, "rw-p", "", 4000, 700),
    (0x7F0000500000, 59 * MIB, "---p", "", 0, 0),
    # A thread's stack above its guard page.
    (0x7F1000000000, 4 << 10, "---p", "", 0, 0),
    (0x7F1000001000, 8 * MIB, "rw-p", "", 40, 20),
    # A large allocation of its own: neither.
    (0x7F2000000000, 1808 << 10, "rw-p", "", 1808, 1808),
    (0x7F3000000000, 4 * MIB, "r-xp", "/usr/lib/x86_64-linux-gnu/libQt6Gui.so.6.4.2", 3900, 1700),
    (0x7F3000400000, 128 << 10, "rw-p", "/usr/lib/x86_64-linux-gnu/libQt6Gui.so.6.4.2", 100, 30),
    (0x7F4000000000, 1 * MIB, "r-xp", "/usr/lib/x86_64-linux-gnu/libc.so.6", 900, 800),
    (0x7F5000000000, 3468 << 10, "rw-s", "/SYSV00000000 (deleted)", 3468, 3468),
    (0x7F6000000000, 200 << 10, "r--p", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 150, 100),
]


def smaps_text(program):
    lines = []
    for start, size, perms, path, rss, referenced in LISTING:
        lines.append("%x-%x %s 00000000 00:00 0 %s" % (start, start + size, perms, path.format(program=program)))
        lines += ["Size: %d kB" % (size >> 10), "Rss: %d kB" % rss, "Pss: %d kB" % rss,
                  "Anonymous: %d kB" % (0 if path.startswith("/") else rss), "Referenced: %d kB" % referenced]
    return "\n".join(lines) + "\n"


class MemoryMap(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.program = os.path.join(self.dir.name, "Ambrellis")
        open(self.program, "w").close()
        self.smaps = os.path.join(self.dir.name, "smaps")
        with open(self.smaps, "w") as f:
            f.write(smaps_text(self.program))

    def tearDown(self):
        self.dir.cleanup()

    def groups(self):
        maps = memory_map.classify(memory_map.read_smaps(self.smaps), self.program)
        return maps, [m["group"] for m in maps]

    def test_each_mapping_is_named_by_what_it_holds(self):
        _, groups = self.groups()
        self.assertEqual(groups, [
            "file: our binary", "file: our binary (relocated data)", "anon: main heap",
            "anon: malloc arena", "anon: other", "anon: other", "anon: thread stack", "anon: other",
            "file: Qt", "file: Qt (relocated data)", "file: system library", "shared memory", "file: fonts"])

    def test_the_summary_carries_every_page_and_what_was_left_untouched(self):
        maps, _ = self.groups()
        lines = memory_map.summary(maps, referenced=True)
        total = [line for line in lines if line.split()[0] == "all"][0]
        rss = sum(row[4] for row in LISTING) / 1024
        touched = sum(row[5] for row in LISTING) / 1024
        self.assertIn("Rss %7.2f MB" % rss, total)
        self.assertIn("untouched %6.2f MB" % (rss - touched), total)
        arena = [line for line in lines if "malloc arena" in line][0]
        self.assertIn("touched   0.68 MB, untouched   3.22 MB", arena)


if __name__ == "__main__":
    unittest.main()

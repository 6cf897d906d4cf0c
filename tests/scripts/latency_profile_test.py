#!/usr/bin/env python3
"""scripts/latency_bench.py --profile counts perf's samples into the press they fall
in: by process and time window only, with each sample's symbol and library read from
perf's line even where the symbol holds parentheses."""
import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import latency_bench  # noqa: E402

LINES = [
    "   101  10.000500:  ffffffff823214f9 pvm_irq_enable ([kernel.kallsyms])",
    "   101  10.002000:      7fae378b6a9a malloc (/usr/lib/x86_64-linux-gnu/libc.so.6)",
    "   101  10.009000:      55d0c0001000 ambrellis::f(int) const (/opt/ambrellis/Ambrellis)",
    "   101  12.000000:      7fae378b6a9a malloc (/usr/lib/x86_64-linux-gnu/libc.so.6)",  # between presses
    "   202  10.001000:      7f1000000000 [unknown] (/usr/bin/Xvfb)",
    "   202  20.500000:      7f1000000000 miMarkOverlappedWindows (/usr/bin/Xvfb)",
    "   303  10.001000:      7f1000000000 malloc (/usr/lib/x86_64-linux-gnu/libc.so.6)",  # another process
    "   101  20.100000:      7fae378b6a9a memcpy (/usr/lib/x86_64-linux-gnu/libc.so.6)",
    "not a sample line",
    "   101  20.2: ",
]

WINDOWS = [
    (101, 10.0, 10.01, (1, "switcher")),
    (202, 10.0, 10.01, (1, "server")),
    (101, 20.0, 21.0, (600, "switcher")),
    (202, 20.0, 21.0, (600, "server")),
]


class AttributeSamples(unittest.TestCase):
    def test_samples_fall_into_their_press_by_process_and_time(self):
        counts = latency_bench.attribute_samples(LINES, WINDOWS)
        self.assertEqual(counts[(1, "switcher")], {
            ("pvm_irq_enable", "[kernel.kallsyms]"): 1,
            ("malloc", "libc.so.6"): 1,
            ("ambrellis::f(int) const", "Ambrellis"): 1,
        })
        self.assertEqual(counts[(1, "server")], {("[unknown]", "Xvfb"): 1})
        self.assertEqual(counts[(600, "switcher")], {("memcpy", "libc.so.6"): 1})
        self.assertEqual(counts[(600, "server")], {("miMarkOverlappedWindows", "Xvfb"): 1})
        self.assertEqual(sum(sum(c.values()) for c in counts.values()), 6)

    def test_no_window_counts_nothing(self):
        self.assertEqual(latency_bench.attribute_samples(LINES, []), {})


if __name__ == "__main__":
    unittest.main()

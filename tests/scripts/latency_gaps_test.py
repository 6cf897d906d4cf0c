#!/usr/bin/env python3
"""scripts/latency_bench.py puts each press after a long pause beside its own desktop's
presses after a short one, by its place in the order pressed, whichever desktop held
that place in each round."""
import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import latency_bench  # noqa: E402

NAN = float("nan")


def row(cards_ms):
    return (0.001, 0.002, cards_ms / 1000, 0.0005)


class RatiosByPlace(unittest.TestCase):
    def test_each_press_is_over_its_own_desktop_and_grouped_by_place(self):
        # Desktop 0 takes 2 ms after a short pause, desktop 1 takes 4 ms.
        short = [[(0, row(2.0)), (1, row(4.0))], [(0, row(2.2)), (1, row(3.8))], [(0, row(1.8)), (1, row(4.2))]]
        long = [
            [(0, row(2.0)), (1, row(6.0))],  # forwards: 1.0x first, 1.5x second
            [(1, row(4.0)), (0, row(3.0))],  # backwards: 1.0x first, 1.5x second
        ]
        self.assertEqual(latency_bench.ratios_by_place(short, long), [(0, 1.0, 2, 2), (1, 1.5, 0, 2)])

    def test_presses_without_a_cards_line_and_unknown_desktops_are_left_out(self):
        short = [[(0, row(2.0)), (1, row(NAN))]]
        long = [[(1, row(5.0)), (0, row(2.2)), (2, row(1.0))], [(0, row(NAN)), (1, row(5.0))]]
        places = latency_bench.ratios_by_place(short, long)
        self.assertEqual([(p, n) for p, _, _, n in places], [(1, 1)])
        self.assertAlmostEqual(places[0][1], 1.1)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""scripts/resource_figures.py counts each thread's wake-ups and run time from /proc
(read here from this test's own process): a thread that ends between two readings
keeps what was last read from it, so neither figure goes back."""
import os
import sys
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import resource_figures  # noqa: E402


def busy(seconds):
    end = time.thread_time() + seconds
    while time.thread_time() < end:
        pass


class ThreadReadingsTest(unittest.TestCase):
    def test_a_thread_that_ends_keeps_its_wake_ups_and_run_time(self):
        release = threading.Event()

        def worker():
            busy(0.03)
            for _ in range(5):
                time.sleep(0.001)  # a few wake-ups
            release.wait()

        thread = threading.Thread(target=worker)
        counts = resource_figures.WakeUps(os.getpid())
        thread.start()
        task = str(thread.native_id)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            counts.sample()
            _, switches, ran = counts.last.get(task, (None, 0, 0))
            if switches >= 5 and ran is not None and ran >= 30e6:
                break
        release.set()
        thread.join()
        # join() returns before the system thread has quite gone from /proc.
        deadline = time.monotonic() + 10
        while os.path.exists("/proc/%d/task/%s" % (os.getpid(), task)) and time.monotonic() < deadline:
            time.sleep(0.001)
        before = counts.total(), counts.cpu_seconds()
        counts.sample()  # the thread has ended: nothing new is read from it
        self.assertNotIn(task, resource_figures.thread_readings(os.getpid()))
        self.assertIn(task, counts.last)
        self.assertGreaterEqual(counts.last[task][1], 5)
        self.assertGreaterEqual(counts.last[task][2], 30e6)
        self.assertGreaterEqual(counts.total(), before[0])
        self.assertGreaterEqual(counts.cpu_seconds(), before[1])
        wake_ups, seconds = counts.by_name()[counts.last[task][0]]
        self.assertGreaterEqual(wake_ups, 5)
        self.assertGreaterEqual(seconds, 0.03)


if __name__ == "__main__":
    unittest.main()

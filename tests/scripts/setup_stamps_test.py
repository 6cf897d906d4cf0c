#!/usr/bin/env python3
"""scripts/setup.sh (and so scripts/run.sh) checks packages and configures only when
something changed: run against stand-ins for dpkg-query, apt-get and cmake that
journal their calls. And the README says what the code's own numbers are."""
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

STAND_INS = {
    "dpkg-query": 'echo "dpkg-query $*" >> "$JOURNAL"; printf "install ok installed"',
    "apt-get": 'echo "apt-get $*" >> "$JOURNAL"',
    "cmake": r'''
if [ "$1" = "--version" ]; then echo "cmake version 3.99"; exit 0; fi
echo "cmake $*" >> "$JOURNAL"
if [ "$1" = "-S" ]; then touch "$4/build.ninja" "$4/CMakeCache.txt"; fi
''',
}


class SetupStamps(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        d = self.dir.name
        self.bin = os.path.join(d, "bin")
        os.mkdir(self.bin)
        for name, body in STAND_INS.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, stat.S_IRWXU)
        self.journal = os.path.join(d, "journal")
        self.status = os.path.join(d, "dpkg-status")
        open(self.status, "w").close()
        self.build = os.path.join(d, "build")

    def tearDown(self):
        self.dir.cleanup()

    def run_setup(self, **env):
        open(self.journal, "w").close()
        environment = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], JOURNAL=self.journal,
                           AMBRELLIS_DPKG_STATUS=self.status, BUILD_DIR=self.build, **env)
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "setup.sh")], env=environment, check=True,
                       stdout=subprocess.DEVNULL)
        with open(self.journal) as f:
            lines = f.read().splitlines()
        return {
            "package queries": sum(1 for l in lines if l.startswith("dpkg-query")),
            "configures": sum(1 for l in lines if l.startswith("cmake -S")),
            "builds": sum(1 for l in lines if l.startswith("cmake --build")),
        }

    def test_only_what_changed_is_done_again(self):
        first = self.run_setup()
        self.assertGreater(first["package queries"], 40)
        self.assertEqual((first["configures"], first["builds"]), (1, 1))

        cases = [
            ("nothing changed", lambda: None, {}, (0, 0, 1)),
            ("the package database changed", lambda: os.utime(self.status, (1, 1)), {}, (first["package queries"], 0, 1)),
            ("another build type", lambda: None, {"BUILD_TYPE": "Debug"}, (0, 1, 1)),
            ("the same again", lambda: None, {"BUILD_TYPE": "Debug"}, (0, 0, 1)),
            ("a tree never configured", lambda: os.remove(os.path.join(self.build, "build.ninja")),
             {"BUILD_TYPE": "Debug"}, (0, 1, 1)),
        ]
        for what, change, env, expected in cases:
            with self.subTest(what):
                change()
                calls = self.run_setup(**env)
                self.assertEqual((calls["package queries"], calls["configures"], calls["builds"]), expected, what)


class ReadmeNumbers(unittest.TestCase):
    def read(self, *path):
        with open(os.path.join(ROOT, *path), encoding="utf-8") as f:
            return f.read()

    def test_the_audio_retry_is_told_as_the_code_does_it(self):
        options = self.read("AmbrellisCore", "platform", "linux", "pulse", "PulseAudioProcesses.h")
        first = re.search(r"firstRetrySeconds = (\d+)", options).group(1)
        longest = re.search(r"longestRetrySeconds = (\d+)", options).group(1)
        readme = " ".join(self.read("README.md").split())
        self.assertIn("tried again %s s later, then after twice as long each time" % first, readme)
        self.assertEqual(longest, "60")
        self.assertIn("up to once a minute", readme)

    def test_the_openers_statuses_are_told_as_the_code_says_them(self):
        workspace = self.read("AmbrellisCore", "platform", "linux", "x11", "X11Workspace.cpp")
        readme = " ".join(self.read("README.md").split())
        self.assertIn("4 the application failed", readme)
        self.assertIn("the application for the address failed to open it (xdg-open status 4)", workspace)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)

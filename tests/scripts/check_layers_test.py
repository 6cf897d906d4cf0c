#!/usr/bin/env python3
"""scripts/check_layers.py passes on the tree and fails on includes planted across its
lines: up the layers, past the platform's seam, into the simulated desktop, and on
xcb spoken outside the X11 room."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "check_layers.py")


def run_check(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.copy = os.path.join(cls.dir.name, "tree")
        sources = shutil.ignore_patterns("*.png", "*.svg", "*.qrc", "*.icns", "*.json", "*.txt")
        for folder in ("AmbrellisCore", "Ambrellis"):
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(cls.copy, folder), ignore=sources)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def plant(self, path, include):
        """Adds the include at the end of the copy's file (made when absent); the
        file is put back when the test ends."""
        full = os.path.join(self.copy, path)
        existed = os.path.exists(full)
        before = open(full, encoding="utf-8").read() if existed else None
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "a", encoding="utf-8") as f:
            f.write("\n#include %s\n" % include)

        def restore():
            if existed:
                with open(full, "w", encoding="utf-8") as f:
                    f.write(before)
            else:
                os.remove(full)
        self.addCleanup(restore)

    def assertFails(self, what):
        result = run_check(self.copy)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(what, result.stdout)
        return result.stdout

    def test_the_tree_passes(self):
        result = run_check(ROOT)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout, "")
        self.assertEqual(run_check(self.copy).returncode, 0)

    def test_a_linux_include_from_the_windows_layer_fails(self):
        self.plant("AmbrellisCore/windows/WebSearch.cpp", '"platform/linux/system/CurlHttpTransport.h"')
        out = self.assertFails("AmbrellisCore/windows/WebSearch.cpp:")
        self.assertIn("includes a Linux implementation (platform/linux/system/CurlHttpTransport.h)", out)
        self.assertEqual(out.count("\n  "), 1, out)

    def test_every_spelling_of_a_linux_include_fails(self):
        for include in ('<platform/linux/LinuxPlatform.h>', '"../platform/linux/qt/QtContentWindow.h"',
                        '"platform/./linux/x11/XConnection.h"'):
            with self.subTest(include):
                self.plant("AmbrellisCore/views/Planted.h", include)
                self.assertFails("AmbrellisCore/views/Planted.h:2: includes a Linux implementation")
                self.doCleanups()

    def test_only_the_wiring_includes_linux_files(self):
        self.plant("AmbrellisCore/app/Shell.cpp", '"platform/linux/x11/XConnection.h"')
        self.plant("Ambrellis/main.cpp", '"platform/linux/x11/XConnection.h"')
        self.plant("AmbrellisCore/platform/linux/qt/Planted.cpp", '"platform/linux/x11/XConnection.h"')
        self.assertEqual(run_check(self.copy).returncode, 0)
        self.plant("AmbrellisCore/app/AppDelegate.cpp", '"platform/linux/x11/XConnection.h"')
        self.plant("Ambrellis/Planted.cpp", '"platform/linux/x11/XConnection.h"')
        self.plant("AmbrellisCore/platform/simulated/Planted.cpp", '"platform/linux/x11/XConnection.h"')
        out = self.assertFails("AmbrellisCore/app/AppDelegate.cpp:")
        self.assertIn("Ambrellis/Planted.cpp:2: includes a Linux implementation", out)
        self.assertIn("AmbrellisCore/platform/simulated/Planted.cpp:2: includes a Linux implementation", out)

    def test_the_simulated_desktop_stays_out_of_the_library_and_the_program(self):
        self.plant("AmbrellisCore/platform/simulated/Planted.cpp", '"platform/simulated/SimulatedDesktop.h"')
        self.assertEqual(run_check(self.copy).returncode, 0)
        self.plant("AmbrellisCore/controller/Planted.cpp", '"platform/simulated/SimulatedDesktop.h"')
        self.plant("Ambrellis/main.cpp", '"platform/simulated/SimulatedDesktop.h"')
        out = self.assertFails("AmbrellisCore/controller/Planted.cpp:2: includes the simulated desktop")
        self.assertIn("Ambrellis/main.cpp:", out)

    def test_xcb_is_spoken_in_the_x11_room_only(self):
        self.plant("AmbrellisCore/platform/linux/x11/Planted.cpp", "<xcb/xcb.h>\nvoid f(xcb_connection_t* c) { xcb_flush(c); }")
        self.plant("AmbrellisCore/platform/linux/qt/Planted.h", "<QWidget>\n// xcb_flush(c) is the x11 room's")
        self.assertEqual(run_check(self.copy).returncode, 0)
        self.plant("AmbrellisCore/platform/linux/qt/QtOverlayPanel.cpp", "<xcb/xcb.h>")
        self.plant("AmbrellisCore/platform/linux/qt/Planted.cpp", "<QWidget>\nvoid f(xcb_connection_t* c) { xcb_flush (c); }")
        out = self.assertFails("AmbrellisCore/platform/linux/qt/QtOverlayPanel.cpp:")
        self.assertIn("includes an xcb header (xcb/xcb.h) outside platform/linux/x11", out)
        self.assertIn("AmbrellisCore/platform/linux/qt/Planted.cpp:3: calls xcb outside platform/linux/x11", out)

    def test_an_include_up_the_layers_fails(self):
        self.plant("AmbrellisCore/windows/Planted.cpp", '"views/kit/Animation.h"')
        self.assertFails("AmbrellisCore/windows/Planted.cpp:2: windows includes views (views/kit/Animation.h)")


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)

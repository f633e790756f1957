#!/usr/bin/env python3
"""The licence page's check: the shipped page lists what the build finds, and a page that lacks a
library fails the check with that library's name."""

import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE_DIR = Path(sys.argv.pop(1)).resolve()
SCRIPT = SOURCE_DIR / "cmake" / "third_party_licenses.py"
PAGE = SOURCE_DIR / "resources" / "licenses" / "third_party_licenses.html"


def run_check(page, *arguments):
    return subprocess.run([sys.executable, str(SCRIPT), "check", str(page), *arguments], capture_output=True, text=True)


class LicencePageCheck(unittest.TestCase):
    def test_the_shipped_page_lists_every_package_the_build_finds(self):
        result = run_check(PAGE, "--cmake-lists", str(SOURCE_DIR / "CMakeLists.txt"))
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_page_without_a_library_fails_naming_it(self):
        # The curl program needs libcurl, as the program does.
        curl = shutil.which("curl")
        self.assertIsNotNone(curl, "the curl program is needed (scripts/install-deps.sh installs it)")
        cases = {
            "curl": ["CURL (found by", f"libcurl.so.4 (needed by {curl})"],
            "gtk3": ["gtk+-3.0 (found by"],
            "glibc": ["Threads (found by", f"libc.so.6 (needed by {curl})"],
        }
        for component, expected in cases.items():
            with self.subTest(component), tempfile.TemporaryDirectory() as folder:
                page = Path(folder) / "page.html"
                page.write_text(re.sub(rf'<section class="component" id="{component}".*?</section>', "",
                                       PAGE.read_text(), flags=re.S))
                result = run_check(page, "--cmake-lists", str(SOURCE_DIR / "CMakeLists.txt"), "--binary", curl)
                self.assertEqual(result.returncode, 1)
                for missing in expected:
                    self.assertIn(missing, result.stderr)


if __name__ == "__main__":
    unittest.main()

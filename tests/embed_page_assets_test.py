#!/usr/bin/env python3
"""Checks of the page embedding generator that the compiled test pages cannot show."""
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = sys.argv.pop(1)


def run(pages, output):
    return subprocess.run([sys.executable, GENERATOR, pages, output, "tarvo::testing::pages"],
                          capture_output=True, text=True)


class EmbedPageAssets(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.pages = os.path.join(self.dir.name, "ui")
        self.output = os.path.join(self.dir.name, "out", "pages.cpp")
        os.makedirs(os.path.join(self.pages, ".git"))

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, data=b"x"):
        path = os.path.join(self.pages, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def test_unknown_extension_fails_the_build(self):
        self.write("index.html")
        self.write("archive.xyz")
        result = run(self.pages, self.output)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("/archive.xyz", result.stderr)
        self.assertFalse(os.path.exists(self.output))

    def test_hidden_files_and_folders_stay_out(self):
        self.write("index.html")
        self.write(".DS_Store")
        self.write(".git/config.xyz")
        result = run(self.pages, self.output)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.output, encoding="utf-8") as f:
            text = f.read()
        self.assertIn('"/index.html", "text/html; charset=utf-8"', text)
        self.assertNotIn("DS_Store", text)
        self.assertNotIn(".git", text)

    def test_missing_folder_gives_an_empty_table(self):
        result = run(os.path.join(self.dir.name, "absent"), self.output)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.output, encoding="utf-8") as f:
            self.assertIn("std::span<const tarvo::platform::PageAsset>{}", f.read())

    def test_unchanged_pages_leave_the_output_untouched(self):
        self.write("index.html")
        self.assertEqual(run(self.pages, self.output).returncode, 0)
        os.utime(self.output, (1, 1))
        self.assertEqual(run(self.pages, self.output).returncode, 0)
        self.assertEqual(os.stat(self.output).st_mtime, 1)


if __name__ == "__main__":
    unittest.main()

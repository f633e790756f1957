#!/usr/bin/env python3
"""The include-layer check on small fixture trees: what it lets through and what it reports."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv.pop(1)

TABLE = """\
# a comment
util: util
platform: platform util
usecase/app_paths: usecase/app_paths platform util
usecase/model: usecase/model usecase/app_paths util
command: command usecase/model util
app: app command util
app/main.cpp: app command platform util   # the entry point
"""


class CheckIncludeLayers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.src = os.path.join(self.dir.name, "src")
        self.table = os.path.join(self.dir.name, "layers.txt")
        self.write_table(TABLE)
        # A tree that keeps every rule, including a file that is a layer of its own and the
        # entry point that may include more than its folder.
        self.write("util/text.hpp",
                   '#pragma once\n#include <string>\n#include <openssl/evp.h>\n#include <linux/magic.h>\n')
        self.write("util/text.cpp", '#include <util/text.hpp>\n')
        # A project file that is no source of any layer.
        self.write("data/table.inc", '')
        self.write("platform/clock.hpp", '#include "util/text.hpp"\n')
        self.write("usecase/app_paths.hpp", '#include "platform/clock.hpp"\n')
        self.write("usecase/app_paths.cpp", '#include "usecase/app_paths.hpp"\n')
        self.write("usecase/model/record.hpp", '#include "usecase/app_paths.hpp"\n#include "util/text.hpp"\n')
        self.write("command/run.cpp", '  #  include "usecase/model/record.hpp"\n')
        self.write("app/main.cpp", '#include "platform/clock.hpp"\n#include "command/run.cpp"\n')
        self.write("app/notes.txt", '#include "platform/clock.hpp"\n')

    def tearDown(self):
        self.dir.cleanup()

    def write_table(self, text):
        with open(self.table, "w", encoding="utf-8") as f:
            f.write(text)

    def write(self, name, text):
        path = os.path.join(self.src, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def check(self):
        return subprocess.run([sys.executable, CHECKER, self.table, self.src], capture_output=True, text=True)

    def test_a_tree_that_keeps_the_table_passes(self):
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_each_forbidden_include_is_reported_with_its_file_line_and_edge(self):
        cases = [
            ("util/bad.hpp", '#include "platform/clock.hpp"\n', "util/bad.hpp:1: util -> platform"),
            ("usecase/model/bad.cpp", '\n#include "command/run.cpp"\n', "usecase/model/bad.cpp:2: usecase/model -> command"),
            ("command/bad.hpp", '#include "app/shell.hpp"\n', "command/bad.hpp:1: command -> app"),
            # The entry point's wider rights are its own, not its folder's.
            ("app/shell.cpp", '#include "platform/clock.hpp"\n', "app/shell.cpp:1: app -> platform"),
            # A file that is a layer of its own is not covered by its folder's rights.
            ("usecase/model/x.hpp", '#include "usecase/model/record.hpp"\n#include "app/main.cpp"\n',
             "usecase/model/x.hpp:2: usecase/model -> app/main.cpp"),
            ("util/odd.cpp", '#include "vendor/lib.hpp"\n', "util/odd.cpp:1: vendor/lib.hpp is in no layer"),
            # The source folder is on the include path: angle brackets reach the project's files too.
            ("util/angled.cpp", '#include <app/main.cpp>\n', "util/angled.cpp:1: util -> app/main.cpp"),
            ("platform/angled.hpp", '#  include  <command/run.cpp>\n', "platform/angled.hpp:1: platform -> command"),
            ("util/angled_missing.hpp", '#include <command/not_yet_written.hpp>\n',
             "util/angled_missing.hpp:1: util -> command"),
            ("util/angled_data.cpp", '#include <data/table.inc>\n',
             "util/angled_data.cpp:1: data/table.inc is in no layer"),
            ("tools/gen.cpp", '#include "util/text.hpp"\n', "tools/gen.cpp:1: tools/gen.cpp is in no layer"),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.write(name, text)
                result = self.check()
                os.remove(os.path.join(self.src, name))
                self.assertEqual(result.returncode, 1, result.stdout)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 1, result.stdout)
                self.assertTrue(lines[0].startswith(expected), lines[0])

    def test_a_malformed_table_is_an_error_not_a_pass(self):
        cases = {
            "line_without_colon": TABLE + "adapters util\n",
            "layer_twice": TABLE + "util: util\n",
            "unknown_layer_allowed": TABLE + "adapters: usecase\n",
        }
        for name, text in cases.items():
            with self.subTest(name):
                self.write_table(text)
                result = self.check()
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn("error:", result.stderr)


if __name__ == "__main__":
    unittest.main()

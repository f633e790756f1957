#!/usr/bin/env python3
"""Fails when a source file drops a result: a std::expected (every AppResult and TextResult) or a
std::error_code that a call returns and nobody looks at.

usage: check_ignored_results.py <compile_commands.json> <source folder>

Each function that returns a result is marked [[nodiscard]], but g++ 12 does not warn when the
call goes through a virtual function, and most stores are reached that way. So every file of the
source folder is compiled once more (syntax only) against copies of the standard library's
<expected> and <system_error> whose two types are themselves [[nodiscard]]: then every dropped
result warns, whatever the call. A result dropped on purpose says so with a (void) cast.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# The class to mark, per header; its definition must be found, or the library changed under us.
MARKED_CLASSES = {"expected": "expected", "system_error": "error_code"}


def standard_header(compiler, name):
    """The path of a standard header as the compiler finds it."""
    listing = subprocess.run([compiler, "-std=c++2b", "-x", "c++", "-M", "-"], input=f"#include <{name}>\n",
                             capture_output=True, text=True, check=True).stdout
    for path in listing.replace("\\\n", " ").split():
        if path.endswith("/" + name):
            return path
    raise RuntimeError(f"{compiler} does not show where <{name}> is")


def write_marked_headers(compiler, folder):
    for name, marked_class in MARKED_CLASSES.items():
        with open(standard_header(compiler, name), encoding="utf-8") as f:
            text = f.read()
        head = re.compile(rf"^(\s*)class {marked_class}\b(?!;)", re.M)
        marked, count = head.subn(rf"\1class [[nodiscard]] {marked_class}", text)
        if count == 0:
            raise RuntimeError(f"no class definition to mark in <{name}>")
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(marked)


def syntax_only(entry, folder):
    """The entry's compile command checking syntax only, against the marked headers."""
    arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    checked = [arguments[0], "-isystem", folder]
    skip = False
    for argument in arguments[1:]:
        if skip:
            skip = False
            continue
        if argument == "-o":
            skip = True
            continue
        if argument in ("-c", "-MD") or argument.startswith(("-MF", "-MT")):
            continue
        checked.append(argument)
    return checked + ["-fsyntax-only", "-Werror=unused-result"]


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    source_folder = os.path.realpath(argv[2])
    with open(argv[1], encoding="utf-8") as f:
        entries = [e for e in json.load(f) if os.path.realpath(e["file"]).startswith(source_folder + os.sep)]
    if not entries:
        print(f"no compile command for a file under {source_folder}")
        return 1
    with tempfile.TemporaryDirectory(prefix="tarvo_results_") as folder:
        first = entries[0]
        compiler = first["arguments"][0] if "arguments" in first else shlex.split(first["command"])[0]
        write_marked_headers(compiler, folder)

        def check(entry):
            done = subprocess.run(syntax_only(entry, folder), cwd=entry["directory"], capture_output=True, text=True)
            return entry["file"], done.returncode, done.stderr

        failed = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for file, code, errors in pool.map(check, entries):
                if code != 0:
                    failed += 1
                    print(f"{file}:\n{errors}")
    print(f"{len(entries)} files checked, {failed} with a dropped result")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

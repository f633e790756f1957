#!/usr/bin/env python3
"""Fails when a source file includes across an edge the layer table does not allow.

usage: check_include_layers.py <layer table> <source folder>

Every `#include "..."` line of the files under the source folder is checked, and every
`#include <...>` that names one of the project's files (a file under the source folder, or a path
in a layer of the table: the source folder is on the include path, so both forms reach it); other
angle includes (system and third-party headers) are not. Each offending line is printed as
"<file>:<line>: <layer> -> <layer> (<include>)".
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".in")


def read_table(path):
    """The table as {layer: set of layers it may include}; raises ValueError on a malformed line."""
    table = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            layer, sep, allowed = line.partition(":")
            layer = layer.strip()
            if not sep or not layer or layer in table:
                raise ValueError(f"{path}:{number}: expected one '<layer>: <layers>' line per layer")
            table[layer] = set(allowed.split())
    for layer, allowed in table.items():
        unknown = sorted(allowed - table.keys())
        if unknown:
            raise ValueError(f"{path}: {layer} may include unknown layers {', '.join(unknown)}")
    return table


def layer_of(path, table):
    """The longest layer that is the path, a folder of it or the stem of its name; None if none is."""
    best = None
    for layer in table:
        if path == layer or path.startswith(layer + "/") or path.startswith(layer + "."):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def violations(table, source_dir):
    found = []
    for root, dirs, files in os.walk(source_dir):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(root, name)
            relative = os.path.relpath(full, source_dir).replace(os.sep, "/")
            source_layer = layer_of(relative, table)
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quoted, angled = match.groups()
                    included = quoted or angled
                    target_layer = layer_of(included, table)
                    if angled and target_layer is None and not os.path.isfile(os.path.join(source_dir, included)):
                        continue  # a system or third-party header
                    if source_layer is None or target_layer is None:
                        outside = relative if source_layer is None else included
                        found.append(f"{relative}:{number}: {outside} is in no layer of the table ({included})")
                    elif target_layer not in table[source_layer]:
                        found.append(f"{relative}:{number}: {source_layer} -> {target_layer} ({included})")
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        table = read_table(argv[1])
    except (OSError, ValueError) as error:
        print(f"error: {error}", file=sys.stderr)
        return 2
    found = violations(table, argv[2])
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) cross an edge that {argv[1]} does not allow", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

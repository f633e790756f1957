#!/usr/bin/env python3
"""Prints, separated by ";", the sources under <src> whose translation unit includes
config/build_settings.hpp, directly or through other headers of <src>: the files a copy of the
program with other build settings must compile anew.

Usage: settings_dependents.py <src folder>
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SETTINGS = 'config/build_settings.hpp'


def main(src):
    src = pathlib.Path(src)
    includes = {path: INCLUDE.findall(path.read_text(encoding='utf-8'))
                for path in src.rglob('*') if path.suffix in ('.cpp', '.hpp')}
    def depends(path):
        seen, pending = set(), [path]
        while pending:
            for name in includes[pending.pop()]:
                if name == SETTINGS:
                    return True
                header = src / name
                if header in includes and header not in seen:
                    seen.add(header)
                    pending.append(header)
        return False

    print(';'.join(sorted(str(path) for path in includes if path.suffix == '.cpp' and depends(path))), end='')


if __name__ == '__main__':
    main(sys.argv[1])

#!/usr/bin/env python3
"""The licence page of the libraries the program links (resources/licenses/third_party_licenses.html).

    third_party_licenses.py generate <page>
        Writes the page from the table below and this computer's Debian packages: per library its
        licence as the package states it, and the package's whole copyright file with every common
        licence text it refers to. Run it after a library is added to the build.
    third_party_licenses.py check <page> --cmake-lists <CMakeLists.txt>... [--binary <program>]...
        Fails (status 1, naming what is missing) when a package or module that a CMakeLists.txt
        finds, or a shared library that a program needs (its ELF DT_NEEDED entries), is not listed
        on the page.
"""

import argparse
import html
import re
import subprocess
import sys
from html.parser import HTMLParser
from pathlib import Path

# id, name, Debian package, licence when the copyright file is not machine-readable, sonames,
# names under which the build finds it (find_package, pkg-config modules).
COMPONENTS = [
    ("curl", "libcurl", "libcurl4", None, ["libcurl.so.4"], ["CURL"]),
    ("openssl", "OpenSSL", "libssl3", None, ["libssl.so.3", "libcrypto.so.3"], ["OpenSSL"]),
    ("nlohmann-json", "JSON for Modern C++ (nlohmann/json)", "nlohmann-json3-dev", None, [], ["nlohmann_json"]),
    ("libxml2", "libxml2", "libxml2", None, ["libxml2.so.2"], ["LibXml2"]),
    ("spdlog", "spdlog", "libspdlog1.10", None, ["libspdlog.so.1.10"], ["spdlog"]),
    ("fmt", "{fmt}", "libfmt9", None, ["libfmt.so.9"], ["fmt"]),
    ("glib", "GLib, GObject and GIO", "libglib2.0-0", None,
     ["libglib-2.0.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0", "libgmodule-2.0.so.0"], ["gio-2.0"]),
    ("gtk3", "GTK 3", "libgtk-3-0", None, ["libgtk-3.so.0", "libgdk-3.so.0"], ["gtk+-3.0"]),
    ("webkitgtk", "WebKitGTK and JavaScriptCore", "libwebkit2gtk-4.1-0", None,
     ["libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0"], ["webkit2gtk-4.1"]),
    ("libsoup", "libsoup", "libsoup-3.0-0", None, ["libsoup-3.0.so.0"], []),
    ("appindicator", "Ayatana AppIndicator", "libayatana-appindicator3-1", None, ["libayatana-appindicator3.so.1"],
     ["ayatana-appindicator3-0.1"]),
    ("indicator", "Ayatana Indicator", "libayatana-indicator3-7", None, ["libayatana-indicator3.so.7"], []),
    ("ido", "Ayatana Indicator Display Objects", "libayatana-ido3-0.4-0", None, ["libayatana-ido3-0.4.so.0"], []),
    ("dbusmenu", "libdbusmenu-glib", "libdbusmenu-glib4", None, ["libdbusmenu-glib.so.4"], []),
    ("libnotify", "libnotify", "libnotify4", "LGPL-2.1-or-later", ["libnotify.so.4"], ["libnotify"]),
    ("cairo", "cairo", "libcairo2", "LGPL-2.1-only OR MPL-1.1", ["libcairo.so.2", "libcairo-gobject.so.2"], []),
    ("pango", "Pango", "libpango-1.0-0", None, ["libpango-1.0.so.0", "libpangocairo-1.0.so.0"], []),
    ("harfbuzz", "HarfBuzz", "libharfbuzz0b", None, ["libharfbuzz.so.0"], []),
    ("atk", "ATK", "libatk1.0-0", None, ["libatk-1.0.so.0"], []),
    ("gdk-pixbuf", "GdkPixbuf", "libgdk-pixbuf-2.0-0", None, ["libgdk_pixbuf-2.0.so.0"], []),
    ("zlib", "zlib", "zlib1g", None, ["libz.so.1"], []),
    ("glibc", "GNU C Library", "libc6", "LGPL-2.1-or-later", ["libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"],
     ["Threads"]),
    ("gcc-runtime", "GCC runtime libraries (libstdc++, libgcc)", "libstdc++6",
     "GPL-3.0-or-later WITH GCC-exception-3.1", ["libstdc++.so.6", "libgcc_s.so.1"], []),
]

# Tools of the build that put nothing into the program.
BUILD_TOOLS = {"PkgConfig", "Python3"}
# The sanitiser runtimes of a test build; a release never links them.
SANITIZER_RUNTIME = re.compile(r"^lib(asan|ubsan|lsan|tsan)\.so")
COMMON_LICENSES = Path("/usr/share/common-licenses")


def copyright_file(package):
    return (Path("/usr/share/doc") / package / "copyright").resolve()


def stated_license(text):
    """The licence of a machine-readable copyright file's "Files: *" paragraph; without one, the
    distinct licences of its paragraphs for the upstream files, in order."""
    licences = []
    for paragraph in re.split(r"\n\s*\n", text):
        files = re.search(r"^Files:\s*(.*)$", paragraph, re.M)
        found = re.search(r"^License:\s*(.+)$", paragraph, re.M)
        if not files or not found:
            continue
        if files.group(1).strip() == "*":
            return found.group(1).strip()
        if not files.group(1).startswith("debian/") and found.group(1).strip() not in licences:
            licences.append(found.group(1).strip())
    return "per file: " + "; ".join(licences) if licences else None


def package_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True, capture_output=True,
                          text=True).stdout


def generate(page):
    texts = {}  # copyright file -> (anchor, text)
    rows = []
    for ident, name, package, licence, sonames, build_names in COMPONENTS:
        path = copyright_file(package)
        text = path.read_text(errors="replace")
        licence = licence or stated_license(text)
        if not licence:
            sys.exit(f"{package}: no licence of its own files in {path}; give it in the table")
        anchor = texts.setdefault(path, (f"copyright-{package}", text))[0]
        rows.append(f'<section class="component" id="{ident}" data-sonames="{" ".join(sonames)}" '
                    f'data-build-names="{" ".join(build_names)}">\n'
                    f"<h2>{html.escape(name)}</h2>\n"
                    f"<p>Licence: {html.escape(licence)}. Debian package {html.escape(package)} "
                    f"{html.escape(package_version(package))}; "
                    f'<a href="#{anchor}">copyright and licence terms</a>.</p>\n</section>\n')
    referred = set()
    for _, text in texts.values():
        referred.update(re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]+?)[.,;)']?(?=\s|$)", text))
    # Each text once: several names are links to one file (GPL to GPL-3, LGPL to LGPL-3).
    common = {}
    for name in sorted(referred):
        if (COMMON_LICENSES / name).is_file():
            common.setdefault((COMMON_LICENSES / name).resolve(), (COMMON_LICENSES / name).resolve().name)
    parts = ["<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<title>Third-party licences</title>\n"
             "<style>body{font-family:sans-serif;max-width:60em;margin:auto;padding:1em}"
             "pre{white-space:pre-wrap;font-size:.85em;background:#f4f4f4;padding:.5em}</style>\n"
             "</head>\n<body>\n<h1>Third-party licences</h1>\n"
             "<p>The program uses the following libraries. Each is listed with its licence and the "
             "copyright and licence terms of the Debian package that provides it.</p>\n"]
    parts += rows
    parts.append("<h1>Copyright and licence terms</h1>\n")
    for path, (anchor, text) in texts.items():
        parts.append(f'<section class="terms" id="{anchor}">\n<h2>{html.escape(anchor)}</h2>\n'
                     f"<pre>{html.escape(text)}</pre>\n</section>\n")
    for path, name in common.items():
        parts.append(f'<section class="terms" id="common-{name}">\n<h2>{html.escape(name)}</h2>\n'
                     f"<pre>{html.escape(path.read_text(errors='replace'))}</pre>\n</section>\n")
    parts.append("</body>\n</html>\n")
    Path(page).parent.mkdir(parents=True, exist_ok=True)
    Path(page).write_text("".join(parts))


class ListedComponents(HTMLParser):
    def __init__(self):
        super().__init__()
        self.sonames = set()
        self.build_names = set()

    def handle_starttag(self, tag, attrs):
        values = dict(attrs)
        if tag == "section" and "component" in (values.get("class") or "").split():
            self.sonames.update((values.get("data-sonames") or "").split())
            self.build_names.update((values.get("data-build-names") or "").split())


def build_dependencies(cmake_lists):
    """The names under which a CMakeLists.txt finds packages and pkg-config modules."""
    text = re.sub(r"#.*", "", Path(cmake_lists).read_text())
    names = set(re.findall(r"find_package\(\s*([A-Za-z0-9_+.-]+)", text))
    for arguments in re.findall(r"pkg_check_modules\(([^)]*)\)", text):
        words = arguments.split()[1:]  # the first is the result variable
        names.update(word for word in words if word not in {"REQUIRED", "QUIET", "IMPORTED_TARGET", "GLOBAL",
                                                             "NO_CMAKE_PATH", "NO_CMAKE_ENVIRONMENT_PATH"})
    return names - BUILD_TOOLS


def needed_libraries(binary):
    dynamic = subprocess.run(["readelf", "-d", "-W", binary], check=True, capture_output=True, text=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))


def check(page, cmake_lists, binaries):
    listed = ListedComponents()
    listed.feed(Path(page).read_text())
    missing = []
    for path in cmake_lists:
        missing += [f"{name} (found by {path})" for name in sorted(build_dependencies(path) - listed.build_names)]
    for binary in binaries:
        needed = {name for name in needed_libraries(binary) if not SANITIZER_RUNTIME.match(name)}
        missing += [f"{name} (needed by {binary})" for name in sorted(needed - listed.sonames)]
    if missing:
        print(f"{page} does not list these libraries; add them to cmake/third_party_licenses.py and run its "
              "generate step:\n  " + "\n  ".join(missing), file=sys.stderr)
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    generate_command = commands.add_parser("generate")
    generate_command.add_argument("page")
    check_command = commands.add_parser("check")
    check_command.add_argument("page")
    check_command.add_argument("--cmake-lists", nargs="+", default=[])
    check_command.add_argument("--binary", action="append", default=[])
    args = parser.parse_args()
    if args.command == "generate":
        generate(args.page)
        return 0
    return check(args.page, args.cmake_lists, args.binary)


if __name__ == "__main__":
    sys.exit(main())

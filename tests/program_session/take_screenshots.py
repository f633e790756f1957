"""Screenshots of the settings window and the about box for the README, taken from the program's
test copy (its addresses are loopback ones: nothing leaves this computer) in a throwaway home,
signed out, with the default settings in an example home folder (/home/user), so that the
pictures do not change from run to run. The settings window is taken again in Japanese.
Run by scripts/screenshots.sh under a virtual display.

Usage: take_screenshots.py <program> <output folder>
"""
import os
import shutil
import sys
import tempfile

import dbus

from session_tools import (PRODUCT, in_page, page_loaded, painted, screenshot, shown_windows, start_later_run,
                           top_windows, wait_until)

SETTINGS_PAGE = 'app://localhost/index.html'
ABOUT_PAGE = 'index.html?dialog=about'


def take(program, output, locale, settings_name, about_name=None):
    """Starts the program in `locale` (its messages' language) and writes its settings window (and its about box) to
    `output`; returns the names written."""
    home = tempfile.mkdtemp(prefix='tarvo-screenshots-')
    process = start_later_run(program, home, {'LC_ALL': locale, 'LANGUAGE': ''})
    bus = dbus.SessionBus()
    try:
        # Stored settings make it a later start: no question about starting at login comes first.
        wait_until(lambda: page_loaded(bus, SETTINGS_PAGE), 'the settings page')
        in_page(bus, "await window.__TARVO__.invoke('show_settings', {}); return null;", SETTINGS_PAGE)
        wait_until(lambda: in_page(bus, 'return document.querySelectorAll("input").length > 0;', SETTINGS_PAGE), 'the form')
        screenshot(wait_until(shown_windows, 'the settings window')[0], os.path.join(output, settings_name))
        if about_name is None:
            return [settings_name]

        in_page(bus, "await window.__TARVO__.invoke('show_about', {}); return null;", SETTINGS_PAGE)
        about = wait_until(lambda: [window for window in top_windows(lambda title: title.startswith('About'))
                                    if window not in top_windows(PRODUCT)], 'the about box')[0]
        # The about page fills in its texts when the program's about data arrives.
        wait_until(lambda: '2.2.0' in in_page(bus, 'return document.body.innerText;', ABOUT_PAGE), 'the about texts')
        painted(bus, ABOUT_PAGE)
        screenshot(about, os.path.join(output, about_name))
        return [settings_name, about_name]
    finally:
        process.terminate()
        process.wait()
        shutil.rmtree(home, ignore_errors=True)


def main(program, output):
    os.makedirs(output, exist_ok=True)
    written = take(program, output, 'C.UTF-8', 'settings-window.png', 'about-box.png')
    written += take(program, output, 'ja_JP.UTF-8', 'settings-window-ja.png')
    print('wrote ' + ', '.join(os.path.join(output, name) for name in written))


if __name__ == '__main__':
    main(*sys.argv[1:3])

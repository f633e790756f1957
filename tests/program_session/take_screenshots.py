"""Screenshots of the settings window and the about box for the README, taken from the program's
test copy (its addresses are loopback ones: nothing leaves this computer) in a throwaway home,
signed out, with the default settings. Run by scripts/screenshots.sh under a virtual display.

Usage: take_screenshots.py <program> <output folder>
"""
import os
import shutil
import subprocess
import sys
import tempfile

import dbus

from session_tools import (PRODUCT, in_page, page_loaded, request_close, screenshot, shown_windows, top_windows,
                           wait_until)

SETTINGS_PAGE = 'app://localhost/index.html'
ABOUT_PAGE = 'index.html?dialog=about'


def main(program, output):
    home = tempfile.mkdtemp(prefix='tarvo-screenshots-')
    os.makedirs(os.path.join(home, 'Pictures'))
    environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'),
                       XDG_DATA_HOME=os.path.join(home, '.local/share'), XDG_STATE_HOME=os.path.join(home, '.local/state'),
                       XDG_CACHE_HOME=os.path.join(home, '.cache'), TMPDIR=home, LC_ALL='C.UTF-8', LANGUAGE='',
                       GDK_BACKEND='x11', WEBKIT_DISABLE_COMPOSITING_MODE='1')
    environment.pop('LANG', None)
    process = subprocess.Popen([program], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bus = dbus.SessionBus()
    try:
        # A first start asks whether to start at login; closing the question answers no.
        request_close(wait_until(shown_windows, 'the first-start question')[0])
        wait_until(lambda: page_loaded(bus, SETTINGS_PAGE), 'the settings page')
        os.makedirs(output, exist_ok=True)

        in_page(bus, "await window.__TARVO__.invoke('show_settings', {}); return null;", SETTINGS_PAGE)
        screenshot(wait_until(shown_windows, 'the settings window')[0], os.path.join(output, 'settings-window.png'))

        in_page(bus, "await window.__TARVO__.invoke('show_about', {}); return null;", SETTINGS_PAGE)
        about = wait_until(lambda: [window for window in top_windows(lambda title: title.startswith('About'))
                                    if window not in top_windows(PRODUCT)], 'the about box')[0]
        # The about page fills in its texts when the program's about data arrives.
        wait_until(lambda: '2.2.0' in in_page(bus, 'return document.body.innerText;', ABOUT_PAGE), 'the about texts')
        screenshot(about, os.path.join(output, 'about-box.png'))
        print(f'wrote {output}/settings-window.png and {output}/about-box.png')
    finally:
        process.terminate()
        process.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == '__main__':
    main(*sys.argv[1:3])

"""The program's windows as a user of another language sees them, on a display without a window
manager: the program copy, run from its build folder as scripts/demo.sh runs the program (its
resources linked beside it, the way an installed program has them), starts signed out under
LANGUAGE=ja_JP. Its settings page, its help window and its about box come in Japanese, and Escape
hides each of them. Nothing answers at the copy's loopback service address, so its start-up
update check finds it offline and goes on.

Usage: program_windows_test.py --program P --artifacts DIR
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import unittest

import dbus

from session_tools import (PRODUCT, in_page, page_loaded, painted, press_escape, screenshot, shown_windows,
                           start_later_run, top_windows, viewable, wait_until)

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
SETTINGS_PAGE = 'app://localhost/index.html'
ABOUT_PAGE = 'index.html?dialog=about'
HELP_PAGE = '/resources/help/ja-JP/index.html'
OPTIONS = None


def japanese(key):
    with open(os.path.join(SOURCE, 'resources/i18n/ja-JP/index.json'), encoding='utf-8') as table:
        return json.load(table)[key]


class ProgramWindowsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix='tarvo-program-windows-')
        cls.output = open(os.path.join(cls.home, 'program.out'), 'w')
        # A locale that is not C, so that the LANGUAGE list counts, as on a desktop.
        cls.program = start_later_run(OPTIONS.program, cls.home, {'LANG': 'en_GB.UTF-8', 'LANGUAGE': 'ja_JP'},
                                      output=cls.output)
        cls.bus = dbus.SessionBus()
        os.makedirs(OPTIONS.artifacts, exist_ok=True)
        try:
            wait_until(lambda: page_loaded(cls.bus, SETTINGS_PAGE), 'the settings page')
            # The page listens to the program's about data once it has rendered its form.
            title = json.dumps(japanese('DLG_SETTING_SAVE_FOLDER_TITLE'))
            wait_until(lambda: in_page(cls.bus, f'return document.body.textContent.includes({title});', SETTINGS_PAGE),
                       'the settings page in Japanese')
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.program.terminate()
        cls.program.wait()
        cls.output.close()
        log = os.path.join(cls.home, '.local/state/zarorarodozevuv.tarvo/tarvo.log')
        for source in (log, os.path.join(cls.home, 'program.out')):
            if os.path.exists(source):
                shutil.copyfile(source, os.path.join(OPTIONS.artifacts, os.path.basename(source)))
        shutil.rmtree(cls.home, ignore_errors=True)

    def in_page(self, body, page=SETTINGS_PAGE):
        return in_page(self.bus, body, page)

    def log_text(self):
        with open(os.path.join(self.home, '.local/state/zarorarodozevuv.tarvo/tarvo.log'), encoding='utf-8') as log:
            return log.read()

    def shown_until_escape(self, window):
        """Escape hides the window, which stays for the next time."""
        press_escape(window)
        wait_until(lambda: not viewable(window), 'Escape to hide the window')
        self.assertIn(window, top_windows(lambda _: True), 'the window was hidden, not destroyed')
        self.assertIsNone(self.program.poll(), 'the program ended')

    def test_settings_page_speaks_the_desktop_language(self):
        # Set up waited for its Japanese heading.
        self.in_page("await window.__TARVO__.invoke('show_settings', {}); return null;")
        window = wait_until(shown_windows, 'the settings window')[0]
        screenshot(window, os.path.join(OPTIONS.artifacts, 'settings-window-ja.png'))
        self.assertNotIn('Falling back to embedded', self.log_text())
        self.shown_until_escape(window)

    def test_help_opens_the_help_page_of_the_desktop_language(self):
        self.in_page("await window.__TARVO__.invoke('show_help', {}); return null;")
        window = wait_until(lambda: [w for w in top_windows(japanese('MENU_HELP')) if viewable(w)], 'the help window')[0]
        wait_until(lambda: in_page(self.bus, 'return document.documentElement.lang;', HELP_PAGE) == 'ja',
                   'the Japanese help page')
        painted(self.bus, HELP_PAGE)
        screenshot(window, os.path.join(OPTIONS.artifacts, 'help-window-ja.png'))
        self.assertEqual(shown_windows(PRODUCT), [], 'no message that the help is missing')
        self.shown_until_escape(window)

    def test_about_box_in_the_desktop_language(self):
        self.in_page("await window.__TARVO__.invoke('show_about', {}); return null;")
        window = wait_until(lambda: [w for w in top_windows(japanese('DLG_ABOUT_TITLE')) if viewable(w)],
                            'the about box')[0]
        wait_until(lambda: '2.2.0' in self.in_page('return document.body.innerText;', ABOUT_PAGE), 'the about texts')
        painted(self.bus, ABOUT_PAGE)
        screenshot(window, os.path.join(OPTIONS.artifacts, 'about-box-ja.png'))
        self.shown_until_escape(window)


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--artifacts', required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)

"""The acceptance run: the program as a user gets it. scripts/install.sh installs a build made
against the local stand-in into a throwaway home; the program runs on a private session bus with
python-dbusmock serving the notification daemon and a StatusNotifierWatcher, on a virtual X
display, against the stand-in (the service over HTTPS, the storage and usage log in moto).

It is driven as a user would drive it: the tray's exported menu (dbusmenu Event), the browser that
the desktop opens for "Log in" and the sign-in link it hands back through the scheme handler the
install registered, and the settings page itself, driven from inside by the page probe of the
session test, preloaded into the program by this test only (the installed program carries none).
The native folder dialog is not driven: the page keeps its default folder.

The steps share one home and one run of the program and go in order (their names are numbered).

Usage: acceptance_test.py --program-build DIR --probe LIB --history-reader PROGRAM --standin PROGRAM
                          --release-key DIR --service-port N --moto-port N --ca-cert FILE
                          --ca-key FILE --version X.Y.Z --next-version X.Y.Z
                          --next-version-folder DIR --artifacts DIR
"""
import argparse
import calendar
import hashlib
import json
import re
import os
import shutil
import ssl
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

import dbusmock

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, '..', '..'))
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'program_session'))
import program_session_test as session  # noqa: E402  (the session test's tray and stand-in steps)
from session_tools import PRODUCT, request_close, screenshot, shown_windows, top_windows, viewable, wait_until  # noqa: E402,E501

NAME = 'zarorarodozevuv-tarvo'
ABOUT_TITLE = 'About ' + PRODUCT
RECEIVED = 'Received images. To display the import folder, click here.'
OPTIONS = None


def utc_seconds(text):
    return calendar.timegm(time.strptime(text, '%Y-%m-%dT%H:%M:%S'))


def tree(folder):
    """Relative path -> (SHA-256, modification time in whole seconds, inode) of every file below."""
    files = {}
    for directory, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, 'rb') as file:
                digest = hashlib.sha256(file.read()).hexdigest()
            status = os.stat(path)
            files[os.path.relpath(path, folder)] = (digest, int(status.st_mtime), status.st_ino)
    return files


class AcceptanceTest(dbusmock.DBusTestCase):
    maxDiff = None
    # The session test's ways of reaching the tray, its menu and the pages.
    item_property = session.ProgramSessionTest.item_property
    menu = session.ProgramSessionTest.menu
    menu_rows = session.ProgramSessionTest.menu_rows
    click = session.ProgramSessionTest.click
    in_page = session.ProgramSessionTest.in_page
    # Its clean-up (the program, the services, the artefacts: the program's output and log, the
    # stand-in's log) and the log's place.
    port_free = session.ProgramSessionTest.port_free
    tearDownClass = classmethod(session.ProgramSessionTest.tearDownClass.__func__)
    log_file = classmethod(session.ProgramSessionTest.log_file.__func__)

    # The session test's set-up: the bus services, the stand-in, the home, then the program.
    setUpClass = classmethod(session.ProgramSessionTest.setUpClass.__func__)

    @classmethod
    def start_standin(cls):
        # The stand-in offers updates signed with the key this build's program trusts.
        shutil.copytree(OPTIONS.release_key, os.path.join(cls.root, 'standin', 'release-key'))
        session.ProgramSessionTest.start_standin.__func__(cls)

    @classmethod
    def prepare_home(cls):
        # The stand-in's browser follows the sign-in link through the desktop: the scheme's handler
        # is what the install registered.
        opener = os.path.join(cls.root, 'open-link')
        with open(opener, 'w') as script:
            script.write('#!/bin/sh\nexec gio open "$1"\n')
        os.chmod(opener, 0o755)
        lines = subprocess.run(['bash', os.path.join(SOURCE, 'tests/standin/prepare_home.sh'), cls.home, opener,
                                OPTIONS.ca_cert], capture_output=True, text=True, check=True).stdout
        environment = dict(os.environ)
        environment.update(line.split('=', 1) for line in lines.splitlines() if '=' in line)
        # Pages painted into the X window itself, so that an X screenshot shows them.
        environment.update(LC_ALL='C.UTF-8', LANGUAGE='', GDK_BACKEND='x11', WEBKIT_DISABLE_COMPOSITING_MODE='1',
                           PATH=os.path.join(cls.home, '.local/bin') + ':' + os.environ['PATH'])
        environment.pop('LANG', None)
        return environment

    @classmethod
    def install(cls):
        done = subprocess.run(['bash', os.path.join(SOURCE, 'scripts/install.sh'), '--prebuilt', OPTIONS.program_build,
                               '--no-start'], env=cls.environment, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError('install.sh failed:\n' + done.stdout + done.stderr)
        return done.stdout + done.stderr

    @classmethod
    def start_program(cls):
        cls.install_output = cls.install()
        cls.command = os.path.join(cls.home, '.local/bin', NAME)
        cls.versions = os.path.join(cls.home, '.local/lib', NAME)
        # The page's default folder, which the user made.
        cls.import_folder = os.path.join(cls.home, 'Pictures', 'Transferred')
        os.makedirs(cls.import_folder)
        environment = dict(cls.environment, LD_PRELOAD=OPTIONS.probe)
        cls.program_output = open(os.path.join(cls.root, 'program.out'), 'w')
        cls.program = subprocess.Popen([cls.command], env=environment, stdout=cls.program_output,
                                       stderr=subprocess.STDOUT)

    def log_text(self):
        with open(self.log_file(), encoding='utf-8', errors='replace') as log:
            return log.read()

    def storage_file(self, name):
        return os.path.join(self.home, '.config/TARVO INC/Zarorarodozevuv.tarvo', name)

    def service_get(self, path):
        context = ssl.create_default_context(cafile=OPTIONS.ca_cert)
        with urllib.request.urlopen(self.endpoints['service'] + path, context=context) as answer:
            return answer.read().decode()

    def notices(self):
        path = self.endpoints['notices_file']
        if not os.path.exists(path):
            return []
        with open(path, encoding='utf-8') as file:
            return json.load(file)

    def moto(self, *query):
        # The tests' python carries boto3; Debian's, which runs this test, need not.
        answer = subprocess.run([OPTIONS.test_python, os.path.join(HERE, 'moto_query.py'),
                                 os.path.join(self.root, 'standin', 'endpoints.json'), *query],
                                capture_output=True, text=True, check=True)
        return json.loads(answer.stdout)

    def usage_events(self):
        return self.moto('log-events')

    def toasts(self):
        """The bodies of the toasts shown so far."""
        return [str(call[1][4]) for call in self.notify_mock.GetMethodCalls('Notify')]

    def wait_for_toast(self, body, what):
        try:
            # A run that found photos ends after two further empty passes a minute apart.
            wait_until(lambda: body in self.toasts(), what, seconds=240)
        except AssertionError as timed_out:
            raise AssertionError(f'{timed_out}; toasts: {self.toasts()}; files: {sorted(tree(self.import_folder))}')

    @staticmethod
    def close_window(window):
        request_close(window)
        wait_until(lambda: not viewable(window), 'the window to close')

    def screenshot(self, window, name):
        os.makedirs(OPTIONS.artifacts, exist_ok=True)
        screenshot(window, os.path.join(OPTIONS.artifacts, name))

    def assertRunning(self):
        self.assertIsNone(self.program.poll(), 'the program ended')

    def test_1_installed_without_packages_and_starts_signed_out(self):
        self.assertNotIn('apt', self.install_output)
        version_folder = os.path.join(self.versions, OPTIONS.version)
        self.assertEqual(os.path.realpath(self.command), os.path.join(version_folder, NAME))
        with open(os.path.join(self.home, '.config/mimeapps.list')) as defaults:
            self.assertIn('x-scheme-handler/zarorarodozevuv.tarvo=zarorarodozevuv.tarvo.desktop', defaults.read())

        # The first start asks whether to start with the session; the user closes the question.
        self.close_window(wait_until(shown_windows, 'the first-start question')[0])
        wait_until(lambda: self.watcher_mock.GetMethodCalls('RegisterStatusNotifierItem'), 'the indicator')
        self.assertFalse(os.path.exists(os.path.join(self.home, '.config/autostart')), 'autostart was not asked for')
        wait_until(lambda: self.item_property('IconName') == 'tray-unlinked', 'the signed-out image')
        wait_until(lambda: self.in_page('return document.readyState;') == 'complete', 'the settings page')
        self.assertEqual(os.readlink(f'/proc/{self.program.pid}/exe'), os.path.join(version_folder, NAME))
        self.assertRunning()

    def test_2_settings_saved_through_the_page(self):
        # Saved before the sign-in: a first save after it starts the periodic monitor, whose run
        # would take the download the tray menu is to start.
        self.click('Set import folder...')
        window = wait_until(shown_windows, 'the settings window')[0]
        wait_until(lambda: self.in_page('return !!document.getElementById("save-btn");'), 'the form')
        # The page shows the default folder (<Pictures>/Transferred, made here as a user would);
        # the user picks another date rule and saves.
        wait_until(lambda: self.in_page('return document.getElementById("folder-input").value;') == self.import_folder,
                   'the default folder on the page')
        self.in_page('document.querySelector(\'input[name="subfolderType"][value="yyyy_MM_yyyyMMdd"]\').click();'
                     ' return null;')
        self.screenshot(window, 'settings-window.png')
        self.in_page('document.getElementById("save-btn").click(); return null;')

        def stored():
            path = self.storage_file('folder_settings_info.json')
            if not os.path.exists(path):
                return None
            with open(path, encoding='utf-8') as file:
                return json.load(file)
        settings = wait_until(lambda: (stored() or {}).get('import_folder') == self.import_folder and stored(),
                              'the saved settings')
        self.assertEqual(settings['subfolder_type'], 'yyyy_MM_yyyyMMdd')
        self.assertTrue(settings['create_rule_subfolders'])
        self.assertTrue(settings['download_with_metadata'])
        self.assertRunning()

    def test_3_about_box_opens_from_the_tray(self):
        self.click(ABOUT_TITLE)
        window = wait_until(lambda: shown_windows(ABOUT_TITLE), 'the about box')[0]
        wait_until(lambda: self.in_page('return document.getElementById("about-dialog-version")?.textContent;',
                                        page='index.html?dialog=about'), 'the about data')
        self.assertIn(OPTIONS.version, self.in_page(
            'return document.getElementById("about-dialog-version").textContent;', page='index.html?dialog=about'))
        self.screenshot(window, 'about-box.png')
        self.assertRunning()

    def test_4_second_start_with_the_sign_in_link_signs_in(self):
        # "Log in" opens the stand-in's sign-in page in the browser, which follows the page's link
        # through the desktop: the scheme handler starts the installed program a second time.
        self.click('Log in')
        wait_until(lambda: os.path.exists(os.path.join(
            self.home, '.config/TARVO INC/Zarorarodozevuv.tarvo Shared/credentials_info.json')), 'the stored sign-in')
        wait_until(lambda: 'Log out' in self.menu_rows(), 'the signed-in menu')
        wait_until(lambda: self.item_property('IconName') == 'tray-normal', 'the signed-in image')
        self.assertIn('/getTokenCode', self.service_get('/standin/requests'))
        self.assertRunning()

    def test_5_download_from_the_tray_menu(self):
        wait_until(lambda: self.menu_rows().get('Check latest images now', (0, False))[1], 'the download row')
        self.assertEqual(self.notices(), [], 'a run started before the menu asked')
        self.click('Check latest images now')
        self.wait_for_toast(RECEIVED, 'the end of the run')

        # The tree: the date rule's levels below each matched rule's folder; a photo matched by two
        # rules lands in both; one without metadata in the date folders of its key, under its key's name.
        seeded = {entry['key'].rsplit('/', 1)[1]: entry for entry in self.endpoints['seeded']}
        variant = seeded['IMG_0002.JPG']['variant']['sha256']
        expected = {
            'Family/2024/05/20240501/IMG_0001.JPG': (seeded['IMG_0001.JPG']['sha256'], utc_seconds('2024-05-01T09:15:30')),
            'Family/2024/05/20240501/IMG_0002.JPG': (variant, utc_seconds('2024-05-01T10:02:00')),
            'Garden/2024/05/20240501/IMG_0002.JPG': (variant, utc_seconds('2024-05-01T10:02:00')),
            # A capture time with its zone: the date of the place, the file's time the instant.
            '旅行/2024/06/20240612/京都の夕焼け.jpg': (seeded['京都の夕焼け.jpg']['sha256'],
                                                utc_seconds('2024-06-12T09:45:10')),
        }
        # Without metadata: the storage's own time of the object names its date folders and the file.
        plain = seeded['PXL_0004.jpg']
        stored = self.moto('last-modified', plain['bucket'], plain['key'])
        expected[time.strftime('%Y/%m/%Y%m%d/%Y-%m-%d.jpg', time.gmtime(stored))] = (plain['sha256'], stored)
        landed = tree(self.import_folder)
        self.assertEqual({path: value[:2] for path, value in landed.items()}, expected)

        # The history, decrypted with the program's cipher under the same user, holds every key.
        history = json.loads(subprocess.run([OPTIONS.history_reader, self.storage_file('RecentDownloadData')],
                                            capture_output=True, text=True, check=True).stdout)
        user = history[self.endpoints['user_id']]
        self.assertEqual(set(user['ContentIds']), {entry['key'] for entry in self.endpoints['seeded']})
        self.assertEqual(user['LastDateTime'], '20240613/07')

        # The usage record in the log service and the completion notice at the service.
        events = wait_until(self.usage_events, 'the usage record')
        self.assertEqual(len(events), 1)
        self.assertIn(self.endpoints['user_id'], events[0]['message'])
        notices = self.notices()
        self.assertEqual(len(notices), 1)
        self.assertEqual(notices[0]['user_id'], self.endpoints['user_id'])
        self.assertRunning()

    def test_6_second_run_fetches_nothing(self):
        before = (tree(self.import_folder), self.notices(), len(self.usage_events()))
        with open(self.storage_file('RecentDownloadData')) as history:
            stored_history = history.read()
        windows = set(top_windows(PRODUCT))
        self.click('Check latest images now')
        # Asked for by the user, "nothing new" is a message box; the user closes it.
        message = wait_until(lambda: [w for w in shown_windows() if w not in windows], 'the message that nothing is new')[0]
        self.close_window(message)
        self.assertEqual((tree(self.import_folder), self.notices(), len(self.usage_events())), before)
        with open(self.storage_file('RecentDownloadData')) as history:
            self.assertEqual(history.read(), stored_history)
        self.assertRunning()

    def test_7_offered_update_is_installed_and_runs(self):
        # The next version, built as such: before the switch the updater runs it and it must name
        # itself, and once it runs, the same offer is its own version, so nothing more happens.
        newer = OPTIONS.next_version
        staged = os.path.join(self.root, 'release', newer)
        shutil.copytree(OPTIONS.next_version_folder, staged)
        completed = subprocess.run([os.path.join(staged, NAME), '--print-version'], capture_output=True, text=True,
                                   timeout=10, check=True)
        self.assertEqual(completed.stdout, newer + '\n')

        package_name = f'{NAME}-{newer}.tar'
        package = os.path.join(self.endpoints['releases_dir'], package_name)
        sign_release = os.path.join(SOURCE, 'scripts/sign-release.sh')
        subprocess.run(['bash', sign_release, 'pack', staged, package], check=True)
        signature = subprocess.run(['bash', sign_release, 'sign', self.endpoints['release_key_dir'], package, newer],
                                   check=True, capture_output=True, text=True).stdout.strip()
        manifest = {'version': newer, 'platforms': {'linux-x86_64': {
            'url': self.endpoints['releases_url'] + package_name, 'signature': signature}}}
        partial = self.endpoints['update_manifest'] + '.part'
        with open(partial, 'w') as file:
            json.dump(manifest, file)
        os.replace(partial, self.endpoints['update_manifest'])

        # The check before a download finds it, installs it and restarts into it.
        registrations = len(self.watcher_mock.GetMethodCalls('RegisterStatusNotifierItem'))
        self.click('Check latest images now')
        wait_until(lambda: f'/releases/{package_name}' in self.service_get('/standin/requests'), 'the package fetch')
        new_program = os.path.join(self.versions, newer, NAME)
        wait_until(lambda: os.path.realpath(self.command) == new_program, 'the command to name the new version')
        wait_until(lambda: os.readlink(f'/proc/{self.program.pid}/exe') == new_program,
                   'the program to run as the new version')
        self.assertTrue(os.path.isdir(os.path.join(self.versions, OPTIONS.version)), 'the previous version is kept')
        # The new version is up and signed in.
        wait_until(lambda: len(self.watcher_mock.GetMethodCalls('RegisterStatusNotifierItem')) > registrations,
                   'the new version\'s indicator')
        wait_until(lambda: self.item_property('IconName') == 'tray-normal', 'the new version signed in')
        self.assertRunning()
        self.assertEqual(self.service_get('/standin/requests').count(f'/releases/{package_name}'), 1)

    def test_8_exit_and_no_token_in_the_log(self):
        self.click('Exit')
        self.assertEqual(self.program.wait(timeout=60), 0)
        # The first run was the menu's: no unattended run took the photos first. The log shows the
        # restart into the new version as a second start.
        log = self.log_text()
        runs = re.findall(r'Download execution started \(user_initiated=(\w+)\)', log)
        self.assertEqual(runs[:1], ['true'])
        self.assertEqual(log.count('application started'), 2)
        link = self.service_get('/standin/sign-in-link')
        token = urllib.parse.parse_qs(urllib.parse.urlsplit(link).query)['idToken'][0]
        self.assertNotIn(token, self.log_text())
        with open(os.path.join(self.root, 'program.out'), encoding='utf-8', errors='replace') as output:
            self.assertNotIn(token, output.read())


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    for name in ['program-build', 'probe', 'history-reader', 'standin', 'test-python', 'release-key', 'service-port',
                 'moto-port', 'ca-cert', 'ca-key', 'version', 'next-version', 'next-version-folder', 'artifacts']:
        parser.add_argument('--' + name, required=True)
    OPTIONS, rest = parser.parse_known_args()
    session.OPTIONS = OPTIONS
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2, failfast=True)


if __name__ == '__main__':
    main()

"""The program itself in a real session: a private session bus with python-dbusmock serving the
notification daemon and a StatusNotifierWatcher, a virtual X display, and the local stand-in for
the cloud (the service over HTTPS, the storage in moto) on loopback. The program is a copy built
with the stand-in's addresses; it is driven from outside: its indicator's exported menu (dbusmenu),
its second start, X client messages, and the page probe that only the test copy carries, which runs
script in the program's own pages.

The steps share one run of the program and go in order (their names are numbered): start, the
settings window, the page bridge, the sign-in, the download, a start in another session, the exit,
and a start with a sign-in link.

Usage: program_session_test.py --program P --standin S --service-port N --moto-port N
                               --ca-cert FILE --ca-key FILE --artifacts DIR
"""
import argparse
import base64
import hashlib
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import dbus
import dbusmock

from session_tools import (PRODUCT, WAIT_SECONDS, in_page, page_loaded, request_close, screenshot, shown_windows,
                           top_windows, viewable, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, '..', '..'))
APP_ID = 'net.tarvo.vo.Zarorarodozevuv'
ITEM_PATH = '/org/ayatana/NotificationItem/' + APP_ID.replace('.', '_')
ITEM_IFACE = 'org.kde.StatusNotifierItem'
MENU_IFACE = 'com.canonical.dbusmenu'
SETTINGS_PAGE = 'app://localhost/index.html'
OPTIONS = None


def file_hashes(folder):
    hashes = []
    for directory, _, files in os.walk(folder):
        for name in files:
            # The program's own short-lived files (the folder's write check) may go between the
            # listing and the read.
            try:
                with open(os.path.join(directory, name), 'rb') as image:
                    hashes.append(hashlib.sha256(image.read()).hexdigest())
            except FileNotFoundError:
                continue
    return sorted(hashes)


class ProgramSessionTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix='tarvo-program-session-')
        cls.children = []
        cls.program = None
        cls.bus = cls.get_dbus(False)
        cls.watcher_server, cls.watcher_mock = cls.spawn_server_template(
            os.path.join(SOURCE, 'tests/platform/linux/desktop_session/status_notifier_watcher.py'), {},
            stdout=subprocess.DEVNULL)
        cls.notify_server, cls.notify_mock = cls.spawn_server_template(
            'notification_daemon', {'capabilities': 'body body-markup actions icon-static'}, stdout=subprocess.DEVNULL)
        cls.children += [cls.watcher_server, cls.notify_server]
        cls.start_standin()
        cls.home = os.path.join(cls.root, 'home')
        cls.environment = cls.prepare_home()
        cls.import_folder = os.path.join(cls.home, 'Pictures', 'From the cloud')
        os.makedirs(cls.import_folder)
        cls.start_program()

    @staticmethod
    def port_free(port):
        """Whether the stand-in can bind the port; the connections of an earlier run hold it for
        a while after they close (TIME_WAIT)."""
        with socket.socket() as probe:
            try:
                probe.bind(('127.0.0.1', int(port)))
            except OSError:
                return False
        return True

    @classmethod
    def start_standin(cls):
        for port in (OPTIONS.service_port, OPTIONS.moto_port):
            wait_until(lambda: cls.port_free(port), f'127.0.0.1:{port} to be free', seconds=90)
        state = os.path.join(cls.root, 'standin')
        cls.standin_log = open(os.path.join(cls.root, 'standin.log'), 'w')
        # moto comes with the tests' python, not with Debian's, which runs this test.
        cls.standin = subprocess.Popen(
            [OPTIONS.test_python, os.path.join(SOURCE, 'tests/standin/run_standin.py'), '--standin', OPTIONS.standin,
             '--state-dir', state, '--service-port', OPTIONS.service_port, '--moto-port', OPTIONS.moto_port,
             '--ca-cert', OPTIONS.ca_cert, '--ca-key', OPTIONS.ca_key],
            stdout=subprocess.DEVNULL, stderr=cls.standin_log)
        cls.children.append(cls.standin)
        endpoints = os.path.join(state, 'endpoints.json')

        def ready():
            if cls.standin.poll() is not None:
                with open(os.path.join(cls.root, 'standin.log')) as log:
                    raise AssertionError('the stand-in did not start:\n' + log.read())
            return os.path.exists(endpoints)
        wait_until(ready, 'the stand-in', seconds=120)
        with open(endpoints, encoding='utf-8') as file:
            cls.endpoints = json.load(file)

    @classmethod
    def prepare_home(cls):
        lines = subprocess.run(['bash', os.path.join(SOURCE, 'tests/standin/prepare_home.sh'), cls.home, OPTIONS.program,
                                OPTIONS.ca_cert], capture_output=True, text=True, check=True).stdout
        environment = dict(os.environ)
        environment.update(line.split('=', 1) for line in lines.splitlines() if '=' in line)
        # The English texts: no language from the locale.
        environment.update(LC_ALL='C.UTF-8', LANGUAGE='', GDK_BACKEND='x11')
        # Pages painted into the X window itself, so that an X screenshot shows them.
        environment['WEBKIT_DISABLE_COMPOSITING_MODE'] = '1'
        environment.pop('LANG', None)
        return environment

    @classmethod
    def start_program(cls, *arguments):
        if getattr(cls, 'program_output', None) is not None:
            cls.program_output.close()
        cls.program_output = open(os.path.join(cls.root, 'program.out'), 'a')
        cls.program = subprocess.Popen([OPTIONS.program, *arguments], env=cls.environment, stdout=cls.program_output,
                                       stderr=subprocess.STDOUT)

    @classmethod
    def private_session_bus(cls):
        """A session bus of another session of the same user: a dbus-daemon of the test's own, ended
        with the test."""
        folder = tempfile.mkdtemp(prefix='other-session-bus-', dir=cls.root)
        config = os.path.join(folder, 'bus.conf')
        # Anyone may own and call anything; no service is activated on demand.
        with open(config, 'w') as file:
            file.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN" '
                       '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                       f'<busconfig><type>session</type><listen>unix:dir={folder}</listen><auth>EXTERNAL</auth>'
                       '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                       '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')
        daemon = subprocess.Popen(['dbus-daemon', f'--config-file={config}', '--nofork', '--print-address=1'],
                                  stdout=subprocess.PIPE, text=True)
        cls.children.append(daemon)
        return daemon, daemon.stdout.readline().strip()

    def sign_in_link(self):
        context = ssl.create_default_context(cafile=OPTIONS.ca_cert)
        with urllib.request.urlopen(self.endpoints['service'] + '/standin/sign-in-link', context=context) as answer:
            return answer.read().decode()

    def log_text(self):
        with open(self.log_file(), encoding='utf-8', errors='replace') as log:
            return log.read()

    @classmethod
    def tearDownClass(cls):
        if cls.program is not None and cls.program.poll() is None:
            cls.program.send_signal(signal.SIGTERM)
            try:
                cls.program.wait(timeout=10)
            except subprocess.TimeoutExpired:
                cls.program.kill()
                cls.program.wait()
        for child in reversed(cls.children):
            child.terminate()
            child.wait()
        cls.program_output.close()
        cls.standin_log.close()
        os.makedirs(OPTIONS.artifacts, exist_ok=True)
        for name, source in [('program.out', os.path.join(cls.root, 'program.out')),
                             ('standin.log', os.path.join(cls.root, 'standin.log')),
                             ('program.log', cls.log_file())]:
            if os.path.exists(source):
                shutil.copyfile(source, os.path.join(OPTIONS.artifacts, name))
        shutil.rmtree(cls.root, ignore_errors=True)

    @classmethod
    def program_output_text(cls):
        with open(os.path.join(cls.root, 'program.out'), encoding='utf-8', errors='replace') as output:
            return output.read()

    @classmethod
    def log_text(cls):
        with open(cls.log_file(), encoding='utf-8', errors='replace') as log:
            return log.read()

    @classmethod
    def log_file(cls):
        return os.path.join(cls.home, '.local/state/zarorarodozevuv.tarvo/tarvo.log')

    # The indicator and its menu, as the desktop's tray sees them.
    def item_property(self, name):
        item = self.bus.get_object(APP_ID, ITEM_PATH)
        return item.Get(ITEM_IFACE, name, dbus_interface=dbus.PROPERTIES_IFACE)

    def menu(self):
        return self.bus.get_object(APP_ID, str(self.item_property('Menu')))

    def menu_rows(self):
        _, layout = self.menu().GetLayout(0, -1, dbus.Array([], signature='s'), dbus_interface=MENU_IFACE)
        return {str(child[1].get('label', '')): (int(child[0]), bool(child[1].get('enabled', True)))
                for child in layout[2]}

    def click(self, label):
        row_id, enabled = wait_until(lambda: self.menu_rows().get(label), f'the menu row {label!r}')
        self.assertTrue(enabled, f'the menu row {label!r} is disabled')
        self.menu().Event(dbus.Int32(row_id), 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                          dbus_interface=MENU_IFACE)

    def in_page(self, body, page=SETTINGS_PAGE):
        return in_page(self.bus, body, page)

    def assertRunning(self):
        self.assertIsNone(self.program.poll(), 'the program ended')

    def test_1_starts_hidden_with_its_indicator_registered(self):
        # A first start asks whether to start at login before the tray exists; closing the
        # question answers no. The settings window has the same title but stays hidden.
        question = wait_until(shown_windows, 'the first-start question')
        request_close(question[0])
        registrations = wait_until(lambda: self.watcher_mock.GetMethodCalls('RegisterStatusNotifierItem'),
                                   'the indicator to register with the watcher')
        self.assertEqual(str(registrations[0][1][0]), ITEM_PATH)
        wait_until(lambda: self.item_property('IconName') == 'tray-unlinked', 'the signed-out image')
        self.assertEqual(self.item_property('Title'), 'Please log in.')
        self.assertIn('Log in', wait_until(self.menu_rows, 'the menu'))
        # Signed out: the toast that asks the user to sign in.
        toast = wait_until(lambda: self.notify_mock.GetMethodCalls('Notify'), 'the sign-in toast')[0][1]
        self.assertEqual(str(toast[3]), PRODUCT)

        # The settings page has loaded in its window, which is not shown.
        wait_until(lambda: page_loaded(self.bus, SETTINGS_PAGE), 'the settings page')
        self.assertEqual(shown_windows(), [], 'nothing is shown')
        self.assertFalse(os.path.exists(os.path.join(self.home, f'.config/autostart/{APP_ID}.desktop')))
        self.assertRunning()

    def test_2_settings_window_shows_from_the_menu_and_closing_hides_it(self):
        self.click('Set import folder...')
        window = wait_until(shown_windows, 'the settings window to show')[0]
        # The page has painted its form before the picture is taken.
        wait_until(lambda: self.in_page('return document.querySelectorAll("input").length > 0;'), 'the form')
        os.makedirs(OPTIONS.artifacts, exist_ok=True)
        screenshot(window, os.path.join(OPTIONS.artifacts, 'settings-window.png'))

        request_close(window)
        wait_until(lambda: not viewable(window), 'the close request to hide the window')
        self.assertRunning()
        self.assertEqual(top_windows(PRODUCT), [window], 'the window was hidden, not destroyed')

    def test_3_page_bridge_answers_our_page_and_refuses_what_is_not_ours(self):
        self.assertEqual(self.in_page("return await window.__TARVO__.invoke('get_translation', { key: 'MENU_EXIT' });"),
                         'Exit')
        settings = self.in_page("return await window.__TARVO__.invoke('load_settings', {});")
        # Each photo once, as stored: no rule sub-folders, no variants.
        settings.update(import_folder=self.import_folder, create_rule_subfolders=False, download_with_metadata=False)
        saved = self.in_page(f"return await window.__TARVO__.invoke('save_settings', {{ settings: {json.dumps(settings)} }});")
        self.assertIsNone(saved)
        stored = os.path.join(self.home, '.config/TARVO INC/Zarorarodozevuv.tarvo/folder_settings_info.json')
        with open(stored, encoding='utf-8') as file:
            self.assertEqual(json.load(file)['import_folder'], self.import_folder)

        # A shell operation outside the pages' access rules, sent on the bridge's raw channel, is
        # refused with the rule's text.
        self.assertEqual(self.in_page(
            "return JSON.parse(await window.webkit.messageHandlers.tarvo.postMessage("
            "JSON.stringify({ cmd: 'plugin:window|hide', args: {} })));"),
            {'error': 'Command plugin:window|hide not allowed by ACL'})
        # The page cannot be replaced by another origin's: the navigation is refused and the page
        # with its bridge stays.
        foreign = self.endpoints['service'] + '/conf/settings.json'
        self.in_page(f"window.location.href = {json.dumps(foreign)}; return null;")
        wait_until(lambda: 'refused a navigation of window main' in self.program_output_text(), 'the refusal')
        self.assertEqual(self.in_page('return [location.origin, typeof window.__TARVO__];'),
                         ['app://localhost', 'object'])
        self.assertRunning()

    def test_4_second_start_with_a_sign_in_link_signs_in_the_first(self):
        # "Log in" opens the sign-in page in the browser; the stand-in's scripted browser signs in
        # and starts the program again with the sign-in link, as the desktop does for the scheme.
        self.click('Log in')
        wait_until(lambda: 'Log out' in self.menu_rows(), 'the signed-in menu')
        wait_until(lambda: self.item_property('IconName') == 'tray-normal', 'the signed-in image')
        self.assertEqual(self.item_property('Title'), 'Standby for reception...')
        # The token it signed in with carries no nonce claim: the pending sign-in and the exchange
        # with its code verifier are what bind the link to it.
        token = urllib.parse.parse_qs(urllib.parse.urlsplit(self.sign_in_link()).query)['idToken'][0]
        payload = token.split('.')[1]
        claims = json.loads(base64.urlsafe_b64decode(payload + '=' * (-len(payload) % 4)))
        self.assertEqual(sorted(claims), ['exp', 'jti', 'sub'])
        self.assertRunning()

    def test_5_download_from_the_menu_lands_the_photos(self):
        expected = sorted(entry['sha256'] for entry in self.endpoints['seeded'])
        wait_until(lambda: self.menu_rows().get('Check latest images now', (0, False))[1], 'the download row')
        self.assertEqual(file_hashes(self.import_folder), [], 'nothing is downloaded before the menu asks')
        self.click('Check latest images now')
        images_seen = set()

        def landed():
            images_seen.add(str(self.item_property('IconName')))
            return file_hashes(self.import_folder) == expected
        try:
            wait_until(landed, 'every photo in the import folder')
        except AssertionError:
            raise AssertionError(f'expected {expected}, found {file_hashes(self.import_folder)}') from None
        wait_until(lambda: os.path.exists(os.path.join(self.root, 'standin', 'notices.json')), 'the completion notice')
        # The run animates the tray; it goes on polling for a while, and the exit does not wait for it.
        wait_until(lambda: images_seen.add(str(self.item_property('IconName'))) or
                   any(image.startswith('tray-downloading-') for image in images_seen), 'the download animation')
        self.assertRunning()

    def test_5a_an_instance_in_another_session_ends_with_its_message_and_leaves_the_engine_alone(self):
        # Another session of the same user: its own session bus, so the single-instance guard of the
        # bus does not meet the running program; the lock in the user's folder does.
        temporary = os.path.join(self.environment['TMPDIR'], f'Zarorarodozevuv.tarvo-{os.getuid()}')
        marker = os.path.join(temporary, 'in-use-by-the-engine.part')
        with open(marker, 'w') as in_use:
            in_use.write('x')
        engine_windows = shown_windows()  # the settings window that the sign-in brought forward
        daemon, address = self.private_session_bus()
        other_output = open(os.path.join(self.root, 'other-session.out'), 'w')
        other = subprocess.Popen([OPTIONS.program], env=dict(self.environment, DBUS_SESSION_BUS_ADDRESS=address),
                                 stdout=other_output, stderr=subprocess.STDOUT)
        try:
            message = wait_until(lambda: [window for window in shown_windows() if window not in engine_windows],
                                 'the message of the instance in the other session')[0]
            self.assertIsNone(other.poll(), 'the instance waits until its message is read')
            request_close(message)
            try:
                other.wait(timeout=WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                pass
            with open(os.path.join(self.root, 'other-session.out'), encoding='utf-8', errors='replace') as output:
                self.assertEqual(other.poll(), 0, output.read())
        finally:
            if other.poll() is None:
                other.kill()
                other.wait()
            other_output.close()
            daemon.terminate()
            daemon.wait()
        self.assertIn('start-up failed: the program runs in another session of this user', self.log_text())
        self.assertTrue(os.path.exists(marker), 'the engine\'s temporary folder was left alone')
        os.remove(marker)
        # The engine goes on, its history untouched by the other instance.
        self.assertRunning()
        self.assertEqual([line for line in self.log_text().splitlines()
                          if 'write error' in line or 'File exists' in line], [])

    def test_6_exit_during_a_run_stops_it_and_removes_the_temporary_folder(self):
        temporary = os.path.join(self.environment['TMPDIR'], f'Zarorarodozevuv.tarvo-{os.getuid()}')
        self.assertTrue(os.path.isdir(temporary))
        with open(os.path.join(temporary, 'left-over.part'), 'w') as leftover:
            leftover.write('x')
        # The menu's run waits between passes for a few minutes after the photos landed; its next
        # pass, which finds nothing new, shows that it is waiting.
        wait_until(lambda: 'Filtered and sorted images, count=0' in self.log_text(), 'the run to wait between passes')
        log = self.log_text()
        self.assertGreater(log.count('Download execution started'), log.count('Download execution finished'),
                           'a run is in progress')
        clicked = time.monotonic()
        self.click('Exit')
        self.assertEqual(self.program.wait(timeout=WAIT_SECONDS), 0)
        print(f'the program ended {time.monotonic() - clicked:.2f} s after the exit was clicked', file=sys.stderr)
        self.assertFalse(os.path.exists(temporary))
        # The run ended through its stop, not by the exit giving up on it, and left only the photos.
        log = self.log_text()
        self.assertIn('Download canceled during no-new-images wait', log)
        self.assertEqual(log.count('Download execution started'), log.count('Download execution finished'))
        self.assertNotIn('did not end', log)
        expected = sorted(entry['sha256'] for entry in self.endpoints['seeded'])
        self.assertEqual(file_hashes(self.import_folder), expected)
        # A GLib or GTK assertion is a fault even when the behaviour looked right.
        self.assertEqual([line for line in self.program_output_text().splitlines() if 'CRITICAL' in line], [])

        # The sign-in link carried the identity token; the log never does, and it is the user's alone.
        token = urllib.parse.parse_qs(urllib.parse.urlsplit(self.sign_in_link()).query)['idToken'][0]
        self.assertNotIn(token, self.log_text())
        self.assertEqual(os.stat(self.log_file()).st_mode & 0o777, 0o600)

    def test_7_a_start_with_a_sign_in_link_keeps_the_token_off_its_command_line(self):
        # What the desktop does for the scheme when the program is not running; every local user can
        # read a process's command line. A scheme is case-insensitive: the link may come in capitals.
        link = self.sign_in_link()
        token = urllib.parse.parse_qs(urllib.parse.urlsplit(link).query)['idToken'][0]
        scheme, rest = link.split('://', 1)
        self.start_program(scheme.upper() + '://' + rest)
        wait_until(lambda: 'Log out' in self.menu_rows(), 'the program to start, signed in as before')
        with open(f'/proc/{self.program.pid}/cmdline', 'rb') as command_line:
            arguments = command_line.read()
        self.assertNotIn(token.encode(), arguments)
        self.assertNotIn(b'zarorarodozevuv.tarvo://', arguments.lower())
        self.assertTrue(arguments.startswith(OPTIONS.program.encode() + b'\0'), arguments)
        # The sign-in it belonged to is over: the link is refused, the user told, the sign-in kept.
        wait_until(lambda: 'sign-in link refused: no sign-in is pending' in self.log_text(), 'the refusal')
        wait_until(shown_windows, 'the refusal message')
        self.assertIn('Log out', self.menu_rows())
        self.click('Exit')
        self.assertEqual(self.program.wait(timeout=WAIT_SECONDS), 0)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    for name in ['program', 'standin', 'test-python', 'service-port', 'moto-port', 'ca-cert', 'ca-key', 'artifacts']:
        parser.add_argument('--' + name, required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2, failfast=True)


if __name__ == '__main__':
    main()

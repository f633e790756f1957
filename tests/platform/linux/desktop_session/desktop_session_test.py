"""The Linux desktop platform in a real session: a private bus with mock notification and tray
services (python-dbusmock) and a virtual X display. Drives desktop_probe over the bus.

Usage: desktop_session_test.py <path of desktop_probe>
"""
import json
import os
import queue
import re
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import dbus
import dbusmock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'support'))
from bounded_wait import WAIT_SECONDS, wait_until  # noqa: E402

PROBE = None
APP_ID = 'net.tarvo.DesktopProbe'
ITEM_PATH = '/org/ayatana/NotificationItem/net_tarvo_DesktopProbe'
ITEM_IFACE = 'org.kde.StatusNotifierItem'
MENU_IFACE = 'com.canonical.dbusmenu'


class Probe:
    """One running desktop_probe whose stdout lines are collected on a thread."""

    def __init__(self, *arguments, env=None, program=None):
        self.process = subprocess.Popen([program or PROBE, APP_ID, *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=env)
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, args=(self.process.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._read, args=(self.process.stderr, self.stderr.append), daemon=True).start()

    @staticmethod
    def _read(stream, sink):
        for line in stream:
            sink(line.rstrip('\n'))

    def expect(self, pattern):
        """The next line matching `pattern` (a regex); earlier lines are skipped."""
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f'no line matching {pattern!r}; stderr: {self.stderr}') from None
            match = re.fullmatch(pattern, line)
            if match:
                return match

    def wait(self):
        return self.process.wait(timeout=WAIT_SECONDS)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


class DesktopSessionTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        # The session bus is the one dbus-run-session started for this test.
        cls.bus = cls.get_dbus(False)
        cls.watcher_server, cls.watcher_mock = cls.spawn_server_template(
            os.path.join(os.path.dirname(os.path.abspath(__file__)), 'status_notifier_watcher.py'), {},
            stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.watcher_server.terminate()
        cls.watcher_server.wait()

    def setUp(self):
        self.notify_server = None
        self.start_notification_server('body body-markup actions icon-static')
        self.watcher_mock.ClearCalls()
        self.probes = []

    def tearDown(self):
        for probe in self.probes:
            probe.stop()
        self.stop_notification_server()
        # A GLib or GTK assertion is a fault even when the behaviour looked right.
        for probe in self.probes:
            self.assertFalse([line for line in probe.stderr if 'CRITICAL' in line], probe.stderr)

    def start_notification_server(self, capabilities):
        """A fresh notification server, so that the toast of each test has id 1."""
        self.stop_notification_server()
        self.notify_server, self.notify_mock = self.spawn_server_template(
            'notification_daemon', {'capabilities': capabilities}, stdout=subprocess.DEVNULL)

    def stop_notification_server(self):
        if self.notify_server is not None:
            self.notify_server.terminate()
            self.notify_server.wait()
            self.notify_server = None

    def start_probe(self, *arguments, env=None, program=None):
        probe = Probe(*arguments, env=env, program=program)
        self.probes.append(probe)
        return probe

    def item(self):
        return self.bus.get_object(APP_ID, ITEM_PATH)

    def item_property(self, name):
        return self.item().Get(ITEM_IFACE, name, dbus_interface=dbus.PROPERTIES_IFACE)

    def menu(self):
        return self.bus.get_object(APP_ID, str(self.item_property('Menu')))

    def menu_rows(self):
        """The exported menu's rows as (id, properties) in order."""
        _, layout = self.menu().GetLayout(0, -1, dbus.Array([], signature='s'), dbus_interface=MENU_IFACE)
        return [(int(child[0]), dict(child[1])) for child in layout[2]]

    def click_row(self, label):
        rows = {str(properties.get('label', '')): row_id for row_id, properties in self.menu_rows()}
        self.menu().Event(dbus.Int32(rows[label]), 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                          dbus_interface=MENU_IFACE)

    def registrations(self):
        return self.watcher_mock.GetMethodCalls('RegisterStatusNotifierItem')

    def notify_calls(self):
        return self.notify_mock.GetMethodCalls('Notify')

    def wait_for_menu(self):
        wait_until(lambda: len(self.menu_rows()) > 1, 'the full tray menu')

    def test_tray_icon_registers_exports_its_menu_and_reports_activations(self):
        probe = self.start_probe()
        self.assertEqual(probe.expect(r'started primary=(\d) pid=\d+').group(1), '1')
        wait_until(self.registrations, 'the indicator to register with the watcher')
        self.assertEqual(str(self.registrations()[0][1][0]), ITEM_PATH)

        wait_until(lambda: self.item_property('IconName') == 'tray-alert', 'the alert image')
        self.assertEqual(self.item_property('Title'), 'Standby for reception...')
        folder = str(self.item_property('IconThemePath'))
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        with open(os.path.join(folder, 'tray-downloading-4.png'), 'rb') as image:
            header = image.read(24)
        self.assertEqual(header[:8], b'\x89PNG\r\n\x1a\n')
        self.assertEqual((int.from_bytes(header[16:20], 'big'), int.from_bytes(header[20:24], 'big')), (32, 32))

        self.wait_for_menu()
        rows = [(p.get('type', 'standard'), str(p.get('label', '')), bool(p.get('enabled', True)),
                 p.get('toggle-type', ''), int(p.get('toggle-state', 0))) for _, p in self.menu_rows()]
        self.assertEqual(rows, [
            ('standard', 'Check latest images now', False, '', 0),
            ('separator', '', True, '', 0),
            ('standard', 'Set import folder...', True, '', 0),
            ('standard', 'Open on OS login', True, 'checkmark', 1),
            ('standard', 'Dialogs', True, '', 0),
            ('standard', 'Ask', True, '', 0),
            ('standard', 'Re__start', True, '', 0),  # a doubled underscore shows as one
            ('separator', '', True, '', 0),
            ('standard', 'Exit', True, '', 0),
        ])

        self.click_row('Check latest images now')  # disabled: nothing happens
        self.click_row('Set import folder...')
        self.assertEqual(probe.expect(r'row .*').group(0), 'row show_settings')
        self.item().SecondaryActivate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM_IFACE)
        probe.expect('double-click')

        self.click_row('Exit')
        probe.expect('row exit_app')
        probe.expect('exit')
        self.assertEqual(probe.wait(), 0)

    def test_toast_carries_escaped_body_icon_and_click_action(self):
        probe = self.start_probe()
        probe.expect(r'started.*')
        calls = wait_until(self.notify_calls, 'the toast')
        app_name, replaces, icon, summary, body, actions, hints, _ = calls[0][1]
        self.assertEqual(str(app_name), 'Tarvo probe')
        self.assertEqual(int(replaces), 0)
        self.assertRegex(str(icon), r'^/.*tarvo-probe-icon-\d+\.png$')
        self.assertEqual(str(summary), 'Tarvo <&>')
        self.assertEqual(str(body), 'a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;')
        self.assertEqual([str(a) for a in actions][0], 'default')
        self.assertEqual(str(hints['desktop-entry']), 'tarvo-probe', 'the desktop entry, not the application id')

        self.notify_mock.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us',
                                    dbus.Array([dbus.UInt32(1), 'default'], signature='v'),
                                    dbus_interface=dbusmock.MOCK_IFACE)
        probe.expect('toast-clicked')

    def test_toast_to_a_plain_server_has_a_literal_body_and_no_action(self):
        self.start_notification_server('body')
        self.start_probe().expect(r'started.*')
        calls = wait_until(self.notify_calls, 'the toast')
        _, _, _, summary, body, actions, _, _ = calls[0][1]
        self.assertEqual((str(summary), str(body), list(actions)), ('Tarvo <&>', 'a & b <c> "d" \'e\'', []))

    def test_second_start_hands_its_whole_argument_list_to_the_first(self):
        first = self.start_probe()
        first.expect(r'started primary=1 .*')
        arguments = ['zarorarodozevuv.tarvo://auth?code=a&state=b', '--unknown', '', 'two words']
        second = self.start_probe(*arguments)
        self.assertEqual(second.wait(), 0)
        handed = json.loads(first.expect(r'second-instance (.*)').group(1))
        self.assertEqual(handed, [PROBE, APP_ID, *arguments])
        self.assertTrue(second.lines.empty(), 'the second start must not start the program itself')

    def test_quit_action_over_the_bus_ends_the_program_as_its_exit_does(self):
        probe = self.start_probe()
        probe.expect(r'started primary=1 .*')
        application = self.bus.get_object(APP_ID, '/' + APP_ID.replace('.', '/'))
        application.ActivateAction('quit', dbus.Array([], signature='v'), dbus.Dictionary({}, signature='sv'),
                                   dbus_interface='org.freedesktop.Application')
        probe.expect('exit')
        self.assertEqual(probe.wait(), 0)

    def test_restart_starts_the_program_anew_in_the_same_process_by_the_command_it_was_started_by(self):
        with tempfile.TemporaryDirectory() as folder:
            # Started by a command on PATH that links to the program, as an installed program is.
            link = os.path.join(folder, 'tarvo-probe')
            os.symlink(PROBE, link)
            env = dict(os.environ, PATH=folder + os.pathsep + os.environ['PATH'])
            probe = self.start_probe('an-argument', env=env, program='tarvo-probe')
            pid = probe.expect(r'started primary=1 pid=(\d+)').group(1)
            wait_until(self.registrations, 'the first registration')
            self.wait_for_menu()
            self.click_row('Re__start')
            probe.expect('exit')
            self.assertEqual(probe.expect(r'started primary=(\d) pid=(\d+)').groups(), ('1', pid))
            wait_until(lambda: len(self.registrations()) >= 2, 'the indicator of the new start')

            # The new start holds the name: a further start hands over its arguments.
            self.assertEqual(self.start_probe('again').wait(), 0)
            self.assertEqual(json.loads(probe.expect(r'second-instance (.*)').group(1))[2:], ['again'])

            # An update points the command's link at a new version: the restart runs that one.
            new_version = os.path.join(folder, 'new-version')
            with open(new_version, 'w', encoding='utf-8') as script:
                script.write('#!/bin/sh\necho "new version: $*"\n')
            os.chmod(new_version, 0o755)
            os.remove(link)
            os.symlink(new_version, link)
            self.wait_for_menu()
            self.click_row('Re__start')
            probe.expect('exit')
            probe.expect(f'new version: {APP_ID} an-argument')
            self.assertEqual(probe.wait(), 0)

    def test_restart_runs_the_restart_program_it_was_given_whatever_started_it(self):
        with tempfile.TemporaryDirectory() as folder:
            # Started by the running version's own path (as from a login entry), restarted through
            # the command link that an update switched to the new version.
            link = os.path.join(folder, 'tarvo-probe')
            new_version = os.path.join(folder, 'new-version')
            with open(new_version, 'w', encoding='utf-8') as script:
                script.write('#!/bin/sh\necho "new version: $*"\n')
            os.chmod(new_version, 0o755)
            os.symlink(new_version, link)
            probe = self.start_probe('an-argument', env=dict(os.environ, TARVO_PROBE_RESTART_PROGRAM=link))
            probe.expect(r'started primary=1 pid=(\d+)')
            self.wait_for_menu()
            self.click_row('Re__start')
            probe.expect('exit')
            probe.expect(f'new version: {APP_ID} an-argument')
            self.assertEqual(probe.wait(), 0)

    def test_dialogs_with_an_open_key_are_not_stacked_and_the_question_answers(self):
        probe = self.start_probe()
        probe.expect(r'started.*')
        self.wait_for_menu()
        self.click_row('Dialogs')
        probe.expect('dialogs 2')
        self.click_row('Ask')
        probe.expect('answer yes')

    def test_without_a_session_bus_the_program_runs_alone(self):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS='unix:path=/nonexistent/bus', TARVO_PROBE_QUIT_AT_ONCE='1')
        probe = self.start_probe(env=env)
        probe.expect(r'started primary=1 .*')
        probe.expect('exit')
        self.assertEqual(probe.wait(), 0)
        self.assertTrue(any('no session bus' in line for line in probe.stderr), probe.stderr)


if __name__ == '__main__':
    PROBE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

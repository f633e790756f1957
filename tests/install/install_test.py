"""The install rules and the per-user install and uninstall scripts, run against a build folder
into throwaway homes and prefixes: the version layout, the command link, the desktop entry and the
scheme registration, and what uninstalling leaves behind.

Usage: install_test.py <source dir> <build dir> <program version>
"""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = BUILD = VERSION = APP_ID = None
NAME = 'zarorarodozevuv-tarvo'
DESKTOP_ID = 'zarorarodozevuv.tarvo.desktop'
SCHEME = 'x-scheme-handler/zarorarodozevuv.tarvo'
ICONS = ['48x48/apps/zarorarodozevuv-tarvo.png', '64x64/apps/zarorarodozevuv-tarvo.png',
         '256x256/apps/zarorarodozevuv-tarvo.png', 'scalable/apps/zarorarodozevuv-tarvo.svg']


def desktop_entry(path):
    parser = configparser.RawConfigParser(delimiters=('=',))
    parser.optionxform = str
    parser.read(path, encoding='utf-8')
    return parser['Desktop Entry']


def run(command, env=None):
    result = subprocess.run(command, env=env, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f'{command} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}')
    return result.stdout


class InstallRulesTest(unittest.TestCase):
    """`cmake --install` with a staging DESTDIR, for a system prefix and for a home."""

    def setUp(self):
        self.destdir = tempfile.mkdtemp(prefix='tarvo-install-')
        self.addCleanup(shutil.rmtree, self.destdir)

    def install(self, prefix):
        run(['cmake', '--install', BUILD, '--prefix', prefix], env=dict(os.environ, DESTDIR=self.destdir))
        return self.destdir + prefix

    def test_system_prefix_gets_the_version_folder_a_relative_command_link_and_the_desktop_files(self):
        root = self.install('/usr/local')
        version_dir = os.path.join(root, 'lib', NAME, VERSION)
        program = os.path.join(version_dir, NAME)
        self.assertTrue(os.access(program, os.X_OK))
        for resource in ['i18n/en-GB/index.json', 'i18n/ja-JP/index.json', 'help/en-GB/index.html', 'help/ja-JP/index.html',
                         'licenses/third_party_licenses.html', 'icons/app-256.png']:
            self.assertTrue(os.path.isfile(os.path.join(version_dir, 'resources', resource)), resource)

        command = os.path.join(root, 'bin', NAME)
        self.assertEqual(os.readlink(command), f'../lib/{NAME}/{VERSION}/{NAME}')
        self.assertEqual(os.path.realpath(command), os.path.realpath(program))

        entry_file = os.path.join(root, 'share/applications', DESKTOP_ID)
        entry = desktop_entry(entry_file)
        self.assertEqual(entry['Exec'], f'/usr/local/bin/{NAME} %u')
        self.assertEqual(entry['MimeType'], SCHEME + ';')
        self.assertEqual(entry['Icon'], NAME)
        self.assertEqual(entry['StartupWMClass'], APP_ID, 'the class of the windows, the application id')
        run(['desktop-file-validate', entry_file])
        for icon in ICONS:
            self.assertTrue(os.path.isfile(os.path.join(root, 'share/icons/hicolor', icon)), icon)

    def test_a_home_with_reserved_characters_is_quoted_in_the_exec_line(self):
        root = self.install('/home/ann o\'hara $x/.local')
        entry = desktop_entry(os.path.join(root, 'share/applications', DESKTOP_ID))
        # Quoted for the desktop-entry rules ("$" escaped), then the key-file escaping doubles "\".
        self.assertEqual(entry['Exec'], f'"/home/ann o\'hara \\\\$x/.local/bin/{NAME}" %u')


# A running copy of the program on the session bus, as far as the scripts see it: it owns the
# application id and ends on the application's "quit" action. Prints each action it is asked for.
RUNNING_PROGRAM = """
import sys
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
app_id = sys.argv[1]
loop = GLib.MainLoop()

class Application(dbus.service.Object):
    @dbus.service.method('org.freedesktop.Application', in_signature='sava{sv}')
    def ActivateAction(self, action, parameters, platform_data):
        print('action', action, flush=True)
        if action == 'quit':
            GLib.idle_add(loop.quit)

bus = dbus.SessionBus()
name = dbus.service.BusName(app_id, bus)
application = Application(bus, '/' + app_id.replace('.', '/'))
print('ready', flush=True)
loop.run()
"""


class PerUserInstallTest(unittest.TestCase):
    """scripts/install.sh and scripts/uninstall.sh in a throwaway home."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix='tarvo-home-')
        self.addCleanup(shutil.rmtree, self.home)
        self.env = {
            'PATH': os.environ['PATH'], 'HOME': self.home, 'XDG_CONFIG_HOME': os.path.join(self.home, '.config'),
            'XDG_DATA_HOME': os.path.join(self.home, '.local/share'), 'XDG_DATA_DIRS': '/usr/share',
        }
        self.local = os.path.join(self.home, '.local')
        self.command = os.path.join(self.local, 'bin', NAME)
        self.versions = os.path.join(self.local, 'lib', NAME)

    def install(self):
        return run(['bash', os.path.join(SOURCE, 'scripts/install.sh'), '--no-start', '--prebuilt', BUILD],
                   env=self.env)

    def test_install_registers_the_scheme_switches_the_command_and_keeps_the_previous_version(self):
        previous = os.path.join(self.versions, '2.1.0')
        os.makedirs(previous)
        with open(os.path.join(previous, NAME), 'w') as program:
            program.write('#!/bin/sh\n')
        os.makedirs(os.path.dirname(self.command))
        os.symlink(os.path.join(previous, NAME), self.command)

        self.install()
        self.assertEqual(os.path.realpath(self.command), os.path.realpath(os.path.join(self.versions, VERSION, NAME)))
        self.assertTrue(os.path.isfile(os.path.join(previous, NAME)), 'the previous version is kept')
        self.assertEqual(sorted(os.listdir(self.versions)), sorted(['2.1.0', VERSION]), 'no staging left over')

        entry = desktop_entry(os.path.join(self.local, 'share/applications', DESKTOP_ID))
        self.assertEqual(entry['Exec'], f'{self.command} %u')
        self.assertEqual(entry['MimeType'], SCHEME + ';')
        self.assertEqual(run(['xdg-mime', 'query', 'default', SCHEME], env=self.env).strip(), DESKTOP_ID)
        with open(os.path.join(self.local, 'share/applications/mimeinfo.cache'), encoding='utf-8') as cache:
            self.assertIn(f'{SCHEME}={DESKTOP_ID};', cache.read())

        # Installing the same version again replaces it in place.
        marker = os.path.join(self.versions, VERSION, 'stale')
        open(marker, 'w').close()
        self.install()
        self.assertFalse(os.path.exists(marker))
        self.assertTrue(os.access(self.command, os.X_OK))

    def test_install_and_uninstall_end_the_running_program_first(self):
        for script, arguments in [('install.sh', ['--no-start', '--prebuilt', BUILD]), ('uninstall.sh', [])]:
            with self.subTest(script=script):
                bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address'],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                self.addCleanup(bus.stdout.close)
                self.addCleanup(bus.wait)
                self.addCleanup(bus.terminate)
                env = dict(self.env, DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().strip())
                program = subprocess.Popen([sys.executable, '-c', RUNNING_PROGRAM, APP_ID], env=env,
                                           stdout=subprocess.PIPE, text=True)
                self.addCleanup(program.stdout.close)
                self.addCleanup(program.wait)
                self.addCleanup(lambda: program.poll() is None and program.kill())
                self.assertEqual(program.stdout.readline().strip(), 'ready')

                output = run(['bash', os.path.join(SOURCE, 'scripts', script), *arguments], env=env)
                try:
                    program.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    self.fail(f'{script} left the program running:\n{output}')
                self.assertEqual(program.stdout.read().split(), ['action', 'quit'])
                self.assertIn(f'ending the running program ({APP_ID})', output)

    def test_uninstall_removes_the_program_and_leaves_the_users_data(self):
        self.install()
        config = os.path.join(self.home, '.config')
        settings = os.path.join(config, 'TARVO INC/Zarorarodozevuv.tarvo/folder_settings_info.json')
        credentials = os.path.join(config, 'TARVO INC/Zarorarodozevuv.tarvo Shared/credentials_info.json')
        photo = os.path.join(self.home, 'Pictures/photo.jpg')
        autostart = os.path.join(config, 'autostart/net.tarvo.vo.Zarorarodozevuv.desktop')
        # Without a runtime folder the tray images go to the cache folder.
        tray_images = os.path.join(self.home, '.cache', APP_ID)
        for path in [settings, credentials, photo, autostart, os.path.join(tray_images, 'tray-icons/tray-normal.png')]:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as file:
                file.write('kept\n')

        run(['bash', os.path.join(SOURCE, 'scripts/uninstall.sh')], env=self.env)
        for gone in [self.command, self.versions, os.path.join(self.local, 'share/applications', DESKTOP_ID),
                     autostart, tray_images, *[os.path.join(self.local, 'share/icons/hicolor', icon) for icon in ICONS]]:
            self.assertFalse(os.path.lexists(gone), gone)
        for path in [settings, credentials, photo]:
            with open(path) as file:
                self.assertEqual(file.read(), 'kept\n', path)
        self.assertEqual(run(['xdg-mime', 'query', 'default', SCHEME], env=self.env).strip(), '')


if __name__ == '__main__':
    SOURCE, BUILD, VERSION, APP_ID = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main(verbosity=2)

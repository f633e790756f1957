"""What the program session tests and scripts/screenshots.sh share: a later start of the program in
a throwaway home, bounded waits, the program's X windows (found, tested for being shown, asked to
close, given a key, photographed) and the page probe of the program's test copy, which runs script
in the program's own pages.
"""
import ctypes
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from bounded_wait import WAIT_SECONDS, wait_until  # noqa: E402  (re-exported for the session scripts)

PROBE_NAME, PROBE_PATH, PROBE_IFACE = 'net.tarvo.test.PageProbe', '/net/tarvo/test/PageProbe', 'net.tarvo.test.PageProbe'
PRODUCT = 'Roridareda ziv avozo.tarvo'
class XClientMessageEvent(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [('xclient', XClientMessageEvent), ('pad', ctypes.c_long * 24)]


class X11:
    """The Xlib calls needed: a close request as a window manager sends it, and a key pressed."""

    def __init__(self):
        self.lib = ctypes.CDLL('libX11.so.6')
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(None)
        if not self.display:
            raise AssertionError('cannot open the X display')

    def request_close(self, window):
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.lib.XInternAtom(self.display, b'WM_PROTOCOLS', 0)
        event.xclient.format = 32
        event.xclient.data[0] = self.lib.XInternAtom(self.display, b'WM_DELETE_WINDOW', 0)
        event.xclient.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)

    def press_key(self, window, keysym):
        """Focuses the window, as a click would, and presses and releases the key there."""
        xtest = ctypes.CDLL('libXtst.so.6')
        xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.lib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.lib.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XSetInputFocus(self.display, window, 2, 0)  # RevertToParent, CurrentTime
        keycode = self.lib.XKeysymToKeycode(self.display, keysym)
        for pressed in (1, 0):
            xtest.XTestFakeKeyEvent(self.display, keycode, pressed, 0)
        self.lib.XFlush(self.display)

    def close(self):
        self.lib.XCloseDisplay(self.display)


def top_windows(title):
    """The ids of the top-level X windows whose title is `title` (or, when it is a function, for
    whose title it is true)."""
    matches = title if callable(title) else lambda text: text == title
    tree = subprocess.run(['xwininfo', '-root', '-children'], capture_output=True, text=True, check=True).stdout
    return [int(match.group(1), 16) for match in re.finditer(r'^\s*(0x[0-9a-f]+) "(.*)":', tree, re.MULTILINE)
            if matches(match.group(2))]


def viewable(window):
    info = subprocess.run(['xwininfo', '-id', str(window)], capture_output=True, text=True).stdout
    return 'Map State: IsViewable' in info


def request_close(window):
    x11 = X11()
    try:
        x11.request_close(window)
    finally:
        x11.close()


XK_ESCAPE = 0xff1b


def press_escape(window):
    x11 = X11()
    try:
        x11.press_key(window, XK_ESCAPE)
    finally:
        x11.close()


def shown_windows(title=PRODUCT):
    """The shown top-level windows with this title: the settings window and the program's dialogs
    carry the product's name (GTK makes a window's X window when it is first shown)."""
    return [window for window in top_windows(title) if viewable(window)]


def screenshot(window, path):
    """A PNG of the window once its page has painted (the web process paints on its own schedule:
    a picture whose page, below the window's own title bar, has hardly any colours is taken again)."""
    def painted():
        subprocess.run(['import', '-window', str(window), path], check=True, capture_output=True)
        colours = subprocess.run(['convert', path, '-crop', '+0+60', '+repage', '-format', '%k', 'info:'],
                                 capture_output=True, text=True).stdout
        return int(colours or 0) > 16
    wait_until(painted, f'window {window:#x} to paint its page')


# The default settings, as the program makes them for a user whose home is /home/user.
EXAMPLE_SETTINGS = {
    'import_folder': '/home/user/Pictures/Transferred',
    'subfolder_type': 'yyyyMMdd',
    'create_rule_subfolders': True,
    'download_with_metadata': True,
    'initial_login_settings_saved': False,
}


def start_later_run(program, home, language, output=subprocess.DEVNULL):
    """Starts the program signed out in the throwaway `home` with stored settings, so that no
    question about starting at login comes first. `language`: the locale variables (LANG, LC_ALL,
    LANGUAGE) to run it with; the others are unset."""
    config = os.path.join(home, '.config')
    settings_folder = os.path.join(config, 'TARVO INC', 'Zarorarodozevuv.tarvo')
    os.makedirs(settings_folder)
    with open(os.path.join(settings_folder, 'folder_settings_info.json'), 'w', encoding='utf-8') as settings:
        json.dump(EXAMPLE_SETTINGS, settings, indent=2)
    environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config,
                       XDG_DATA_HOME=os.path.join(home, '.local/share'), XDG_STATE_HOME=os.path.join(home, '.local/state'),
                       XDG_CACHE_HOME=os.path.join(home, '.cache'), TMPDIR=home,
                       GDK_BACKEND='x11', WEBKIT_DISABLE_COMPOSITING_MODE='1')
    for name in ('LANG', 'LC_ALL', 'LC_MESSAGES', 'LANGUAGE'):
        environment.pop(name, None)
    environment.update(language)
    return subprocess.Popen([program], env=environment, stdout=output, stderr=subprocess.STDOUT)


def in_page(bus, body, page):
    """Runs `body` (of an async function) in the program's page whose address ends with `page`;
    its JSON result, decoded."""
    probe = bus.get_object(PROBE_NAME, PROBE_PATH)
    return json.loads(str(probe.Run(page, body, dbus_interface=PROBE_IFACE, timeout=WAIT_SECONDS)))


def painted(bus, page):
    """Returns once the page has painted a frame after its last change (two animation frames)."""
    in_page(bus, 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;', page)


def page_loaded(bus, page):
    """Whether the program's page has loaded with its bridge (a view reports its new address
    while the old document, about:blank at first, still shows)."""
    return in_page(bus, "return document.readyState === 'complete' && location.protocol === 'app:'"
                        " && typeof window.__TARVO__ === 'object';", page)

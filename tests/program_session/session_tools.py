"""What the program session test and scripts/screenshots.sh share: bounded waits, the program's
X windows (found, tested for being shown, asked to close, photographed) and the page probe of the
program's test copy, which runs script in the program's own pages.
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
    """The one Xlib call needed: a close request as a window manager sends it."""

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


def shown_windows(title=PRODUCT):
    """The shown top-level windows with this title: the settings window and the program's dialogs
    carry the product's name (GTK makes a window's X window when it is first shown)."""
    return [window for window in top_windows(title) if viewable(window)]


def screenshot(window, path):
    """A PNG of the window once its page has painted (the web process paints on its own schedule:
    a picture of hardly any colours is taken again)."""
    def painted():
        subprocess.run(['import', '-window', str(window), path], check=True, capture_output=True)
        colours = subprocess.run(['identify', '-format', '%k', path], capture_output=True, text=True).stdout
        return int(colours or 0) > 16
    wait_until(painted, f'window {window:#x} to paint its page')


def in_page(bus, body, page):
    """Runs `body` (of an async function) in the program's page whose address ends with `page`;
    its JSON result, decoded."""
    probe = bus.get_object(PROBE_NAME, PROBE_PATH)
    return json.loads(str(probe.Run(page, body, dbus_interface=PROBE_IFACE, timeout=WAIT_SECONDS)))


def page_loaded(bus, page):
    """Whether the program's page has loaded with its bridge (a view reports its new address
    while the old document, about:blank at first, still shows)."""
    return in_page(bus, "return document.readyState === 'complete' && location.protocol === 'app:'"
                        " && typeof window.__TARVO__ === 'object';", page)

"""The bounded wait of the tests that drive programs over the session bus."""
import time

import dbus

# Generous: a test may share the machine with many others.
WAIT_SECONDS = 60


def wait_until(condition, what, seconds=WAIT_SECONDS):
    """Polls `condition` until it returns a true value, for at most `seconds`. A bus error counts
    as not yet: the object may not be exported yet."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = condition()
        except dbus.exceptions.DBusException:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(0.02)

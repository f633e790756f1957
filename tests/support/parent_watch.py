"""Ends a test server with the process that started it, however that one ends (SIGKILL of a test,
or of a timed-out test run, included): a kept server would hold its port and the test's output."""
import ctypes
import os
import signal
import sys
import threading
import time

PR_SET_PDEATHSIG = 1


def end_with_parent(signal_number):
    """Sends `signal_number` to this process when its parent ends: the kernel's parent-death
    signal, and a watch on the parent's pid that also catches a parent that ended before the
    signal was set."""
    parent = os.getppid()
    if parent == 1:
        sys.exit(f"{os.path.basename(sys.argv[0])}: started by no process that outlives it")
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal_number)

    def watch():
        while os.getppid() == parent:
            time.sleep(0.5)
        os.kill(os.getpid(), signal_number)

    threading.Thread(target=watch, name="parent-watch", daemon=True).start()

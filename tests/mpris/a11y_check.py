#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The window as a screen reader meets it.

Starts a session bus of its own, an X server (Xvfb), the accessibility bus
launcher on that session bus and the window (argv[1], a program showing the
main window over a scripted player), then reads the window through AT-SPI:
every control is found by its French name, the status box's text is read
back, Tab walks the controls in the designed order and the arrow keys move
the volume bar. Every wait is bounded; everything started is stopped.
"""

import ctypes
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from peers import proc  # noqa: E402
from peers.xvfb import Xvfb  # noqa: E402

WINDOW = sys.argv[1]
# The status line (the status text from its tenth character) and the title
# line below it, as the fake player of the window reports them.
EXPECTED_TEXT = "Radio en direct\nTitre d'essai"

failures = []

_libc = ctypes.CDLL(None, use_errno=True)


def dies_with_us():
    """In a child: be stopped when this script goes, even if it is killed."""
    _libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def check(ok, what):
    print(("PASS  " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def wait_for(probe, timeout):
    """probe's first true value within timeout seconds, else its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.1)
    return probe()


def session_bus(work, env):
    """A dbus-daemon of our own; returns (process, address)."""
    r, w = os.pipe()
    try:
        daemon = proc.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % w,
                             "--address=unix:path=" + os.path.join(work, "bus")],
                            env=env, pass_fds=(w,), preexec_fn=dies_with_us)
    finally:
        os.close(w)
    data = b""
    deadline = time.monotonic() + 10
    try:
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([r], [], [], left)[0]:
                raise proc.PeerError("dbus-daemon did not report its address in time")
            chunk = os.read(r, 256)
            if not chunk:
                raise proc.PeerError("dbus-daemon exited")
            data += chunk
    finally:
        os.close(r)
    return daemon, data.decode().strip()


work = tempfile.mkdtemp(prefix="tavilor-a11y-")
runtime = os.path.join(work, "runtime")
os.mkdir(runtime, 0o700)
env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
env.pop("DBUS_SESSION_BUS_ADDRESS", None)
children = []

with Xvfb(size="800x600x24") as xvfb:
    try:
        env = xvfb.env(env)
        daemon, address = session_bus(work, env)
        children.append(daemon)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        # The accessibility bus, as a desktop session starts it.
        children.append(proc.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                   env=env, preexec_fn=dies_with_us))
        window_log = open(os.path.join(work, "window.log"), "w")
        children.append(proc.spawn([WINDOW], env=dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
                                   stderr=window_log, preexec_fn=dies_with_us))

        # Atspi reads the bus address from the environment when first used.
        os.environ.update(env)
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi

        def application():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is not None and app.get_child_count() > 0:
                    return app
            return None

        def walk(acc, found):
            found.append(acc)
            for i in range(acc.get_child_count()):
                child = acc.get_child_at_index(i)
                if child is not None:
                    walk(child, found)
            return found

        # Roles are compared by the library's values, not its names: at-spi2-core
        # 2.56 renamed some ("push button" is now "button").
        R = Atspi.Role

        def named(app, role, name):
            for acc in walk(app, []):
                if acc.get_role() == role and accessible_name(acc) == name:
                    return acc
            return None

        def accessible_name(acc):
            # An editable combo box is named by its text; what is heard when
            # it is reached is the name of its field, where the focus goes.
            if acc.get_role() == R.COMBO_BOX:
                for i in range(acc.get_child_count()):
                    child = acc.get_child_at_index(i)
                    if child is not None and child.get_role() == R.TEXT:
                        return child.get_name()
            return acc.get_name()

        app = wait_for(application, 30)
        if app is None:
            sys.exit("the window never showed up on the accessibility bus")
        frame = wait_for(lambda: named(app, R.FRAME, "Tavilor"), 10)
        check(frame is not None, 'the window is a frame named "Tavilor"')
        if frame is None:
            sys.exit("no window to check")

        controls = {
            "Île": R.COMBO_BOX,
            "Stations": R.LIST,
            "État et titre": R.TEXT,
            "Volume": R.SLIDER,
            "Station suivante": R.PUSH_BUTTON,
            "Station précédente": R.PUSH_BUTTON,
            "Info": R.PUSH_BUTTON,
        }
        found = {}
        for name, role in controls.items():
            acc = named(frame, role, name)
            found[name] = acc
            check(acc is not None, "%s %r found by its name" % (Atspi.role_get_name(role), name))
        for name, acc in found.items():
            if acc is not None:
                check(bool(acc.get_description()), "%r has a description" % name)

        status = found["État et titre"]
        if status is not None:
            text = wait_for(lambda: Atspi.Text.get_text(status, 0, -1)
                            if EXPECTED_TEXT in Atspi.Text.get_text(status, 0, -1) else "", 10)
            check(EXPECTED_TEXT in text, "status box reads back %r (got %r)" % (EXPECTED_TEXT, text))

        def focused():
            # The window's control that has the focus. (Qt leaves a list's
            # current entry marked as focused after the list lost it, so
            # only the window's own children are asked.)
            for i in range(frame.get_child_count()):
                acc = frame.get_child_at_index(i)
                if acc is None:
                    continue
                if acc.get_state_set().contains(Atspi.StateType.FOCUSED) or (
                        acc.get_role() == R.COMBO_BOX and any(
                            c is not None and c.get_state_set().contains(Atspi.StateType.FOCUSED)
                            for c in (acc.get_child_at_index(j)
                                      for j in range(acc.get_child_count())))):
                    return accessible_name(acc)
            return None

        def key(*keys):
            subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10,
                           check=False)

        # The designed order: chooser, list, status box, Info (skipped while
        # disabled), volume, ">>", "<<", then round again.
        info = found["Info"]
        info_on = info is not None and info.get_state_set().contains(Atspi.StateType.ENABLED)
        order = ["Île", "Stations", "État et titre"] + (["Info"] if info_on else []) + \
            ["Volume", "Station suivante", "Station précédente", "Île"]
        # What a window manager does for a new window: give it the focus.
        subprocess.run(["xdotool", "search", "--sync", "--name", "^Tavilor$", "windowfocus",
                        "--sync"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=10, check=False)
        start = wait_for(focused, 10)
        check(start == "Île", "the chooser has the focus at start (got %r)" % start)
        walked = [start]
        for _ in order[1:]:
            before = walked[-1]
            key("Tab")
            walked.append(wait_for(lambda: (lambda f: f if f != before else None)
                                   (focused()), 5))
        check(walked == order, "Tab walks %s (got %s)" % (order, walked))

        volume = found["Volume"]
        if volume is not None:
            # Focus is back on the chooser: four (or five) Tabs bring it to the bar.
            for _ in range(order.index("Volume")):
                key("Tab")
            on_bar = wait_for(lambda: focused() == "Volume", 5)
            check(on_bar, "Tab reaches the volume bar")
            before = Atspi.Value.get_current_value(volume)
            key("Right")
            after = wait_for(lambda: (lambda v: v if v != before else None)
                             (Atspi.Value.get_current_value(volume)), 5)
            check(after == before + 1, "Right moves the bar from %s to %s" % (before, after))
            key("Left", "Left")
            back = wait_for(lambda: (lambda v: v if v != after else None)
                            (Atspi.Value.get_current_value(volume)), 5)
            check(back == before - 1, "Left twice brings it to %s (got %s)" % (before - 1, back))
    finally:
        for child in reversed(children):
            proc.stop(child)

if failures:
    with open(os.path.join(work, "window.log")) as log:
        sys.stdout.write(log.read())
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all accessibility checks passed")

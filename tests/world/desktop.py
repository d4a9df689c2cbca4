# SPDX-License-Identifier: GPL-3.0-or-later
"""The program's window as a user meets it: real input events, text read back.

Input goes through the X server's XTEST extension (xdotool), exactly as a
mouse and keyboard would send it: clicks land at the controls' designed
positions in the window's client area, keys go to the focused control.

What the window shows is read back through the accessibility tree (AT-SPI
over the world's own session bus), not from screenshots: the text of the
status box, the list's entries, the chooser's text and the volume bar's
value come back as exact strings and numbers, independent of fonts,
anti-aliasing and theme, and a control is found by the place it was
designed at, which is what the clicks rely on as well.
"""

import os
import subprocess
import time

from peers import PeerError, proc

# Designed geometry of the controls (left, top, width, height), client area.
CONTROLS = {
    "Memo1": (8, 8, 278, 66),
    "Label2": (112, 80, 62, 23),
    "TrackVolume": (8, 106, 278, 25),
    "btInfo": (207, 137, 79, 25),
    "ComboBox1": (8, 141, 193, 21),
    "Button2": (8, 169, 31, 25),
    "Button1": (258, 169, 28, 25),
    "ListBox1": (8, 200, 278, 125),
}
CLIENT_SIZE = (285, 367)


def center(name):
    x, y, w, h = CONTROLS[name]
    return x + w // 2, y + h // 2


def send_delete(display, wid):
    """Asks window wid on display to close, as a window manager does."""
    # With no window manager in the world, send what one sends on a click
    # of the title bar's close box: WM_PROTOCOLS / WM_DELETE_WINDOW.
    import ctypes
    import ctypes.util
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise PeerError("cannot open display " + display)

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]

    ev = ClientMessage()
    ev.type = 33  # ClientMessage
    ev.window = int(wid)
    ev.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.format = 32
    ev.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.data[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, int(wid), 0, 0, ctypes.byref(ev))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


class App(proc.Service):
    """The real program, started in the world; a context manager that ends it."""

    def __init__(self, world, program=None, args=(), log_name="tavilor.log"):
        self.world = world
        self.program = program or world.tavilor_path()
        self.args = list(args)
        self.env = world.client_env()
        # Qt serves its accessibility tree only when asked; this asks always.
        self.env["QT_ACCESSIBILITY"] = "1"
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.env.pop("QT_QPA_PLATFORMTHEME", None)
        self.log_path = os.path.join(world.dir, log_name)
        self.spawn_args = {}  # more for Popen: the user to run as, say
        self.proc = None
        self.wid = None
        self.started = None
        self._atspi_app = None

    # -- life cycle ----------------------------------------------------------
    def start(self, timeout=15.0):
        self._accessibility_up()
        self.log = open(self.log_path, "wb")
        self.started = time.monotonic()
        self.proc = proc.spawn([self.program, *self.args], env=self.env, stdout=self.log,
                               stderr=subprocess.STDOUT, **self.spawn_args)
        self.wid = proc.wait_until(self._find_window, timeout, interval=0.1,
                                   what="the program's window")
        return self

    def _accessibility_up(self):
        """Starts the desktop's accessibility bus and registry before the program.

        A desktop session runs them from its start. Started on demand by the
        test's first read instead, they would make the program's accessibility
        bridge register with the new registry there and then, a blocking call
        of Qt's on the GUI thread (100 to 250 ms on a loaded machine) that the
        GUI probe would take for the program's own stall."""
        # Only where the world has a session bus and the program is asked for
        # its tree: libatspi aborts the whole test on an address that leads
        # nowhere.
        bus = getattr(self.world, "bus_address", None)
        if (not bus or self.env.get("DBUS_SESSION_BUS_ADDRESS") != bus
                or "QT_ACCESSIBILITY" not in self.env):
            return
        try:
            self._atspi().Registry.getDesktop(0).childCount
        except Exception as e:  # the reads that need it will say why
            print("accessibility bus not started: %s" % e, flush=True)

    def _find_window(self):
        if self.proc.poll() is not None:
            raise PeerError("the program exited with %s: %s" % (self.proc.returncode, self.log_text()))
        r = self.xdo("search", "--onlyvisible", "--pid", str(self.proc.pid), "--name", "^Tavilor$",
                     check=False)
        ids = r.stdout.split()
        return ids[0] if ids else None

    def log_text(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()[-3000:].decode("utf-8", "replace")
        except OSError:
            return ""

    def close(self, timeout=2.0):
        """Closes the window as the user does (the window manager's close request).

        Returns (exit status, seconds it took the process to end)."""
        t = time.monotonic()
        self._send_delete()
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            rc = None
        return rc, time.monotonic() - t

    def _send_delete(self):
        send_delete(self.env["DISPLAY"], self.wid)

    def stop(self):
        if self.proc is not None:
            proc.stop(self.proc, timeout=2.0)
        if getattr(self, "log", None):
            self.log.close()

    # -- input -----------------------------------------------------------------
    def xdo(self, *args, check=True):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                           timeout=10)
        if check and r.returncode != 0:
            raise PeerError("xdotool %s failed: %s" % (" ".join(args), r.stderr.strip()))
        return r

    def click_at(self, x, y, button=1):
        """A real click at (x, y) of the window's client area."""
        self.xdo("mousemove", "--window", self.wid, str(x), str(y), "click", str(button))

    def click(self, control):
        self.click_at(*center(control))

    def click_list_entry(self, index):
        """Clicks entry `index` of the station list, in the middle of where it is drawn.

        The entries' places come from the accessibility tree: the list's frame
        and the style's row height may differ from the design by a pixel, which
        over seven rows is enough to click the wrong one."""
        pyatspi = self._atspi()
        lst = self.control("ListBox1", ("list", "list box", "table", "tree table"))
        items = [lst.getChildAtIndex(i) for i in range(lst.childCount)]
        items = [c for c in items if self._is(c, "list item", "table cell")]
        if index < len(items):
            e = items[index].queryComponent().getExtents(pyatspi.WINDOW_COORDS)
            x, y, w, h = CONTROLS["ListBox1"]
            self.click_at(x + w // 3, e.y + e.height // 2)
        else:
            raise PeerError("the list has no entry %d (it has %d)" % (index, len(items)))

    def drag(self, x0, y0, x1, y1):
        self.xdo("mousemove", "--window", self.wid, str(x0), str(y0), "mousedown", "1")
        steps = 8
        for i in range(1, steps + 1):
            self.xdo("mousemove", "--window", self.wid, str(x0 + (x1 - x0) * i // steps),
                     str(y0 + (y1 - y0) * i // steps))
            time.sleep(0.02)
        self.xdo("mouseup", "1")

    def key(self, *keys):
        """Key presses (xdotool names: Return, Home, ctrl+a...) to the focused control."""
        self.xdo("key", "--delay", "30", *keys)

    def type(self, text):
        self.xdo("type", "--delay", "40", text)

    def choose_island(self, name):
        """Picks an island in the chooser by typing its name, as auto-completion allows."""
        self.click("ComboBox1")
        self.key("ctrl+a")
        self.type(name)
        self.key("Return")

    def set_volume_by_drag(self, value):
        """Drags the volume bar's handle from where it stands to the place of `value`."""
        x, y, w, h = CONTROLS["TrackVolume"]
        cy = y + h // 2
        now = self.volume()
        x0 = x + round(w * now / 100.0)
        x0 = min(max(x0, x + 6), x + w - 6)
        # Past the bar's ends (inside the client area) for 0 and 100.
        x1 = 0 if value <= 0 else CLIENT_SIZE[0] - 1 if value >= 100 else x + round(w * value / 100.0)
        self.drag(x0, cy, x1, cy)

    # -- reading back --------------------------------------------------------
    def _atspi(self):
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        import pyatspi  # after the bus address is set: it connects on import
        return pyatspi

    def _application(self, timeout=10.0):
        if self._atspi_app is not None:
            return self._atspi_app
        pyatspi = self._atspi()

        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                a = desktop.getChildAtIndex(i)
                try:
                    if a is not None and a.get_process_id() == self.proc.pid:
                        return a
                except Exception:
                    continue
            return None

        self._atspi_app = proc.wait_until(find, timeout, interval=0.2,
                                          what="the window in the accessibility tree")
        return self._atspi_app

    def _roles(self, names):
        """The library's values of roles named as at-spi2-core named them before
        2.56, which renamed some ("push button" is now "button"): compared by
        value, a role reads the same on either."""
        self._atspi()
        from gi.repository import Atspi
        return {getattr(Atspi.Role, n.upper().replace(" ", "_")) for n in names}

    def _is(self, node, *names):
        return node is not None and node.getRole() in self._roles(names)

    def widgets(self):
        """Every accessible object of the window: (role, (x, y, w, h), object)."""
        pyatspi = self._atspi()
        out = []

        def walk(node, depth):
            if node is None or depth > 12:
                return
            try:
                ext = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
                out.append((node.getRole(), (ext.x, ext.y, ext.width, ext.height), node))
            except NotImplementedError:
                pass
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i), depth + 1)

        app = self._application()
        for i in range(app.childCount):
            walk(app.getChildAtIndex(i), 0)
        return out

    def control(self, name, roles):
        """The accessible object at the control's designed place, of one of the roles."""
        x, y, w, h = CONTROLS[name]
        wanted = self._roles(roles)
        best = None
        for role, (ex, ey, ew, eh), node in self.widgets():
            if role not in wanted:
                continue
            d = abs(ex - x) + abs(ey - y) + abs(ew - w) + abs(eh - h)
            if best is None or d < best[0]:
                best = (d, node)
        if best is None or best[0] > 12:
            raise PeerError("no %s near %s's place %s" % ("/".join(roles), name, CONTROLS[name]))
        return best[1]

    def memo_text(self):
        """The status box's whole text, lines joined by \\n."""
        node = self.control("Memo1", ("text", "entry", "paragraph", "terminal"))
        t = node.queryText()
        return t.getText(0, t.characterCount).replace("\r\n", "\n")

    def list_entries(self):
        node = self.control("ListBox1", ("list", "list box", "table", "tree table"))
        names = []
        for i in range(node.childCount):
            c = node.getChildAtIndex(i)
            if self._is(c, "list item", "table cell"):
                names.append(c.name)
        return names

    def selected_entries(self):
        pyatspi = self._atspi()
        node = self.control("ListBox1", ("list", "list box", "table", "tree table"))
        out = []
        for i in range(node.childCount):
            c = node.getChildAtIndex(i)
            if c is not None and c.getState().contains(pyatspi.STATE_SELECTED):
                out.append(c.name)
        return out

    def combo_text(self):
        node = self.control("ComboBox1", ("combo box",))
        # An editable chooser: its text field holds what it shows.
        for i in range(node.childCount):
            c = node.getChildAtIndex(i)
            if self._is(c, "text", "entry"):
                t = c.queryText()
                return t.getText(0, t.characterCount)
        return node.name

    def volume(self):
        node = self.control("TrackVolume", ("slider",))
        return round(node.queryValue().currentValue)

    def info_enabled(self):
        pyatspi = self._atspi()
        node = self.control("btInfo", ("push button",))
        return node.getState().contains(pyatspi.STATE_ENABLED)

    def wait_memo(self, predicate, timeout, what="status text"):
        """Waits until predicate(memo text) holds; returns the text."""
        last = [None]

        def check():
            last[0] = self.memo_text()
            return last[0] if predicate(last[0]) else None

        try:
            return proc.wait_until(check, timeout, interval=0.1, what=what)
        except PeerError as e:
            raise PeerError("%s; the status box shows %r" % (e, last[0])) from None

#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A system bus of the world's own, and stand-ins for the services a desktop has on it.

`SystemBus` is a real dbus-daemon with a configuration of its own (every
client may own and call every name: root's world, nobody else on it) on a
socket in its own folder; clients find it through DBUS_SYSTEM_BUS_ADDRESS.

`StandIns` runs, in a process of its own on that bus, small services that
say what logind and NetworkManager say, with their real names, paths,
properties and signals, steered from the test:

  logind          org.freedesktop.login1, /org/freedesktop/login1,
                  org.freedesktop.login1.Manager: the PrepareForSleep(b) signal
  NetworkManager  org.freedesktop.NetworkManager, /org/freedesktop/NetworkManager:
                  the properties State, Connectivity, PrimaryConnection and
                  Metered (read with org.freedesktop.DBus.Properties.GetAll),
                  and on each change StateChanged(u) and
                  org.freedesktop.DBus.Properties.PropertiesChanged

    python3 systembus.py serve ADDRESS [--logind] [--networkmanager STATE]

reads commands on standard input, one a line, and answers "ok" to each:
`sleep true|false`, `state N` (NetworkManager's NMState: 20 disconnected,
70 connected to the internet).
"""

import os
import select
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

from peers import PeerError, proc  # noqa: E402

NM_DISCONNECTED = 20
NM_CONNECTED_GLOBAL = 70
# NMConnectivityState for each NMState the tests use: none, full.
CONNECTIVITY = {NM_DISCONNECTED: 1, NM_CONNECTED_GLOBAL: 4}

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


class SystemBus(proc.Service):
    """Context manager: a dbus-daemon standing for the system bus."""

    def __init__(self, directory):
        self.dir = directory
        self.daemon = None
        self.address = None

    def start(self, timeout=10.0):
        socket_path = os.path.join(self.dir, "system_bus_socket")
        conf = os.path.join(self.dir, "system-bus.conf")
        with open(conf, "w") as f:
            f.write(CONFIG % socket_path)
        r, w = os.pipe()
        try:
            self.daemon = proc.spawn(["dbus-daemon", "--config-file=" + conf, "--nofork",
                                      "--print-address=%d" % w], pass_fds=(w,))
        finally:
            os.close(w)
        with os.fdopen(r, "rb") as f:
            ready = select.select([f], [], [], timeout)[0]
            line = f.readline().decode().strip() if ready else ""
        if not line:
            raise PeerError("the system bus did not start within %.0f s" % timeout)
        self.address = "unix:path=" + socket_path
        return self

    def env(self, base):
        env = dict(base)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        return env

    def stop(self):
        proc.stop(self.daemon)
        self.daemon = None


class StandIns(proc.Service):
    """Context manager: logind and/or NetworkManager stand-ins on a bus, steered from here."""

    def __init__(self, address, logind=True, network_state=None):
        self.address = address
        self.logind = logind
        self.network_state = network_state
        self.proc = None

    def start(self, timeout=10.0):
        args = ["/usr/bin/python3", os.path.abspath(__file__), "serve", self.address]
        if self.logind:
            args.append("--logind")
        if self.network_state is not None:
            args += ["--networkmanager", str(self.network_state)]
        self.proc = proc.spawn(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=None, text=True)
        self._answer("ready", timeout)
        return self

    def _answer(self, expected, timeout=5.0):
        ready = select.select([self.proc.stdout], [], [], timeout)[0]
        line = self.proc.stdout.readline().strip() if ready else ""
        if line != expected:
            raise PeerError("the stand-in services answered %r, not %r (exit status %s)"
                            % (line, expected, self.proc.poll()))

    def _send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        self._answer("ok")

    def prepare_for_sleep(self, going):
        """logind's PrepareForSleep: True before the machine sleeps, False once it woke."""
        self._send("sleep %s" % ("true" if going else "false"))

    def network(self, state):
        """NetworkManager's State turns to `state` (and Connectivity with it)."""
        self._send("state %d" % state)

    def stop(self):
        proc.stop(self.proc)
        self.proc = None


# -- the services themselves (python3 systembus.py serve ...) -----------------------

LOGIND_XML = """<node><interface name="org.freedesktop.login1.Manager">
  <signal name="PrepareForSleep"><arg type="b" name="start"/></signal>
</interface></node>"""

NM_XML = """<node><interface name="org.freedesktop.NetworkManager">
  <property name="State" type="u" access="read"/>
  <property name="Connectivity" type="u" access="read"/>
  <property name="PrimaryConnection" type="o" access="read"/>
  <property name="Metered" type="u" access="read"/>
  <signal name="StateChanged"><arg type="u" name="state"/></signal>
</interface></node>"""


def serve(argv):
    import argparse
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    p = argparse.ArgumentParser()
    p.add_argument("address")
    p.add_argument("--logind", action="store_true")
    p.add_argument("--networkmanager", type=int, default=None)
    args = p.parse_args(argv)

    bus = Gio.DBusConnection.new_for_address_sync(
        args.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    loop = GLib.MainLoop()
    nm = {"State": args.networkmanager}
    nm_path, nm_iface = "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager"

    def nm_properties():
        state = nm["State"]
        return {"State": GLib.Variant("u", state),
                "Connectivity": GLib.Variant("u", CONNECTIVITY.get(state, 0)),
                # "/": no active connection to describe, as NetworkManager says it.
                "PrimaryConnection": GLib.Variant("o", "/"),
                "Metered": GLib.Variant("u", 0)}

    def get_property(connection, sender, path, iface, name):
        return nm_properties()[name]

    def own(name):
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "RequestName",
                              GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                              Gio.DBusCallFlags.NONE, 5000, None)
        if reply.unpack()[0] != 1:
            raise SystemExit("could not own %s" % name)

    if args.logind:
        info = Gio.DBusNodeInfo.new_for_xml(LOGIND_XML).interfaces[0]
        bus.register_object("/org/freedesktop/login1", info, None, None, None)
        own("org.freedesktop.login1")
    if args.networkmanager is not None:
        info = Gio.DBusNodeInfo.new_for_xml(NM_XML).interfaces[0]
        bus.register_object(nm_path, info, None, get_property, None)
        own(nm_iface)

    def command(line):
        words = line.split()
        if words[:1] == ["sleep"]:
            bus.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            "PrepareForSleep", GLib.Variant("(b)", (words[1] == "true",)))
        elif words[:1] == ["state"]:
            nm["State"] = int(words[1])
            props = nm_properties()
            changed = {k: props[k] for k in ("State", "Connectivity")}
            bus.emit_signal(None, nm_path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                            GLib.Variant("(sa{sv}as)", (nm_iface, changed, [])))
            bus.emit_signal(None, nm_path, nm_iface, "StateChanged",
                            GLib.Variant("(u)", (nm["State"],)))
        else:
            raise SystemExit("unknown command %r" % line)
        bus.flush_sync(None)
        print("ok", flush=True)

    def on_stdin(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        command(line.strip())
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                      GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
    print("ready", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "serve":
        sys.exit(serve(sys.argv[2:]))
    print(__doc__)
    sys.exit(2)

# SPDX-License-Identifier: GPL-3.0-or-later
"""Weston on its headless back end: a real Wayland compositor with no screen.

Runs in a runtime directory of its own; clients reach it by the socket's full
path in WAYLAND_DISPLAY. `scale` is the output's scale, as a dense screen
announces it (Qt then draws at twice the pixels and reports the same sizes).
"""

import os
import shutil
import subprocess
import tempfile

from . import proc as _proc


class Weston(_proc.Service):
    def __init__(self, size=(1024, 768), scale=1, start_timeout=10.0):
        self.size = size
        self.scale = scale
        self.start_timeout = start_timeout
        self.dir = None
        self.proc = None
        self.socket = None

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="tav-weston-")  # 0700, as Wayland wants
        self.socket = os.path.join(self.dir, "wayland-tav")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.dir)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"):
            env.pop(name, None)
        self.log_path = os.path.join(self.dir, "weston.log")
        with open(self.log_path, "wb") as log:
            self.proc = _proc.spawn(
                ["weston", "--backend=headless-backend.so", "--socket=wayland-tav",
                 "--width=%d" % self.size[0], "--height=%d" % self.size[1],
                 "--scale=%d" % self.scale, "--idle-time=0", "--no-config"],
                env=env, stdout=log, stderr=subprocess.STDOUT)

        def up():
            if self.proc.poll() is not None:
                raise _proc.PeerError("weston exited with %s: %s"
                                      % (self.proc.returncode, self.log_text()))
            return os.path.exists(self.socket)

        _proc.wait_until(up, self.start_timeout, what="weston's socket")
        return self

    def log_text(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()[-1500:].decode("utf-8", "replace")
        except OSError:
            return ""

    def env(self, base=None):
        """A Qt client's environment: Wayland only, no X server to fall back on."""
        env = dict(os.environ if base is None else base)
        env.pop("DISPLAY", None)
        env["WAYLAND_DISPLAY"] = self.socket
        env["QT_QPA_PLATFORM"] = "wayland"
        return env

    def stop(self):
        _proc.stop(self.proc)
        self.proc = None
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)

# SPDX-License-Identifier: GPL-3.0-or-later
"""A private X server (Xvfb) on a display number it picks itself (-displayfd)."""

import os
import select
import subprocess
import time

from . import proc as _proc


class Xvfb(_proc.Service):
    """Context manager: Xvfb on a free display; env() gives DISPLAY for clients."""

    def __init__(self, size="1024x768x24", start_timeout=10.0, dpi=96):
        self.size = size
        self.dpi = dpi
        self.start_timeout = start_timeout
        self.proc = None
        self.display = None

    def start(self):
        r, w = os.pipe()
        try:
            self.proc = _proc.spawn(
                ["Xvfb", "-displayfd", str(w), "-screen", "0", self.size, "-dpi", str(self.dpi),
                 "-nolisten", "tcp", "-noreset", "+extension", "XTEST"],
                pass_fds=(w,))
        finally:
            os.close(w)
        try:
            deadline = time.monotonic() + self.start_timeout
            data = b""
            while not data.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([r], [], [], left)[0]:
                    raise _proc.PeerError("Xvfb did not report its display in time")
                chunk = os.read(r, 64)
                if not chunk:
                    raise _proc.PeerError("Xvfb exited with %s" % self.proc.wait(1))
                data += chunk
        finally:
            os.close(r)
        self.display = ":" + data.decode().strip()
        return self

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        env["QT_QPA_PLATFORM"] = "xcb"
        return env

    def screenshot(self, path, window=None):
        """Saves the screen (or one X window, by id) as an image (ImageMagick's import)."""
        args = ["import", "-window", str(window) if window else "root", path]
        subprocess.run(args, env=self.env(), check=True, timeout=15,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def stop(self):
        _proc.stop(self.proc)
        self.proc = None


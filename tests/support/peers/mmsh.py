# SPDX-License-Identifier: GPL-3.0-or-later
"""An MMS-over-HTTP peer: VLC's stream output with access=mmsh.

VLC refuses to run as root, so it runs as nobody (through setpriv). Fed a looping file it
breaks its clients at every restart, so it gets an endless tone from ffmpeg
on standard input (WAV), which it encodes as WMA in ASF. It is ready once it
serves the ASF header: only then may a client connect.
"""

import http.client
import os
import shutil
import subprocess
import tempfile

from . import proc as _proc
from . import tones

ASF_HEADER_GUID = bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c")


class MmshServer(_proc.Service):
    """Context manager: mmsh on host:port/path (port free on loopback unless given)."""

    def __init__(self, freq, path="/stream", port=None, host="127.0.0.1", title=None,
                 start_timeout=20.0):
        """title: the ASF title, text within Latin-1 (see start)."""
        self.freq = freq
        self.path = path
        self.port = port
        self.host = host
        self.title = title
        self.start_timeout = start_timeout
        self.proc = None
        self.dir = None

    def url(self, scheme="mms"):
        return "%s://%s:%d%s" % (scheme, self.host, self.port, self.path)

    def start(self):
        if self.port is None:
            self.port = _proc.free_port(self.host)
        self.dir = tempfile.mkdtemp(prefix="tav-vlc-")
        os.chmod(self.dir, 0o777)
        sout = ("#transcode{acodec=wma2,ab=128,channels=2,samplerate=44100}"
                ":std{access=mmsh,mux=asfh,dst=%s:%d%s}" % (self.host, self.port, self.path))
        # setpriv, unlike runuser, execs VLC in place: no forked parent to outlive it.
        drop = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] \
            if os.geteuid() == 0 else []
        vlc = drop + ["env", "HOME=" + self.dir, "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                      "cvlc", "-q", "-I", "dummy", "--no-video", "--aout=dummy", "--no-stats",
                      "--no-media-library", "-"]
        if self.title:
            # VLC's ASF muxer widens each byte of the title to one UTF-16 unit:
            # hand it Latin-1 bytes, so that text in that range comes out right.
            vlc += ["--sout-asf-title", self.title.encode("latin-1")]
        vlc += ["--sout", sout]
        ffmpeg = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re",
                  "-f", "lavfi", "-i", tones.aevalsrc(self.freq), "-f", "wav", "-"]
        self.log = open(os.path.join(self.dir, "vlc.log"), "wb")
        # Both ends of the pipe in one process group, so that stopping it stops both;
        # this process stays the parent of each and reaps them.
        self.feed = subprocess.Popen(ffmpeg, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=self.log, process_group=0)
        try:
            self.proc = subprocess.Popen(vlc, stdin=self.feed.stdout, stdout=self.log,
                                         stderr=subprocess.STDOUT, process_group=self.feed.pid)
        finally:
            self.feed.stdout.close()
        _proc.wait_until(self._serves_header, self.start_timeout, interval=0.2,
                         what="VLC to serve the ASF header on %d" % self.port)
        return self

    def _serves_header(self):
        if self.proc.poll() is not None:
            raise _proc.PeerError("VLC exited with %s: %s" % (self.proc.returncode, self._log()))
        conn = http.client.HTTPConnection(self.host, self.port, timeout=2)
        try:
            conn.request("GET", self.path, headers={
                "User-Agent": "NSPlayer/7.10.0.3059",
                "Pragma": "xClientGUID={c77e7400-738a-11d2-9add-0020af0a3278}"})
            r = conn.getresponse()
            return r.status == 200 and ASF_HEADER_GUID in r.read(64)
        except OSError:
            return False
        finally:
            conn.close()

    def _log(self):
        try:
            with open(os.path.join(self.dir, "vlc.log"), "rb") as f:
                return f.read()[-1000:].decode("utf-8", "replace")
        except OSError:
            return ""

    def stop(self):
        _proc.stop(self.proc)
        _proc.stop(getattr(self, "feed", None))
        self.proc = self.feed = None
        if getattr(self, "log", None):
            self.log.close()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None



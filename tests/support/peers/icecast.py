# SPDX-License-Identifier: GPL-3.0-or-later
"""Icecast 2 (Debian's icecast2) with mounts fed by ffmpeg source clients.

Icecast refuses to run as root unless told to change owner: it runs as the
package's own user icecast2 after binding its port (so port 80 works inside
a network namespace). The listener burst (burst_size, bytes) is small by
default so a new listener hears the live tone, not a long backlog; a stock
server sends STOCK_BURST (the package's /etc/icecast2/icecast.xml).
"""

import base64
import http.client
import json
import os
import pwd
import shutil
import tempfile
import time
import urllib.parse
from xml.sax.saxutils import escape

from . import proc as _proc
from . import tones

SOURCE_PASSWORD = "tav-source"
ADMIN_USER = "admin"
ADMIN_PASSWORD = "tav-admin"
STOCK_BURST = 65535


class IcecastDied(_proc.PeerError):
    pass


class Mount:
    """One mount of the server and the tone that feeds it.

    codec: "mp3" or "vorbis". title: bytes (or str, sent as UTF-8) set once
    the source is up: through the admin interface for MP3, as the Vorbis
    comment for Ogg (Vorbis comments are UTF-8 by definition).
    """

    def __init__(self, path, freq, title=None, codec="mp3", name=None, bitrate=128):
        assert path.startswith("/")
        self.path = path
        self.freq = freq
        self.title = title
        self.codec = codec
        self.name = name or "Tone %g Hz" % freq
        self.bitrate = bitrate
        self.source = None


class Icecast(_proc.Service):
    def __init__(self, mounts, port=None, host="127.0.0.1", burst_size=8192,
                 start_timeout=15.0, queue_size=524288):
        self.mounts = {m.path: m for m in mounts}
        self.port = port
        self.host = host
        self.burst_size = burst_size
        # How far (bytes) a listener may lag behind the source before the
        # server drops it; 524288 is the package's own setting.
        self.queue_size = queue_size
        self.start_timeout = start_timeout
        self.proc = None
        self.dir = None

    def url(self, path):
        return "http://%s:%d%s" % (self.host, self.port, path)

    def _config(self):
        mounts = "".join(
            "<mount type=\"normal\"><mount-name>%s</mount-name>"
            "<stream-name>%s</stream-name><burst-size>%d</burst-size></mount>"
            % (escape(m.path), escape(m.name), self.burst_size)
            for m in self.mounts.values())
        return """<icecast>
  <location>loopback</location><admin>test@localhost</admin>
  <limits><clients>200</clients><sources>%(nsrc)d</sources><queue-size>%(queue)d</queue-size>
    <client-timeout>30</client-timeout><header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>
    <burst-size>%(burst)d</burst-size></limits>
  <authentication><source-password>%(spw)s</source-password>
    <relay-password>%(spw)s</relay-password>
    <admin-user>%(auser)s</admin-user><admin-password>%(apw)s</admin-password></authentication>
  <hostname>%(host)s</hostname>
  <listen-socket><port>%(port)d</port><bind-address>%(host)s</bind-address></listen-socket>
  %(mounts)s
  <fileserve>1</fileserve>
  <paths><basedir>/usr/share/icecast2</basedir><logdir>%(dir)s</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>
    <alias source="/" destination="/status.xsl"/></paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>
    <loglevel>3</loglevel><logsize>10000</logsize></logging>
  <security><chroot>0</chroot>%(owner)s</security>
</icecast>
""" % dict(nsrc=len(self.mounts) + 4, burst=self.burst_size, queue=self.queue_size,
           spw=SOURCE_PASSWORD, auser=ADMIN_USER, apw=ADMIN_PASSWORD, host=self.host,
           port=self.port, mounts=mounts, dir=self.dir,
           owner="<changeowner><user>icecast2</user><group>icecast</group></changeowner>"
           if os.geteuid() == 0 else "")

    def start(self):
        if self.port is None:
            self.port = _proc.free_port(self.host)
        # Icecast 2.4.4 now and then dies of a segmentation fault while its
        # first sources connect (seen about once in a hundred starts under
        # load, never reproduced alone): start it afresh, a bounded number of times.
        for attempt in range(3):
            try:
                return self._start_once()
            except IcecastDied as e:
                self.stop()
                if attempt == 2:
                    raise _proc.PeerError(str(e)) from None

    def _start_once(self):
        self.dir = tempfile.mkdtemp(prefix="tav-icecast-")
        if os.geteuid() == 0:
            # It writes its logs after giving up root.
            ice = pwd.getpwnam("icecast2")
            os.chown(self.dir, ice.pw_uid, ice.pw_gid)
        os.chmod(self.dir, 0o755)
        conf = os.path.join(self.dir, "icecast.xml")
        with open(conf, "w") as f:
            f.write(self._config())
        os.chmod(conf, 0o644)
        self.proc = _proc.spawn(["icecast2", "-c", conf],
                                stderr=open(os.path.join(self.dir, "stderr.log"), "wb"))
        try:
            _proc.wait_port(self.port, self.start_timeout, self.host, self.proc)
        except _proc.PeerError:
            if self.proc.poll() is not None:
                raise IcecastDied("icecast2 exited with %s: %s"
                                  % (self.proc.returncode, self._log("error.log")))
            raise
        for m in self.mounts.values():
            m.restarts = 0
            self._start_source(m)
        self.wait_mounts(list(self.mounts))
        for m in self.mounts.values():
            if m.title is not None and m.codec == "mp3":
                self.set_title(m.path, m.title)
        return self

    def _start_source(self, m):
        if m.codec == "mp3":
            codec = ["-c:a", "libmp3lame", "-b:a", "%dk" % m.bitrate,
                     "-content_type", "audio/mpeg", "-f", "mp3"]
        elif m.codec == "vorbis":
            codec = ["-c:a", "libvorbis", "-b:a", "%dk" % m.bitrate,
                     "-content_type", "application/ogg", "-f", "ogg"]
            if m.title is not None:
                title = m.title.decode("utf-8") if isinstance(m.title, bytes) else m.title
                codec = ["-metadata", "title=" + title] + codec
        else:
            raise ValueError("codec " + m.codec)
        url = "icecast://source:%s@%s:%d%s" % (SOURCE_PASSWORD, self.host, self.port, m.path)
        m.source = _proc.spawn(
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re",
             "-f", "lavfi", "-i", tones.aevalsrc(m.freq), *codec,
             "-ice_name", m.name, url],
            stderr=open(os.path.join(self.dir, "source%s.log" % m.path.replace("/", "_")), "wb"))

    def mounted(self, path):
        """True when the mount has a live source (a listener would get audio)."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=2)
        try:
            conn.request("GET", path)
            r = conn.getresponse()
            if r.status != 200:
                return False
            return len(r.read(1)) == 1
        except OSError:
            return False
        finally:
            conn.close()

    def live_mounts(self):
        """The mounts that have a source now, from the server's status page (one
        request for all: asking each mount for audio takes Icecast 0.3 s a mount)."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=2)
        try:
            conn.request("GET", "/status-json.xsl")
            r = conn.getresponse()
            if r.status != 200:
                return set()
            # Icecast 2.4 writes control characters of titles unescaped: be lenient.
            stats = json.loads(r.read().decode("utf-8", "replace"), strict=False)
        except (OSError, ValueError):
            return set()
        finally:
            conn.close()
        sources = stats.get("icestats", {}).get("source", [])
        if isinstance(sources, dict):
            sources = [sources]
        return {urllib.parse.urlsplit(src.get("listenurl", "")).path for src in sources}

    def wait_mount(self, path, timeout=15.0):
        self.wait_mounts([path], timeout)

    def wait_mounts(self, paths, timeout=15.0):
        def ready():
            if self.proc.poll() is not None:
                raise IcecastDied("icecast2 exited with %s: %s"
                                  % (self.proc.returncode, self._log("error.log")))
            for path in paths:
                m = self.mounts.get(path)
                if m is not None and m.source is not None and m.source.poll() is not None:
                    # A source can lose a race with a server under load (seen once as
                    # a refused connection right after the port opened): try it again.
                    m.restarts = getattr(m, "restarts", 0) + 1
                    if m.restarts > 3:
                        raise _proc.PeerError("source for %s keeps exiting: %s"
                                              % (path, self._source_log(path)))
                    time.sleep(0.2)
                    self._start_source(m)
            return set(paths) <= self.live_mounts()

        _proc.wait_until(ready, timeout, interval=0.05, what="Icecast mounts " + " ".join(paths))

    def _log(self, name):
        try:
            with open(os.path.join(self.dir, name), "rb") as f:
                return f.read()[-1500:].decode("utf-8", "replace")
        except OSError:
            return ""

    def _source_log(self, path):
        return self._log("source%s.log" % path.replace("/", "_"))

    def admin(self, query):
        """GET /admin/<query> with the admin's credentials; returns (status, body)."""
        auth = base64.b64encode(("%s:%s" % (ADMIN_USER, ADMIN_PASSWORD)).encode()).decode()
        conn = http.client.HTTPConnection(self.host, self.port, timeout=5)
        try:
            conn.request("GET", "/admin/" + query, headers={"Authorization": "Basic " + auth})
            r = conn.getresponse()
            return r.status, r.read()
        finally:
            conn.close()

    def set_title(self, path, title):
        """Sets the mount's title. title: bytes, passed through unchanged (no charset=),
        so a test can send UTF-8 or Windows-1252 as it likes; str is sent as UTF-8."""
        raw = title.encode("utf-8") if isinstance(title, str) else title
        query = "metadata?mount=%s&mode=updinfo&song=%s" % (
            urllib.parse.quote(path, safe="/"), urllib.parse.quote_from_bytes(raw, safe=""))
        status, body = self.admin(query)
        if status != 200:
            raise _proc.PeerError("title update on %s failed: %d %r" % (path, status, body[:200]))
        self.mounts[path].title = title

    def stop_source(self, path):
        """Stops the source of one mount: the mount goes away, its listeners are dropped."""
        m = self.mounts[path]
        _proc.stop(m.source)
        m.source = None
        _proc.wait_until(lambda: path not in self.live_mounts(), 5.0, interval=0.05,
                         what="Icecast to drop the mount " + path)

    def start_source(self, path, timeout=15.0):
        m = self.mounts[path]
        if m.source is None:
            self._start_source(m)
        self.wait_mount(path, timeout)
        if m.title is not None and m.codec == "mp3":
            self.set_title(path, m.title)

    def stop(self):
        for m in self.mounts.values():
            _proc.stop(m.source)
            m.source = None
        _proc.stop(self.proc)
        self.proc = None
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None


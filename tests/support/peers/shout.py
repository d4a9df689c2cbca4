# SPDX-License-Identifier: GPL-3.0-or-later
"""A Shoutcast-style stream server, a plain HTTP/1.0 audio server and bad peers.

Nothing in Debian serves the Shoutcast v1 protocol, so this is a small one:
a threaded socket server on one port whose paths each behave as configured.
An ICY route answers "ICY 200 OK" (not HTTP) with icy-name and, when the
client asks for it with Icy-MetaData: 1, icy-metaint and StreamTitle='...'
blocks carrying the title's raw bytes (so a test can send UTF-8 or
Windows-1252, markup, control characters or an embedded "';").

Routes (see Route's class methods): icy, http (plain HTTP/1.0 audio, no ICY),
status (404, 500...), html, garbage, trickle (headers one byte a second),
redirect, document (playlists: see pls/m3u/asx). Stream routes take
stall_after (stop sending, keep the connection open), close_after (close
the connection; the next connection streams again) and queue (bytes the
server holds for a listener that stops reading, as Icecast's queue-size,
rather than dropping it once a send has waited 30 s). The whole server can be
taken down and brought back on the same port (pause/resume).
"""

import os
import socket
import threading
import time
from xml.sax.saxutils import quoteattr

from . import proc as _proc
from . import tones

# What a stock Shoutcast DNAS 2.x hands a new listener at once: its buffer,
# adaptive and 5 s long unless configured otherwise (buffertype=1,
# adaptivebuffersize=5 in the server's documentation, Network Buffers).
STOCK_BURST = 5.0


class Route:
    def __init__(self, kind, **kw):
        self.kind = kind
        self.status = kw.pop("status", 200)
        self.title = kw.pop("title", None)
        self.name = kw.pop("name", None)
        self.freq = kw.pop("freq", 440)
        self.metaint = kw.pop("metaint", 8192)
        self.stall_after = kw.pop("stall_after", None)
        self.close_after = kw.pop("close_after", None)
        self.queue = kw.pop("queue", None)
        self.body = kw.pop("body", b"")
        self.content_type = kw.pop("content_type", "audio/mpeg")
        self.location = kw.pop("location", None)
        self.burst = kw.pop("burst", 1.0)
        self.headers = kw.pop("headers", {})
        # (at, seconds): the source sends nothing for a while, the connection
        # open, then goes on live, with no backlog.
        self.gap = kw.pop("gap", None)
        if kw:
            raise TypeError("unknown route options: %s" % ", ".join(kw))
        self.connections = 0  # requests served so far, for the tests to check
        self.first_sent = None  # when the last connection's first audio went out
        self.gap_ended = None  # when it sent again after its gap

    # -- constructors ----------------------------------------------------
    @classmethod
    def icy(cls, freq, title=None, name=None, metaint=8192, **kw):
        """Shoutcast v1: 'ICY 200 OK', icy-name, icy-metaint if asked, MP3 tone."""
        return cls("icy", freq=freq, title=title, name=name or "Tone %g Hz" % freq,
                   metaint=metaint, **kw)

    @classmethod
    def http(cls, freq, title=None, **kw):
        """Plain 'HTTP/1.0 200 OK' with audio/mpeg and no ICY header at all.

        With a title, the stream starts with an ID3v2 tag naming it (TIT2),
        as a plain web server sending an MP3 file would."""
        return cls("http", freq=freq, title=title, **kw)

    @classmethod
    def error(cls, status, body=b"<html><body>error</body></html>"):
        return cls("document", status=status, body=body, content_type="text/html")

    @classmethod
    def html(cls):
        """A web page where audio was expected (200, text/html)."""
        return cls("document", body=b"<!DOCTYPE html><html><head><title>Radio</title></head>"
                   b"<body><p>Ecoutez-nous en direct !</p></body></html>" * 20,
                   content_type="text/html")

    @classmethod
    def garbage(cls, content_type="audio/mpeg"):
        """200 with audio/mpeg, then endless random bytes."""
        return cls("garbage", content_type=content_type)

    @classmethod
    def trickle(cls, freq=440):
        """The response headers sent one byte a second (then the stream, if anyone waits)."""
        return cls("trickle", freq=freq)

    @classmethod
    def redirect(cls, location, status=302):
        return cls("redirect", status=status, location=location)

    @classmethod
    def document(cls, body, content_type, status=200):
        return cls("document", status=status, body=body if isinstance(body, bytes)
                   else body.encode("utf-8"), content_type=content_type)

    @classmethod
    def pls(cls, urls):
        return cls.document(pls(urls), "audio/x-scpls")

    @classmethod
    def m3u(cls, urls):
        return cls.document(m3u(urls), "audio/x-mpegurl")

    @classmethod
    def asx(cls, urls):
        return cls.document(asx(urls), "video/x-ms-asf")


def pls(urls):
    lines = ["[playlist]", "NumberOfEntries=%d" % len(urls)]
    for i, u in enumerate(urls, 1):
        lines += ["File%d=%s" % (i, u), "Title%d=Entry %d" % (i, i), "Length%d=-1" % i]
    lines.append("Version=2")
    return ("\r\n".join(lines) + "\r\n").encode()


def m3u(urls):
    return ("#EXTM3U\n" + "".join("#EXTINF:-1,Entry\n%s\n" % u for u in urls)).encode()


def asx(urls):
    entries = "".join("  <entry><title>Entry</title><ref href=%s/></entry>\n" % quoteattr(u)
                      for u in urls)
    return ('<asx version="3.0">\n  <title>Radio</title>\n%s</asx>\n' % entries).encode()


def _syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3v2_title(title):
    """An ID3v2.4 tag holding one TIT2 (title) frame in UTF-8."""
    text = title if isinstance(title, str) else title.decode("utf-8")
    body = b"\x03" + text.encode("utf-8")
    frame = b"TIT2" + _syncsafe(len(body)) + b"\0\0" + body
    return b"ID3\x04\x00\x00" + _syncsafe(len(frame)) + frame


def metadata_block(title):
    """One ICY metadata block: a length byte (in 16-byte units) and the padded text."""
    if title is None:
        return b"\0"
    raw = title.encode("utf-8") if isinstance(title, str) else title
    text = b"StreamTitle='" + raw + b"';"
    if len(text) > 255 * 16:
        raise ValueError("an ICY metadata block holds at most 4080 bytes")
    n = (len(text) + 15) // 16
    return bytes([n]) + text.ljust(n * 16, b"\0")


class StreamServer(_proc.Service):
    """Context manager: one port (free on loopback unless given), many routes."""

    def __init__(self, routes=None, port=None, host="127.0.0.1", bitrate=128, burst=None):
        """burst: seconds of audio a new listener gets at once, for every route
        (each route's own, 1 s, unless given)."""
        self.routes = dict(routes or {})
        if burst is not None:
            self.set_burst(burst)
        self.port = port
        self.host = host
        self.bitrate = bitrate
        self.listener = None
        self.thread = None
        self.clients = set()
        self.lock = threading.Lock()
        self.running = False
        self.hanging = False

    def url(self, path="/"):
        return "http://%s:%d%s" % (self.host, self.port, path)

    def route(self, path):
        return self.routes.get(path)

    def add(self, path, route):
        self.routes[path] = route
        return route

    def set_burst(self, seconds):
        """From the next connection on, every route bursts this many seconds."""
        for r in self.routes.values():
            r.burst = seconds

    def set_title(self, path, title):
        """Changes the title sent in the next metadata blocks of path."""
        self.routes[path].title = title

    # -- life cycle --------------------------------------------------------
    def start(self):
        # Encode the tones before listening, so the first client waits for nothing.
        for r in self.routes.values():
            if r.kind in ("icy", "http", "trickle"):
                tones.mp3_loop(r.freq, bitrate=self.bitrate)
        self._listen()
        return self

    def _listen(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.host, self.port or 0))
        s.listen(64)
        self.port = s.getsockname()[1]
        self.listener = s
        self.running = True
        self.thread = threading.Thread(target=self._accept_loop, args=(s,), daemon=True)
        self.thread.start()

    def _accept_loop(self, s):
        while self.running and self.listener is s:
            try:
                conn, _ = s.accept()
            except OSError:
                break
            with self.lock:
                self.clients.add(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def pause(self):
        """Stops listening and drops every client: connections are refused until resume()."""
        self.running = False
        s, self.listener = self.listener, None
        if s is not None:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        with self.lock:
            clients, self.clients = list(self.clients), set()
        for c in clients:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            c.close()
        if self.thread is not None:
            self.thread.join(2.0)

    def resume(self):
        """Listens again on the same port."""
        self._listen()

    def hang(self, on=True):
        """From now on every request is read and never answered (a server that died
        with its port still open); hang(False) serves again."""
        self.hanging = on

    def _hang(self, conn):
        conn.settimeout(1.0)
        start = time.monotonic()
        while self.running and self.hanging and time.monotonic() - start < 300:
            try:
                if not conn.recv(1024):
                    return
            except socket.timeout:
                continue

    def stop(self):
        self.pause()

    # -- one client ----------------------------------------------------------
    def _serve(self, conn):
        try:
            conn.settimeout(10)
            request = self._read_request(conn)
            if request is None:
                return
            path, headers = request
            if self.hanging:
                self._hang(conn)
                return
            route = self.routes.get(path.split("?", 1)[0])
            if route is None:
                self._send_doc(conn, 404, "text/html", b"<html><body>404</body></html>")
                return
            route.connections += 1
            conn.settimeout(30)
            if route.queue:
                # SO_SNDBUFFORCE (root) goes past the system's cap on send buffers.
                try:
                    conn.setsockopt(socket.SOL_SOCKET, 32, route.queue)
                except OSError:
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, route.queue)
            getattr(self, "_serve_" + route.kind)(conn, route, headers)
        except OSError:
            pass
        finally:
            with self.lock:
                self.clients.discard(conn)
            try:
                conn.close()
            except OSError:
                pass

    def _read_request(self, conn):
        data = b""
        while b"\r\n\r\n" not in data and b"\n\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return None
            data += chunk
            if len(data) > 65536:
                return None
        lines = data.split(b"\n")
        parts = lines[0].decode("latin-1").split()
        if len(parts) < 2:
            return None
        headers = {}
        for line in lines[1:]:
            if b":" in line:
                k, v = line.decode("latin-1").split(":", 1)
                headers[k.strip().lower()] = v.strip()
        return parts[1], headers

    @staticmethod
    def _reason(status):
        return {200: "OK", 301: "Moved Permanently", 302: "Found", 404: "Not Found",
                500: "Internal Server Error", 503: "Service Unavailable"}.get(status, "Status")

    def _send_doc(self, conn, status, content_type, body, extra=()):
        head = ["HTTP/1.0 %d %s" % (status, self._reason(status)),
                "Content-Type: " + content_type, "Content-Length: %d" % len(body),
                "Connection: close", *extra]
        conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)

    def _serve_document(self, conn, route, headers):
        self._send_doc(conn, route.status, route.content_type, route.body)

    def _serve_redirect(self, conn, route, headers):
        self._send_doc(conn, route.status, "text/html", b"", ["Location: " + route.location])

    def _serve_garbage(self, conn, route, headers):
        conn.sendall(("HTTP/1.0 200 OK\r\nContent-Type: %s\r\n\r\n" % route.content_type).encode())
        deadline = time.monotonic() + 120
        while self.running and time.monotonic() < deadline:
            conn.sendall(os.urandom(4096))
            time.sleep(0.2)

    def _serve_trickle(self, conn, route, headers):
        head = ("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Slow\r\n\r\n").encode()
        for i in range(len(head)):
            if not self.running:
                return
            conn.sendall(head[i:i + 1])
            time.sleep(1.0)
        self._stream(conn, route, metaint=None)

    def _serve_http(self, conn, route, headers):
        head = ["HTTP/1.0 200 OK", "Content-Type: audio/mpeg", "Cache-Control: no-cache"]
        head += ["%s: %s" % kv for kv in route.headers.items()]
        conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1")
                     + (id3v2_title(route.title) if route.title is not None else b""))
        self._stream(conn, route, metaint=None)

    def _serve_icy(self, conn, route, headers):
        want_meta = headers.get("icy-metadata", "0").strip() == "1"
        head = ["ICY 200 OK", "icy-notice1: <BR>This stream requires a player<BR>",
                "icy-notice2: Tavilor test server<BR>", "icy-name: " + route.name,
                "icy-genre: Test", "icy-url: http://localhost/", "content-type: audio/mpeg",
                "icy-pub: 0", "icy-br: %d" % self.bitrate]
        if want_meta:
            head.append("icy-metaint: %d" % route.metaint)
        head += ["%s: %s" % kv for kv in route.headers.items()]
        conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode("utf-8"))
        self._stream(conn, route, metaint=route.metaint if want_meta else None)

    def _stream(self, conn, route, metaint):
        """Sends the route's tone at its bitrate, after a short burst, with metadata if asked."""
        audio = tones.mp3_loop(route.freq, bitrate=self.bitrate)
        rate = self.bitrate * 1000 / 8
        start = time.monotonic()
        sent = 0           # audio bytes sent
        pos = 0            # position in the loop
        to_meta = metaint  # audio bytes left before the next metadata block
        chunk = 2048
        while self.running:
            elapsed = time.monotonic() - start
            if route.close_after is not None and elapsed >= route.close_after:
                return
            if route.stall_after is not None and elapsed >= route.stall_after:
                # Keeps the connection open and silent until the client gives up.
                conn.settimeout(1.0)
                while self.running and time.monotonic() - start < 300:
                    try:
                        if not conn.recv(1024):
                            return
                    except socket.timeout:
                        continue
                return
            if route.gap is not None and route.gap_ended is None and elapsed >= route.gap[0]:
                time.sleep(route.gap[1])
                start += route.gap[1]
                route.gap_ended = time.monotonic()
                continue
            due = (elapsed + route.burst) * rate
            if sent >= due:
                time.sleep(min(0.05, (sent - due) / rate + 0.005))
                continue
            n = chunk if to_meta is None else min(chunk, to_meta)
            piece = audio[pos:pos + n]
            if len(piece) < n:
                piece += audio[:n - len(piece)]
            pos = (pos + n) % len(audio)
            if sent == 0:
                route.first_sent = time.monotonic()
            out = piece
            sent += n
            if to_meta is not None:
                to_meta -= n
                if to_meta == 0:
                    out += metadata_block(route.title)
                    to_meta = metaint
            conn.sendall(out)


# Titles that a station might send and a player must show as plain text, one line.
NASTY_TITLES = {
    "markup": b"<b>Gras</b> <i>italique</i> <a href='x'>lien</a> <script>alert(1)</script>",
    "control": b"Ligne\x01un\x07\x1b[31mdeux\r\nfin\ttab",
    "quote": b"L'artiste';StreamUrl='http://evil/';x='",
    "long": ("Très long titre " * 250).encode("utf-8")[:4000],
    "cp1252": "Élodie – « Cœur » à 5 €".encode("cp1252"),
    "utf8": "Élodie – « Cœur » à 5 €".encode("utf-8"),
}

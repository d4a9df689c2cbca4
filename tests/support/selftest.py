#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that each test peer really behaves as its README says.

Other tests build on these peers; when one of them fails, this tells
whether the peer or the program is at fault. Stand-in clients (curl's
sockets, ffprobe, ffmpeg) do the listening.
"""

import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from peers import PeerError, proc  # noqa: E402
from peers.icecast import Icecast, Mount  # noqa: E402
from peers.mmsh import MmshServer  # noqa: E402
from peers.pulse import PulseServer  # noqa: E402
from peers.shout import NASTY_TITLES, Route, StreamServer  # noqa: E402
from peers.xvfb import Xvfb  # noqa: E402


def raw_get(port, path, seconds=2.0, headers=b"Icy-MetaData: 1\r\n", limit=400000, until=None):
    """Everything a server sends for one GET within `seconds` (bytes), or up to `until`."""
    s = socket.create_connection(("127.0.0.1", port), timeout=seconds)
    s.sendall(b"GET " + path.encode() + b" HTTP/1.0\r\nHost: x\r\n" + headers + b"\r\n")
    data = b""
    deadline = time.monotonic() + seconds
    try:
        while len(data) < limit and time.monotonic() < deadline:
            s.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            if until is not None and until in data:
                break
    except socket.timeout:
        pass
    finally:
        s.close()
    return data


def probe(url, timeout=15):
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                        "stream=codec_name:stream_tags:format_tags", "-of", "flat", url],
                       capture_output=True, text=True, timeout=timeout)
    return r.stdout


class PulseTest(unittest.TestCase):
    def test_recorder_hears_tone_then_silence(self):
        with PulseServer() as ps, ps.recorder() as rec:
            t = time.monotonic()
            player = proc.spawn(["sh", "-c", "ffmpeg -nostdin -loglevel error -re -f lavfi "
                                 "-i 'aevalsrc=0.5*sin(2*PI*620*t):s=44100' -t 2 -f s16le - | "
                                 "pacat --raw --rate=44100 --channels=1 --latency-msec=50"],
                                env=ps.env())
            try:
                first = rec.wait_tone(620, 5)
                self.assertLess(first - t, 2.0)
                self.assertAlmostEqual(rec.frequency(0.4), 620, delta=3)
                self.assertGreater(rec.level(0.3), -12)
                rec.wait_silence(5)
            finally:
                proc.stop(player)
            with self.assertRaises(PeerError):
                rec.wait_tone(620, 0.5)


class XvfbTest(unittest.TestCase):
    def test_display_answers(self):
        with Xvfb() as x:
            r = subprocess.run(["xdpyinfo"], env=x.env(), capture_output=True, timeout=5)
            self.assertEqual(r.returncode, 0)
            self.assertIn(b"1024x768", r.stdout)


class IcecastTest(unittest.TestCase):
    def test_mounts_titles_and_sources(self):
        cp1252 = NASTY_TITLES["cp1252"]
        with Icecast([Mount("/a.mp3", 440, title=cp1252),
                      Mount("/b.ogg", 480, title="Été à l'île", codec="vorbis")]) as ice:
            want = b"StreamTitle='" + cp1252 + b"';"
            data = raw_get(ice.port, "/a.mp3", 5, until=want)
            self.assertIn(b"icy-metaint", data)
            self.assertIn(want, data)
            ice.set_title("/a.mp3", "Nouvé".encode("utf-8"))
            want = b"StreamTitle='Nouv\xc3\xa9';"
            self.assertIn(want, raw_get(ice.port, "/a.mp3", 5, until=want))
            ogg = probe(ice.url("/b.ogg"))
            self.assertIn('codec_name="vorbis"', ogg)
            self.assertIn("Été à l'île", ogg)
            ice.stop_source("/a.mp3")
            proc.wait_until(lambda: not ice.mounted("/a.mp3"), 5, what="mount gone")
            ice.start_source("/a.mp3")
            self.assertTrue(ice.mounted("/a.mp3"))


class ShoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = StreamServer({
            "/": Route.icy(500, title=NASTY_TITLES["quote"], name="Radio Test"),
            "/plain": Route.http(520),
            "/404": Route.error(404), "/500": Route.error(500), "/html": Route.html(),
            "/garbage": Route.garbage(), "/trickle": Route.trickle(),
            "/loop": Route.redirect("/loop"),
            "/stall": Route.icy(540, stall_after=1.5, burst=0),
            "/close": Route.icy(560, close_after=1.0),
        }).start()
        url = cls.srv.url("/plain")
        cls.srv.add("/l.pls", Route.pls([url]))
        cls.srv.add("/l.m3u", Route.m3u([url]))
        cls.srv.add("/l.asx", Route.asx([url]))

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def test_icy_answers_icy_with_raw_title(self):
        data = raw_get(self.srv.port, "/", 3, until=NASTY_TITLES["quote"])
        self.assertTrue(data.startswith(b"ICY 200 OK\r\n"))
        self.assertIn(b"icy-name: Radio Test", data)
        self.assertIn(b"StreamTitle='" + NASTY_TITLES["quote"] + b"';", data)
        no_meta = raw_get(self.srv.port, "/", 1, headers=b"")
        self.assertNotIn(b"icy-metaint", no_meta)
        self.assertNotIn(b"StreamTitle", no_meta)
        self.assertIn('codec_name="mp3"', probe(self.srv.url("/")))

    def test_plain_http_has_no_icy(self):
        data = raw_get(self.srv.port, "/plain", 1)
        self.assertTrue(data.startswith(b"HTTP/1.0 200 OK\r\n"))
        self.assertNotIn(b"icy", data.split(b"\r\n\r\n")[0].lower())
        self.assertIn('codec_name="mp3"', probe(self.srv.url("/plain")))

    def test_bad_answers(self):
        cases = [("/404", b"HTTP/1.0 404"), ("/500", b"HTTP/1.0 500"), ("/nowhere", b"HTTP/1.0 404"),
                 ("/html", b"Content-Type: text/html"), ("/loop", b"Location: /loop"),
                 ("/garbage", b"audio/mpeg")]
        for path, expected in cases:
            with self.subTest(path=path):
                self.assertIn(expected, raw_get(self.srv.port, path, 0.5))

    def test_playlists_list_the_stream(self):
        for path, marker in (("/l.pls", b"File1="), ("/l.m3u", b"#EXTINF"), ("/l.asx", b"<ref href=")):
            with self.subTest(path=path):
                data = raw_get(self.srv.port, path, 0.5)
                self.assertIn(marker, data)
                self.assertIn(self.srv.url("/plain").encode(), data)

    def test_trickle_sends_a_byte_a_second(self):
        self.assertEqual(len(raw_get(self.srv.port, "/trickle", 2.5)), 3)

    def test_stall_and_close(self):
        rate = 128000 / 8
        stalled = raw_get(self.srv.port, "/stall", 3.0)
        self.assertLess(len(stalled), 2.0 * rate)  # 1.5 s of audio, then nothing
        t = time.monotonic()
        closed = raw_get(self.srv.port, "/close", 5.0)
        self.assertLess(time.monotonic() - t, 2.0)
        self.assertTrue(closed.startswith(b"ICY 200 OK"))
        self.assertTrue(raw_get(self.srv.port, "/close", 0.3).startswith(b"ICY 200 OK"))

    def test_pause_refuses_hang_is_silent_then_resume_serves(self):
        srv = StreamServer({"/": Route.icy(600)}).start()
        try:
            srv.hang()
            self.assertEqual(raw_get(srv.port, "/", 0.5), b"")
            srv.hang(False)
            srv.pause()
            with self.assertRaises(ConnectionRefusedError):
                raw_get(srv.port, "/", 0.2)
            srv.resume()
            self.assertTrue(raw_get(srv.port, "/", 0.2).startswith(b"ICY 200 OK"))
        finally:
            srv.stop()


class MmshTest(unittest.TestCase):
    def test_serves_wma_in_asf_with_title(self):
        with MmshServer(700, "/radio", title="Don Bosco") as m:
            out = probe(m.url("mmsh"))
            self.assertIn('codec_name="wmav2"', out)
            self.assertIn("Don Bosco", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)

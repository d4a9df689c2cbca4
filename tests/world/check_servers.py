#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Proves every station's server right with stand-in clients, before any
test puts the program in front of them: inside the world, ffmpeg opens each
compiled-in address by its own host name and must hear that station's tone,
ffprobe must read that station's title (the exact bytes sent, for the raw
ICY ones), and each server must be of the kind its address calls for.
"""

import array
import os
import socket
import subprocess
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import world  # noqa: E402

from peers.pulse import dominant_frequency  # noqa: E402

W = None


def open_url(st):
    # ffmpeg names MMS over HTTP mmsh://; a player opening mms:// tries it first.
    return "mmsh" + st.url[3:] if st.scheme == "mms" else st.url


def input_args(st):
    # Icecast's burst does not start on a frame boundary: without the format
    # named, ffmpeg reads 128 KB (8 s of this live stream) to guess it.
    fmt = {"mp3": ["-f", "mp3"], "vorbis": ["-f", "ogg"]}.get(st.codec) if st.kind != "mmsh" else None
    return (fmt or []) + ["-i", open_url(st)]


def heard(st, seconds=1.5):
    out = subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", *input_args(st), "-t", str(seconds),
         "-ac", "1", "-ar", "16000", "-f", "s16le", "-"],
        capture_output=True, timeout=20).stdout
    samples = array.array("h")
    samples.frombytes(out[: len(out) - len(out) % 2])
    return dominant_frequency(samples[len(samples) // 3:], 16000)


def probed_tags(st):
    return subprocess.run(
        ["ffprobe", "-v", "error", "-analyzeduration", "1000000", "-show_entries", "format_tags:stream_tags:stream=codec_name",
         "-of", "flat", *input_args(st)], capture_output=True, timeout=20).stdout


def first_bytes(st, n=20000):
    """The raw answer to a GET of the station's address, as a player with ICY asks it."""
    s = socket.create_connection((st.host, st.port), timeout=5)
    try:
        s.sendall(("GET %s HTTP/1.0\r\nHost: %s\r\nIcy-MetaData: 1\r\n\r\n"
                   % (st.path or "/", st.host)).encode())
        data = b""
        while len(data) < n:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            if b"StreamTitle='" + st.title_bytes in data:
                break
        return data
    finally:
        s.close()


class StationServers(unittest.TestCase):
    def test_every_station_plays_its_tone_by_its_own_host_name(self):
        with ThreadPoolExecutor(len(W.stations)) as pool:
            freqs = list(pool.map(heard, W.stations))
        for st, f in zip(W.stations, freqs):
            with self.subTest(station=st.lib):
                self.assertIsNotNone(f, "silence from %s" % st.url)
                self.assertAlmostEqual(f, st.freq, delta=5)

    def test_every_station_announces_its_title(self):
        with ThreadPoolExecutor(len(W.stations)) as pool:
            tags = list(pool.map(probed_tags, W.stations))
        codec = {"vorbis": b'codec_name="vorbis"', "mp3": b'codec_name="mp3"'}
        for st, out in zip(W.stations, tags):
            with self.subTest(station=st.lib):
                self.assertIn(codec[st.codec] if st.kind != "mmsh" else b'codec_name="wmav2"', out)
                # ffprobe shows a tag's invalid UTF-8 bytes (Windows-1252) as U+FFFD each;
                # the exact bytes are checked on the wire below.
                self.assertIn(st.title_bytes.decode("utf-8", "replace").encode("utf-8"), out)

    def test_each_server_is_of_its_kind(self):
        for st in W.stations:
            if st.kind == "mmsh":
                continue
            with self.subTest(station=st.lib):
                # Only an ICY answer needs reading on to its first title block.
                data = first_bytes(st, 20000 if st.kind == "icy" else 1000)
                head = data.split(b"\r\n\r\n", 1)[0]
                if st.kind == "icy":
                    self.assertTrue(head.startswith(b"ICY 200 OK\r\n"))
                    self.assertIn(b"icy-metaint:", head)
                    self.assertIn(b"StreamTitle='" + st.title_bytes + b"';", data)
                elif st.kind == "http":
                    self.assertTrue(head.startswith(b"HTTP/1.0 200 OK"))
                    self.assertNotIn(b"icy-", head.lower())
                else:
                    self.assertTrue(head.startswith(b"HTTP/1.0 200 OK"))
                    self.assertIn(b"Server: Icecast 2", head)

    def test_tones_and_hosts_are_distinct(self):
        self.assertEqual(len({s.freq for s in W.stations}), len(W.stations))
        self.assertEqual(len({s.host for s in W.stations}), len(W.stations))
        self.assertEqual({s.kind for s in W.stations}, {"icecast", "icy", "http", "mmsh"})


def main():
    global W
    world.reexec_in_namespace()
    world.install_sigterm_exit()
    with world.World(display=False, pulse=False, bus=False) as w:
        W = w
        print("world up in %.1f s" % w.started_in, flush=True)
        for st in w.stations:
            print("  %-22s %-7s %5d  %-32s %4d Hz  %s" % (st.lib, st.kind, st.port, st.path or "-",
                                                          st.freq, st.encoding), flush=True)
        result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()

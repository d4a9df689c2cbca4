#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The FFmpeg engine's ALSA output, where no sound server runs.

The probe plays a Shoutcast-style server on loopback through real alsa-lib,
into the default PCM of an ALSA configuration the test writes: alsa-lib's
plug layer over a card of the test's own (alsa_device.c, TAVILOR_ALSA_CARD),
which plays in real time and records what it plays with its times. No
PulseAudio or PipeWire answers the probe. Every wait is bounded.
"""

import array
import math
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))

from peers.pulse import dbfs, dominant_frequency  # noqa: E402
from peers.shout import Route, StreamServer  # noqa: E402
from probedriver import PAUSED, PLAYING, RECONNECTING, Probe  # noqa: E402

# Two cards: one that takes the stream's rate and can pause and rewind, and
# one that runs at another rate behind alsa-lib's resampler, which cannot
# rewind, on a card that cannot pause.
CARDS = {
    "plain": dict(rate=44100, pause=True),
    "resampled": dict(rate=48000, pause=False),
}


class Card:
    """The test's card as ALSA's default PCM, and the recording of what it played."""

    def __init__(self, rate, pause, tap=False):
        """tap: alsa-lib's file plugin in front of the card writes what it is given
        into a pipe, which the test reads (drain()) or leaves full."""
        self.rate = rate
        self.pause = pause
        self.dir = tempfile.mkdtemp(prefix="tav-alsa-")
        self.file = os.path.join(self.dir, "card.raw")
        self.stall_file = os.path.join(self.dir, "stall")
        self.pipe = os.path.join(self.dir, "pipe")
        self.pipe_fd = None
        self.draining = False
        self.t0 = time.monotonic()
        with open(self.file + ".t0", "w") as f:
            f.write("%.6f\n" % self.t0)
        self.conf = os.path.join(self.dir, "asound.conf")
        with open(self.conf, "w") as f:
            f.write('pcm_type.tavtest { lib "%s" }\n' % os.environ["TAVILOR_ALSA_CARD"])
            f.write('pcm.!default { type plug slave.pcm "%s" }\n' % ("tap" if tap else "card"))
            f.write('pcm.tap { type file slave.pcm "card" file "%s" format raw }\n' % self.pipe)
            f.write('pcm.card { type tavtest file "%s" rate %d channels 2 pause %d stall "%s" }\n'
                    % (self.file, rate, 1 if pause else 0, self.stall_file))
        if tap:
            os.mkfifo(self.pipe)

    def drain(self, on):
        """Reads the pipe (opening it first), or stops reading it and leaves it open."""
        if self.pipe_fd is None:
            self.pipe_fd = os.open(self.pipe, os.O_RDONLY | os.O_NONBLOCK)
            threading.Thread(target=self._drain, args=(self.pipe_fd,), daemon=True).start()
        self.draining = on

    def _drain(self, fd):
        while self.pipe_fd == fd:
            try:
                if not self.draining or not os.read(fd, 65536):
                    time.sleep(0.01)
            except BlockingIOError:
                time.sleep(0.01)
            except OSError:
                return

    def env(self):
        env = dict(os.environ)
        # No sound server, whatever the machine runs: the engine finds the
        # card by itself.
        env.pop("TAVILOR_AUDIO_OUTPUT", None)
        env.pop("PIPEWIRE_REMOTE", None)
        env.pop("PIPEWIRE_RUNTIME_DIR", None)
        env.update(ALSA_CONFIG_PATH=self.conf,
                   PULSE_SERVER="unix:" + os.path.join(self.dir, "no-server"),
                   XDG_RUNTIME_DIR=self.dir)
        return env

    def stall(self, on):
        if on:
            open(self.stall_file, "w").close()
        elif os.path.exists(self.stall_file):
            os.unlink(self.stall_file)

    def window(self, start, end):
        """The left channel of what played from start to end (monotonic times)."""
        a = max(0, int((start - self.t0) * self.rate))
        b = max(a, int((end - self.t0) * self.rate))
        with open(self.file, "rb") as f:
            f.seek(a * 4)
            data = f.read((b - a) * 4)
        samples = array.array("h")
        samples.frombytes(data[:len(data) - len(data) % 4])
        # A stretch not played yet, or nothing at all, is silence.
        samples = samples[0::2]
        return samples + array.array("h", bytes(2 * (b - a - len(samples))))

    def level(self, start, end):
        return dbfs(self.window(start, end))

    def wait_tone(self, freq, timeout):
        """The time the tone was first heard, waiting at most timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            now = time.monotonic()
            f = dominant_frequency(self.window(now - 0.3, now - 0.02), self.rate)
            if f is not None and abs(f - freq) < 10:
                return self.onset(now - 0.6, now)
            time.sleep(0.1)
        raise AssertionError("%g Hz not heard within %.1f s" % (freq, timeout))

    def gaps(self, start, end, block=0.01):
        """How many blocks of 10 ms from start to end are silent."""
        count = int((end - start) / block)
        return sum(1 for i in range(count)
                   if dbfs(self.window(start + i * block, start + (i + 1) * block)) < -50)

    def onset(self, start, end, above=-50.0):
        """The start of the first 5 ms block from start on louder than `above`."""
        block = 0.005
        t = start
        while t < end:
            if dbfs(self.window(t, t + block)) > above:
                return t
            t += block
        return None

    def close(self):
        fd, self.pipe_fd = self.pipe_fd, None
        if fd is not None:
            os.close(fd)
        shutil.rmtree(self.dir, ignore_errors=True)


def card_rewinds(name):
    return CARDS[name]["rate"] == 44100


def command_time(probe, mark, line):
    t, _ = probe.wait(lambda x: x == line, 5, mark)
    return t


class AlsaCase(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("TAVILOR_ALSA_CARD"):
            self.fail("TAVILOR_ALSA_CARD names no test card")
        self.server = StreamServer({"/a": Route.icy(440)})
        self.server.start()
        self.addCleanup(self.server.stop)

    def card(self, **card):
        c = Card(**card)
        self.addCleanup(c.close)
        return c

    def probe(self, card):
        p = Probe(card.env())
        self.addCleanup(p.close)
        p.send("volume 100")
        return p

    def listen(self, **card):
        c = self.card(**card)
        if c.pipe_fd is None and os.path.exists(c.pipe):
            c.drain(True)
        p = self.probe(c)
        m = p.play(self.server.url("/a"))
        p.wait_playing(15, m)
        c.wait_tone(440, 10)
        time.sleep(1.0)
        return p, c

    def lost(self, p, since, stopped):
        """The output found lost, the player still answering; when it was lost."""
        lost, status = p.wait_state(RECONNECTING, 15, since, status="Sortie audio indisponible")
        print("lost output %.2f s after the device stopped: %s" % (lost - stopped, status))
        self.assertLess(lost - stopped, 10)
        m = p.mark()
        asked = time.monotonic()
        p.send("status")
        answered, _ = p.wait(lambda x: x.startswith("status "), 2, m)
        self.assertLess(answered - asked, 1.0)
        return lost


class TestAlsaOutput(AlsaCase):
    def test_volume_pause_and_stop(self):
        for name, card in CARDS.items():
            with self.subTest(card=name):
                p, c = self.listen(**card)
                time.sleep(2.0)
                now = time.monotonic()
                # Refilled once a second, never run dry.
                self.assertEqual(c.gaps(now - 3.0, now - 0.1), 0)
                self.check_volume(p, c, name)
                self.check_pause(p, c, name)
                self.check_stop(p, c, name)

    def check_volume(self, p, c, name):
        now = time.monotonic()
        full = c.level(now - 0.6, now - 0.1)
        self.assertGreater(full, -12)
        for volume in (50, 25, 100):
            m = p.mark()
            p.send("volume %d" % volume)
            sent = command_time(p, m, "volume %d" % volume)
            time.sleep(0.8)
            level = c.level(sent + 0.3, sent + 0.7)
            expected = 60 * math.log10(volume / 100)
            # The step: the first 10 ms at the new level, give or take 3 dB.
            t = sent - 0.1
            while t < sent + 0.7 and abs(c.level(t, t + 0.01) - level) > 3:
                t += 0.005
            print("%s card: volume %d is %.1f dB (curve: %.1f dB), heard %.3f s after the command"
                  % (name, volume, level - full, expected, t - sent))
            self.assertAlmostEqual(level - full, expected, delta=1.5)
            # Not scaled as written: the 2 s the device holds would be heard first.
            self.assertLess(t - sent, 0.3)
            gaps = c.gaps(sent - 0.1, sent + 0.7)
            print("%s card: %d silent 10 ms blocks around the change" % (name, gaps))
            if card_rewinds(name):
                self.assertEqual(gaps, 0)

    def check_pause(self, p, c, name):
        m = p.mark()
        p.send("pause")
        paused, _ = p.wait_state(PAUSED, 5, m)
        time.sleep(2.5)
        # Held by the card or by the output, nothing plays while paused.
        self.assertLess(c.level(paused + 0.3, paused + 2.4), -60)
        m = p.mark()
        p.send("resume")
        resumed, _ = p.wait_state(PLAYING, 10, m)
        heard = c.wait_tone(440, 5)
        print("%s card: sound again %.2f s after the resume" % (name, heard - resumed))
        time.sleep(1.0)
        now = time.monotonic()
        self.assertAlmostEqual(dominant_frequency(c.window(now - 0.6, now - 0.1), c.rate),
                               440, delta=10)

    def check_stop(self, p, c, name):
        m = p.mark()
        p.send("stop")
        stopped = p.wait(lambda x: x.startswith("state ") and "Arrêté" in x, 5, m)[0]
        time.sleep(1.5)
        # At once, not once the device played out what it held.
        print("%s card: %.1f dBFS from 0.15 s after the stop" % (name, c.level(stopped + 0.15,
                                                                           stopped + 1.4)))
        self.assertLess(c.level(stopped + 0.15, stopped + 1.4), -60)

    def test_stream_end_plays_out(self):
        # 3 s at once, then 2 s in real time, then the station closes: all
        # five are heard before the player opens it again.
        self.server.add("/short", Route.icy(440, burst=3, close_after=2))
        c = self.card(rate=44100, pause=True)
        p = self.probe(c)
        m = p.play(self.server.url("/short"))
        p.wait_playing(15, m)
        first = c.wait_tone(440, 10)
        lost, _ = p.wait_state(RECONNECTING, 15, m)
        print("the stream ended; heard for %.2f s before the player said so"
              % (lost - first))
        self.assertGreater(lost - first, 4.0)
        self.assertEqual(c.gaps(first + 0.1, first + 4.4), 0)

    def test_device_that_takes_nothing_is_a_lost_output(self):
        # The card's clock stops; a plugin blocks inside the library's write.
        for name, tap, stop, go in (
                ("card stops", False, lambda c: c.stall(True), lambda c: c.stall(False)),
                ("pipe not read", True, lambda c: c.drain(False), lambda c: c.drain(True))):
            with self.subTest(device=name):
                p, c = self.listen(rate=44100, pause=True, tap=tap)
                m = p.mark()
                stopped = time.monotonic()
                stop(c)
                self.lost(p, m, stopped)
                m = p.mark()
                go(c)
                p.wait_playing(20, m)
                c.wait_tone(440, 10)

    def test_device_that_never_opens_is_a_lost_output(self):
        # The file plugin's open waits for a reader of its pipe.
        c = self.card(rate=44100, pause=True, tap=True)
        p = self.probe(c)
        m = p.play(self.server.url("/a"))
        self.lost(p, m, time.monotonic())
        m = p.mark()
        c.drain(True)
        p.wait_playing(20, m)
        c.wait_tone(440, 10)

if __name__ == "__main__":
    unittest.main()

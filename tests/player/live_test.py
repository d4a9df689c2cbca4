#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The player against real servers on loopback, heard through a private
PulseAudio server whose output is recorded and measured.

Each test starts the peers it needs and a probe process that drives one
RadioPlayer (see probe.cpp); every wait is bounded. The probe runs with
shortened timings (open deadline and stall 4 s, new attempts after 0.5 s,
1 s, then every 2 s, as for the sound output) so that the failure paths
finish quickly.
"""

import json
import os
import shutil
import signal
import socket
import stat
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))

from peers import proc  # noqa: E402
from peers.icecast import Icecast, Mount  # noqa: E402
from peers.mmsh import MmshServer  # noqa: E402
from peers.pipewire import PipeWireServer  # noqa: E402
from peers.pulse import PulseServer, dbfs, silent_stretches  # noqa: E402
from peers import tones  # noqa: E402
from peers.shout import NASTY_TITLES, Route, StreamServer  # noqa: E402
from probedriver import FAILED, PAUSED, PLAYING, RECONNECTING, Probe  # noqa: E402

BUFFERING = 3

FRENCH = "Élodie – « Cœur » à 5 €"


def peak_level(samples, rate, window=0.05):
    """The loudest 50 ms of samples, in dBFS."""
    n = int(rate * window)
    return max(dbfs(samples[i:i + n]) for i in range(0, max(1, len(samples) - n), n))


class LiveCase(unittest.TestCase):
    def pulse(self):
        return self.sound_server(PulseServer())

    def sound_server(self, server):
        """Starts server and a recorder of its sink; both stop with the test."""
        server.start()
        self.addCleanup(server.stop)
        rec = server.recorder()
        rec.start()
        self.addCleanup(rec.stop)
        return server, rec

    def probe(self, ps, **kw):
        p = Probe(ps.env(dict(os.environ)), **kw)
        self.addCleanup(p.close)
        return p

    def peer(self, server):
        server.start()
        self.addCleanup(server.stop)
        return server

    def listen(self, **kw):
        """A probe playing into a private PulseAudio, and the recorder of its sound."""
        ps, rec = self.pulse()
        return self.probe(ps, **kw), rec

    @staticmethod
    def heard(p, rec, url, freq):
        """Plays url until the probe reports playing and its tone is heard; the mark
        taken before it was asked."""
        m = p.play(url)
        p.wait_playing(15, m)
        rec.wait_tone(freq, 10)
        return m


class TestSound(LiveCase):
    """What the listener hears."""

    def test_plays_switches_and_keeps_volume(self):
        ice = self.peer(Icecast([Mount("/a", 660, title="Premier")]))
        shout = self.peer(StreamServer({"/b": Route.icy(440), "/c": Route.icy(880)}))
        p, rec = self.listen()

        m = p.play(ice.url("/a"))
        start = time.monotonic()
        rec.wait_tone(660, 15)
        p.wait_playing(5, m)
        p.send("volume 100")
        time.sleep(1.0)
        full = rec.level(0.5)
        print("first sound of Icecast after %.2f s, level %.1f dBFS at volume 100"
              % (rec.first_tone(660, start) - start, full))
        self.assertGreater(full, -12)

        # The new station is heard, not the old one, at the volume already set.
        p.send("volume 50")
        time.sleep(1.0)
        half = rec.level(0.5)
        m = p.play(shout.url("/b"))
        switched = time.monotonic()
        rec.wait_tone(440, 10)
        p.wait_playing(5, m)
        time.sleep(0.6)
        self.assertAlmostEqual(rec.frequency(0.5), 440, delta=12)
        after = rec.level(0.5)
        print("switch heard after %.2f s; volume 50: %.1f dB below 100 (%.1f dB on the next station)"
              % (rec.first_tone(440, switched) - switched, full - half, full - after))
        # A perceptual curve: half-way on the bar is far more than 6 dB down.
        self.assertGreater(full - half, 12)
        self.assertLess(full - half, 24)
        self.assertAlmostEqual(after, half, delta=3)

        # Volume 0 is silence, and the next station starts silent too.
        p.send("volume 0")
        rec.wait_silence(3)
        p.play(shout.url("/c"))
        time.sleep(3)
        self.assertLess(rec.level(2.5), -60)

    def test_new_station_never_starts_loud(self):
        shout = self.peer(StreamServer({"/loud": Route.icy(440), "/next": Route.icy(880)}))
        p, rec = self.listen()
        p.send("volume 100")
        p.play(shout.url("/loud"))
        rec.wait_tone(440, 15)
        time.sleep(1)
        full = rec.level(0.5)

        p.send("volume 30")
        time.sleep(0.5)
        p.play(shout.url("/next"))
        begin = rec.wait_tone(880, 10)
        time.sleep(1.5)
        first = rec.window(begin - 0.2, begin + 1.0)
        loudest = peak_level(first, rec.rate)
        print("volume 30 is %.1f dB below 100; the loudest 50 ms of the next station's first second "
              "%.1f dB below" % (full - rec.level(0.5), full - loudest))
        self.assertGreater(full - loudest, 20)

    def test_mms_over_http_from_vlc(self):
        mms = self.peer(MmshServer(520, title="Radio Don Bosco"))
        p, rec = self.listen()
        m = p.play(mms.url())
        start = time.monotonic()
        rec.wait_tone(520, 20)
        _, status = p.wait_playing(5, m)
        print("mms:// heard after %.2f s, status %r" % (time.monotonic() - start, status))
        self.assertIn("WMA", status)
        p.wait_title(lambda t: t == "Radio Don Bosco", 5, m)

    def test_stop_then_same_address_again(self):
        shout = self.peer(StreamServer({"/a": Route.icy(440)}))
        p, rec = self.listen()
        self.heard(p, rec, shout.url("/a"), 440)
        m = p.mark()
        p.send("stop")
        p.wait_state(1, 5, m, r"^Arrêté$")
        rec.wait_silence(3)
        time.sleep(1)
        self.assertLess(rec.level(0.8), -60)
        m = p.play(shout.url("/a"))
        p.wait_playing(15, m)
        rec.wait_tone(440, 10, since=time.monotonic())

    def test_destruction_is_silent_at_once(self):
        shout = self.peer(StreamServer({"/a": Route.icy(440)}))
        p, rec = self.listen()
        p.send("volume 100")
        p.play(shout.url("/a"))
        rec.wait_tone(440, 15)
        took = p.quit()
        gone = time.monotonic()
        silent = rec.wait_silence(3, seconds=0.3)
        print("destroyed in %.3f s, silent %.2f s later" % (took, silent - gone))
        self.assertLess(took, 0.5)


class TestTitles(LiveCase):
    """The title and the status texts the window shows."""

    def test_shoutcast_titles(self):
        shout = self.peer(StreamServer({"/t": Route.icy(440, title=b"Start", name="Radio Zot")}))
        p, rec = self.listen()
        m = p.play(shout.url("/t"))
        _, status = p.wait_playing(15, m)
        self.assertEqual(status, "Lecture: Radio Zot (MP3, 128 kbit/s)")
        p.wait_title(lambda t: t == "Start", 10, m)

        cases = [
            ("utf8", lambda t: t == FRENCH),
            ("cp1252", lambda t: t == FRENCH),
            ("markup", lambda t: t == NASTY_TITLES["markup"].decode()),
            ("control", lambda t: t == "Ligneun[31mdeux fin tab"),
            # The engine's ICY reader ends the title at the first "';".
            ("quote", lambda t: t == "L'artiste"),
            ("long", lambda t: len(t) > 3000 and t.startswith("Très long titre Très")),
        ]
        steady = p.mark()
        for name, expected in cases:
            with self.subTest(title=name):
                m = p.mark()
                shout.set_title("/t", NASTY_TITLES[name])
                _, title = p.wait_title(lambda t: t != "" and t != "Start", 10, m)
                self.assertTrue(expected(title), "%s gave %r" % (name, title))
                m = p.mark()
                shout.set_title("/t", b"Start")
                p.wait_title(lambda t: t == "Start", 10, m)
        # Titles came and went while the stream played on: the status stood still.
        self.assertEqual(p.states(steady), [])

    def test_mixer_names_the_station(self):
        """The sound server's name for the stream: the name given, exactly as it
        stands (never a pattern of the engine's), else the station's announced
        name; never the address or the song."""
        shout = self.peer(StreamServer({"/t": Route.icy(440, title=b"Chanson", name="Radio Zot")}))
        ps, rec = self.pulse()
        p = self.probe(ps)
        for given, shown in (("Radio ${media-title} $x ${?path:p} $$ $>", None),
                             ("", "Radio Zot")):
            with self.subTest(name=given):
                p.send("name " + given)
                m = p.play(shout.url("/t"))
                p.wait_playing(15, m)
                want = shown or given
                names = []
                end = time.monotonic() + 5
                while time.monotonic() < end:
                    out = ps.pactl("-f", "json", "list", "sink-inputs").stdout
                    names = [si["properties"].get("media.name") for si in json.loads(out)]
                    if names == [want]:
                        break
                    time.sleep(0.1)
                self.assertEqual(names, [want])

    def test_icecast_titles(self):
        ice = self.peer(Icecast([Mount("/mp3", 660, title="Au départ", name="Radio Glace"),
                                 Mount("/ogg", 770, title="Vorbis titre", codec="vorbis")]))
        p, rec = self.listen()
        m = p.play(ice.url("/mp3"))
        _, status = p.wait_playing(15, m)
        self.assertTrue(status.startswith("Lecture: Radio Glace (MP3"), status)
        p.wait_title(lambda t: t == "Au départ", 10, m)
        for encoding in ("utf-8", "cp1252"):
            with self.subTest(encoding=encoding):
                m = p.mark()
                ice.set_title("/mp3", FRENCH.encode(encoding) + encoding.encode())
                p.wait_title(lambda t: t == FRENCH + encoding, 10, m)

        m = p.play(ice.url("/ogg"))
        _, status = p.wait_playing(15, m)
        self.assertIn("Vorbis", status)
        p.wait_title(lambda t: "Vorbis titre" in t, 10, m)

    def test_chained_ogg_track_titles_replace_the_last(self):
        body = (tones.ogg_opus(440, 3, "Artiste Un", "Premier")
                + tones.ogg_opus(880, 3, "Artiste Deux", "Second"))
        shout = self.peer(StreamServer({"/chain.opus": Route.document(body, "audio/ogg")}))
        p, rec = self.listen()
        m = p.play(shout.url("/chain.opus"))
        p.wait_title(lambda t: t == "Artiste Un - Premier", 10, m)
        # The next title is the second track's own, alone: not joined to the
        # first one's.
        _, title = p.wait_title(lambda t: t not in ("", "Artiste Un - Premier"), 10, m)
        self.assertEqual(title, "Artiste Deux - Second")

    def test_status_steps_and_events_when_nested(self):
        # As in the window, the event handler runs the event loop inside
        # itself, slowly enough for the next events to arrive meanwhile;
        # stations are switched faster than they open.
        shout = self.peer(StreamServer({"/a": Route.icy(440), "/b": Route.icy(880)}))
        ice = self.peer(Icecast([Mount("/c", 660)]))
        p, rec = self.listen(nested=True)
        m = p.play(shout.url("/a"))
        p.wait_playing(15, m)
        # Connecting comes too, printed after the events its handler let run.
        p.wait_state(2, 5, m)
        for _ in range(5):
            p.send("url " + ice.url("/c"))
            p.send("url " + shout.url("/a"))
            time.sleep(0.05)
        p.play(shout.url("/b"))
        rec.wait_tone(880, 15)
        time.sleep(1.5)
        m = p.mark()
        p.send("status")
        _, text = p.wait(lambda x: x.startswith("status "), 5, m)
        self.assertTrue(text.startswith("status 4\tLecture: Tone 880 Hz"), text)
        self.assertAlmostEqual(rec.frequency(0.5), 880, delta=12)
        nested = sum(1 for _, x in p.lines if x.startswith("nested"))
        print("%d events handled nested in another" % nested)
        self.assertGreater(nested, 0)


class TestBadPeers(LiveCase):
    """Every failure comes to a clear status in bounded time: final when the station
    itself is at fault, else waiting to try again; the next station then plays."""

    def test_failures(self):
        dead = proc.free_port()
        shout = self.peer(StreamServer({
            "/good": Route.icy(440),
            "/500": Route.error(500),
            "/html": Route.html(),
            "/garbage": Route.garbage(),
            "/trickle": Route.trickle(),
            "/loop": Route.redirect("/loop"),
            "/local.pls": Route.pls(["file:///etc/passwd"]),
            "/local.m3u": Route.m3u(["file:///etc/passwd"]),
            "/local.asx": Route.asx(["file:///etc/passwd"]),
            "/empty.pls": Route.document(b"[playlist]\nNumberOfEntries=0\n", "audio/x-scpls"),
        }))
        again = " — nouvel essai dans 1 s$"
        cases = [
            ("refused", "http://127.0.0.1:%d/" % dead,
             r"^Station injoignable : connexion refusée" + again),
            ("unknown host", "http://radio.invalid/", r"^Nom d'hôte inconnu : radio\.invalid" + again),
            ("404", shout.url("/missing"), r"^Station introuvable \(erreur HTTP 404\)$"),
            ("500", shout.url("/500"), r"^Erreur du serveur \(HTTP 500\)" + again),
            ("html", shout.url("/html"), r"^Format non reconnu"),
            ("garbage", shout.url("/garbage"), r"^(Format non reconnu : la station n'envoie pas de son"
                                               r"|Délai dépassé : aucun son reçu de la station"
                                               + again + ")$"),
            ("trickle", shout.url("/trickle"), r"^Délai dépassé : aucun son reçu de la station" + again),
            ("redirect loop", shout.url("/loop"), r"^Station injoignable"),
            ("local pls", shout.url("/local.pls"), r"^Liste de lecture refusée"),
            ("local m3u", shout.url("/local.m3u"), r"^Liste de lecture refusée"),
            ("local asx", shout.url("/local.asx"), r"^Liste de lecture refusée"),
            ("empty pls", shout.url("/empty.pls"), r"^(Liste de lecture vide|Format non reconnu)"),
        ]
        # A sound file on this machine that a redirect points to: never played.
        local = tempfile.NamedTemporaryFile(suffix=".mp3")
        self.addCleanup(local.close)
        local.write(tones.mp3_loop(1000))
        local.flush()
        shout.add("/tofile", Route.redirect("file://" + local.name))
        cases.append(("redirect to a file", shout.url("/tofile"), r"^Station injoignable"))
        p, rec = self.listen()
        for name, url, status in cases:
            with self.subTest(peer=name):
                m = p.play(url)
                start = time.monotonic()
                t, state, text = p.wait_settled(12, m)
                print("%-18s %.1f s  %d %s" % (name, t - start, state, text))
                self.assertRegex(text, status)
                # Waiting to try again exactly when the status says so.
                self.assertEqual(state == RECONNECTING, "nouvel essai" in text, text)
                self.assertIsNone(rec.first_tone(1000, start))
                # The next station plays.
                self.heard(p, rec, shout.url("/good"), 440)

    def test_playlists_play_what_they_list(self):
        shout = self.peer(StreamServer({"/s": Route.icy(440), "/t": Route.icy(880)}))
        mms = self.peer(MmshServer(520))
        shout.add("/list.pls", Route.pls([shout.url("/s")]))
        shout.add("/list.m3u", Route.m3u([shout.url("/missing"), shout.url("/t")]))
        shout.add("/list.asx", Route.asx([shout.url("/s")]))
        shout.add("/mms.asx", Route.asx([mms.url()]))
        p, rec = self.listen()
        for path, freq in (("/list.pls", 440), ("/list.m3u", 880), ("/list.asx", 440),
                           ("/mms.asx", 520)):
            with self.subTest(playlist=path):
                m = p.play(shout.url(path))
                p.wait_playing(20, m)
                rec.wait_tone(freq, 10)

    def test_mms_falls_back_to_tcp(self):
        # A server that accepts and drops MMS over HTTP; the player tries MMS
        # over TCP on the same port next.
        heard = []
        lst = socket.socket()
        lst.bind(("127.0.0.1", 0))
        lst.listen(8)
        lst.settimeout(0.2)
        self.addCleanup(lst.close)
        done = threading.Event()
        self.addCleanup(done.set)

        def serve():
            while not done.is_set():
                try:
                    c, _ = lst.accept()
                except OSError:
                    continue
                c.settimeout(2)
                try:
                    heard.append(c.recv(4096))
                except OSError:
                    heard.append(b"")
                c.close()
        threading.Thread(target=serve, daemon=True).start()
        p, rec = self.listen()
        m = p.play("mms://127.0.0.1:%d/radio" % lst.getsockname()[1])
        p.wait_settled(20, m)
        statuses = [s for _, s in p.states(m)]
        self.assertTrue(any("MMS sur TCP" in s for s in statuses), statuses)
        self.assertTrue(any(h.startswith(b"GET ") for h in heard), heard)
        # MMS over TCP opens with its command header (0xb00bface).
        self.assertTrue(any(b"\xce\xfa\x0b\xb0" in h for h in heard), heard)


class TestReconnect(LiveCase):
    """A stream that drops or stalls comes back by itself, however long it is gone."""

    def test_drops_and_stalls_reconnect(self):
        shout = self.peer(StreamServer({"/close": Route.icy(440, close_after=3),
                                        "/stall": Route.icy(880, stall_after=3)}))
        p, rec = self.listen()
        for path, freq, cause in (("/close", 440, "closed"), ("/stall", 880, "stalled")):
            with self.subTest(stream=cause):
                route = shout.route(path)
                m = self.heard(p, rec, shout.url(path), freq)
                played = p.wait_playing(15, m)
                lost, _ = p.wait_state(5, 15, m, r"^Flux interrompu — .+ — reconnexion \(essai 1\) dans 1 s$")
                # Between the sound going and the reconnect, nothing claims to play.
                between = [x for t, x in p.lines[m:] if played[0] < t < lost and x.startswith("state")]
                self.assertFalse([x for x in between if x.startswith("state 4")], between)
                back, _ = p.wait_playing(15, p.mark() - 1)
                rec.wait_tone(freq, 10, since=back)
                print("%s: playing again %.1f s after the drop was noticed" % (cause, back - lost))
                self.assertGreaterEqual(route.connections, 2)

    def test_a_long_connection_the_server_ends_is_joined_again_unheard(self):
        # Past ten seconds of sound, the next connection follows at once while
        # what was kept plays on: neither a gap nor a reconnection shown.
        shout = self.peer(StreamServer({"/a": Route.icy(440, close_after=12)}))
        p, rec = self.listen()
        self.heard(p, rec, shout.url("/a"), 440)
        m = p.mark()
        route = shout.route("/a")
        proc.wait_until(lambda: route.connections == 2, 20, what="the second connection")
        # The tone's loop starts on some 25 ms of its encoder's silence, and
        # a new connection on the loop's start: a longer gap is the join's.
        joined = route.first_sent
        time.sleep(max(0.0, joined + 3.0 - time.monotonic()))
        gaps = silent_stretches(rec.window(joined - 2.0, joined + 3.0), rec.rate, joined - 2.0,
                                0.05)
        self.assertEqual(gaps, [])
        self.assertEqual(route.connections, 2)
        states = [x for _, x in p.lines[m:] if x.startswith("state ")]
        self.assertFalse([x for x in states if not x.startswith("state %d\t" % PLAYING)], states)

    def test_icecast_source_goes_and_comes_back(self):
        ice = self.peer(Icecast([Mount("/live", 660, title="En direct")]))
        p, rec = self.listen()
        self.heard(p, rec, ice.url("/live"), 660)
        m = p.mark()
        ice.stop_source("/live")
        p.wait_state(5, 15, m, r"essai 1\)")
        ice.start_source("/live")
        t, _ = p.wait_playing(20, m)
        rec.wait_tone(660, 10, since=t)
        p.wait_title(lambda x: x == "En direct", 10, m)

    def test_server_gone_then_back_and_never_given_up(self):
        shout = self.peer(StreamServer({"/a": Route.icy(440)}))
        p, rec = self.listen()
        m = self.heard(p, rec, shout.url("/a"), 440)

        # Down for a few seconds: the attempts are shown and the stream resumes.
        shout.pause()
        p.wait_state(5, 10, m, r"essai 1\)")
        p.wait_state(5, 10, m, r"essai 3\)")
        shout.resume()
        m2 = p.mark()
        p.wait_playing(10, m2)
        rec.wait_tone(440, 10, since=time.monotonic() - 5)

        # Down for far longer than the schedule: never a final failure, growing
        # delays up to the last one, each wait naming its cause; back by itself.
        m = p.mark()
        shout.pause()
        p.wait_state(5, 30, m, r"essai 7\)")
        waits = [(t, x) for t, x in p.lines[m:] if x.startswith("state 5\t") and " dans " in x]
        gaps = [b[0] - a[0] for a, b in zip(waits, waits[1:])]
        print("waits: %d, gaps %s" % (len(waits), ", ".join("%.1f" % g for g in gaps)))
        self.assertNotIn(FAILED, [s for s, _ in p.states(m)])
        self.assertEqual(waits[-1][1].split("\t", 1)[1],
                         "Flux interrompu — station injoignable : connexion refusée — "
                         "reconnexion (essai 7) dans 2 s")
        self.assertGreater(gaps[-1], gaps[0] + 0.5)
        shout.resume()
        back = time.monotonic()
        t, _ = p.wait_playing(10, p.mark())
        rec.wait_tone(440, 10, since=back)
        print("playing again %.1f s after the server came back" % (t - back))


class RestartingPulse(PulseServer):
    """A PulseAudio that can crash and come back on the same socket, as after an
    update or a crash of the user's sound server."""

    def crash(self):
        os.killpg(os.getpgid(self.proc.pid), signal.SIGKILL)
        self.proc.wait(5)
        proc.stop(self.keepalive)

    def revive(self):
        """Starts the server again; returns when its socket appeared."""
        args = self.proc.args
        env = dict(os.environ, XDG_RUNTIME_DIR=self.dir, HOME=self.dir,
                   PULSE_RUNTIME_PATH=os.path.join(self.dir, "runtime"),
                   PULSE_STATE_PATH=os.path.join(self.dir, "state"))
        env.pop("PULSE_SERVER", None)
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        self.proc = proc.spawn(args, env=env, stderr=self.log)
        proc.wait_until(lambda: os.path.exists(self.socket), 10, interval=0.01,
                        what="the PulseAudio socket")
        appeared = time.monotonic()
        proc.wait_until(self._ready, 10, interval=0.05, what="PulseAudio's sink")
        self.keepalive = proc.spawn(
            ["parec", "-d", self.monitor, "--raw", "--rate=8000", "--channels=1",
             "--latency-msec=20"], env=self.env())
        return appeared


class TestSoundServer(LiveCase):
    """The sound server goes away while a station plays and comes back."""

    def test_plays_again_once_the_server_is_back(self):
        ps = RestartingPulse()
        ps.start()
        self.addCleanup(ps.stop)
        shout = self.peer(StreamServer({"/a": Route.icy(440)}))
        p = self.probe(ps)
        rec = ps.recorder().start()
        self.heard(p, rec, shout.url("/a"), 440)
        rec.stop()

        m = p.mark()
        ps.crash()
        t, text = p.wait_state(RECONNECTING, 10, m, r"^Sortie audio indisponible — nouvel essai dans")
        # Gone for a while: waited for, never given up.
        time.sleep(4)
        self.assertNotIn(FAILED, [s for s, _ in p.states(m)])
        appeared = ps.revive()
        # A fresh null sink hands its monitor the first block after about 2 s,
        # so the tone cannot be heard sooner than that; the status tells when
        # the player itself was back.
        rec = ps.recorder().start()
        self.addCleanup(rec.stop)
        heard = rec.wait_tone(440, 10, since=appeared)
        playing, _ = p.wait_playing(5, m)
        print("playing again %.2f s after the server's socket reappeared, heard at %.2f s "
              "(recording from %.2f s)" % (playing - appeared, heard - appeared, rec.t0 - appeared))
        self.assertLess(heard - appeared, 3.0)

    def test_stopped_server_is_a_lost_output(self):
        # A server stopped dead (SIGSTOP) under a playing stream keeps its
        # socket and takes nothing: the engine gives the stream up by a
        # deadline of its own, the player says the output is missing and
        # tries again, and the sound is back soon after the server goes on.
        ps, rec = self.pulse()
        # Before the server's own cleanup: a stopped server never ends.
        self.addCleanup(lambda: ps.proc.poll() is None and ps.thaw())
        shout = self.peer(StreamServer({"/a": Route.icy(440)}))
        p = self.probe(ps)
        self.heard(p, rec, shout.url("/a"), 440)
        rec.stop()

        m = p.mark()
        ps.freeze()
        frozen = time.monotonic()
        lost, _ = p.wait_state(RECONNECTING, 15, m, r"^Sortie audio indisponible — nouvel essai dans")
        # The next tries meet the stopped server too, and wait for it.
        time.sleep(2)
        self.assertNotIn(FAILED, [s for s, _ in p.states(m)])
        went_on = ps.thaw()
        rec = ps.recorder().start(timeout=10)
        self.addCleanup(rec.stop)
        heard = rec.wait_tone(440, 10, since=went_on)
        print("lost output %.2f s into the stop; heard %.2f s after the server went on"
              % (lost - frozen, heard - went_on))
        self.assertLess(lost - frozen, 8.0)
        self.assertLess(heard - went_on, 3.0)


class TestSafety(LiveCase):
    """The engine runs nothing but itself and never blocks the program."""

    def test_runs_no_external_program(self):
        ps, rec = self.pulse()
        shout = self.peer(StreamServer({"/good": Route.icy(440), "/html": Route.html()}))
        tmp = tempfile.mkdtemp(prefix="tavilor-path-")
        self.addCleanup(shutil.rmtree, tmp, True)
        marker = os.path.join(tmp, "ran")
        for name in ("yt-dlp", "youtube-dl", "python3", "ffmpeg", "sh", "curl"):
            path = os.path.join(tmp, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"$0 $*\" >> %s\n" % marker)
            os.chmod(path, stat.S_IRWXU)
        # An empty home: the player writes nothing there.
        home = os.path.join(tmp, "home")
        os.makedirs(home)
        env = ps.env(dict(os.environ))
        env["PATH"] = tmp + ":" + env["PATH"]
        env["HOME"] = home
        env.pop("XDG_CONFIG_HOME", None)
        p = Probe(env)
        self.addCleanup(p.close)
        for url in (shout.url("/html"), "http://127.0.0.1:%d/watch?v=x" % proc.free_port(),
                    shout.url("/missing.html")):
            m = p.play(url)
            p.wait_settled(12, m)
        m = p.play(shout.url("/good"))
        p.wait_playing(15, m)
        children = [d for d in os.listdir("/proc") if d.isdigit() and _parent(d) == p.proc.pid]
        self.assertEqual(children, [])
        self.assertFalse(os.path.exists(marker), open(marker).read() if os.path.exists(marker) else "")
        written = [os.path.join(d, f) for d, _, fs in os.walk(home) for f in fs]
        self.assertEqual(written, [])

    def test_no_sound_system(self):
        # Nothing to play to: a clear status, never "Lecture", tried again and
        # again (the sound server may be on its way).
        shout = self.peer(StreamServer({"/a": Route.icy(440)}))
        empty = tempfile.mkdtemp(prefix="tavilor-nosound-")
        self.addCleanup(shutil.rmtree, empty, True)
        env = dict(os.environ, PULSE_SERVER="unix:" + os.path.join(empty, "none"),
                   XDG_RUNTIME_DIR=empty, PIPEWIRE_RUNTIME_DIR=empty,
                   ALSA_CONFIG_PATH=os.path.join(empty, "none.conf"))
        open(env["ALSA_CONFIG_PATH"], "w").close()
        p = Probe(env)
        self.addCleanup(p.close)
        m = p.play(shout.url("/a"))
        p.wait_state(RECONNECTING, 10, m, r"^Sortie audio indisponible — nouvel essai dans 1 s$")
        p.wait_state(RECONNECTING, 10, m, r"^Sortie audio indisponible — nouvel essai dans 2 s$")
        states = [s for s, _ in p.states(m)]
        self.assertNotIn(PLAYING, states)
        self.assertNotIn(FAILED, states)
        self.assertGreaterEqual(shout.route("/a").connections, 3)

    def test_sound_server_that_never_answers(self):
        # A socket that takes the connection and says nothing: the engine
        # gives up on it by a deadline of its own and says the output is
        # missing (or, stuck on it all the same, the player replaces it). The
        # player answers all along, says why it waits, and the process still
        # ends at once.
        shout = self.peer(StreamServer({"/a": Route.icy(440)}))
        tmp = tempfile.mkdtemp(prefix="tavilor-mute-")
        self.addCleanup(shutil.rmtree, tmp, True)
        path = os.path.join(tmp, "native")
        lst = socket.socket(socket.AF_UNIX)
        lst.bind(path)
        lst.listen(16)
        self.addCleanup(lst.close)
        held = []
        done = threading.Event()
        self.addCleanup(done.set)
        lst.settimeout(0.2)

        def hold():
            while not done.is_set():
                try:
                    held.append(lst.accept()[0])
                except OSError:
                    continue
            for c in held:
                c.close()
        threading.Thread(target=hold, daemon=True).start()
        env = dict(os.environ, PULSE_SERVER="unix:" + path, XDG_RUNTIME_DIR=tmp,
                   PIPEWIRE_RUNTIME_DIR=tmp, ALSA_CONFIG_PATH=os.path.join(tmp, "none.conf"))
        open(env["ALSA_CONFIG_PATH"], "w").close()
        proc.leave_stuck_engines_to_lsan(env, tmp)
        p = Probe(env)
        self.addCleanup(p.close)
        m = p.play(shout.url("/a"))
        waiting = r"^(Lecteur audio bloqué|Sortie audio indisponible) — "
        p.wait_state(RECONNECTING, 15, m, waiting + r"(redémarrage…|nouvel essai)")
        # Every command is answered at once meanwhile.
        slowest = 0.0
        for command in ("volume 30", "url " + shout.url("/a"), "volume 80", "stop"):
            n = p.mark()
            asked = time.monotonic()
            p.send(command)
            p.send("status")
            t, _ = p.wait(lambda x: x.startswith("status "), 5, n)
            slowest = max(slowest, t - asked)
            time.sleep(0.5)
        m = p.mark()
        p.send("url " + shout.url("/a"))
        p.wait_state(RECONNECTING, 15, m, waiting)
        states = [s for s, _ in p.states()]
        self.assertNotIn(PLAYING, states)
        self.assertNotIn(FAILED, states)
        asked = time.monotonic()
        p.send("quit")
        p.proc.stdin.close()
        p.proc.wait(10)
        took = time.monotonic() - asked
        print("answered within %.3f s; %d connections held; ended %.2f s after quit"
              % (slowest, len(held), took))
        self.assertLess(slowest, 0.25)
        self.assertLess(took, 2.0)

    def test_destruction_never_waits_on_a_dead_server(self):
        ps, rec = self.pulse()
        shout = self.peer(StreamServer({"/trickle": Route.trickle(), "/stall": Route.icy(440, stall_after=1)}))
        for path in ("/trickle", "/stall"):
            with self.subTest(server=path):
                p = Probe(ps.env(dict(os.environ)))
                m = p.play(shout.url(path))
                p.wait(lambda x: x.startswith("state"), 5, m)
                time.sleep(2)
                # Stopping answers at once too, as the window does on closing.
                m = p.mark()
                asked = time.monotonic()
                p.send("stop")
                p.send("status")
                t, _ = p.wait(lambda x: x.startswith("status 1\tArrêté"), 5, m)
                took = p.quit(timeout=5)
                print("%s: stopped in %.3f s, destroyed in %.3f s" % (path, t - asked, took))
                self.assertLess(t - asked, 0.5)
                self.assertLess(took, 0.5)


# The probe's usual timings, and what it keeps of a pause.
def pause_timing(kept_ms):
    return (4000, 4000, "500,1000,2000", "500,1000,1500", kept_ms)


class PauseCase(LiveCase):
    def pause(self, p):
        """Pauses; returns when the probe said so and the sound stopped."""
        m = p.mark()
        p.send("pause")
        t, status = p.wait_state(PAUSED, 5, m)
        self.assertEqual(status, "En pause — Play pour reprendre")
        return t

    def dropped_while_paused(self, seconds):
        """Icecast drops the listener 8 s into a pause of `seconds`: Play plays those 8 s
        that were kept, then the station again, at live."""
        ice = self.peer(Icecast([Mount("/live", 660, title="En direct")]))
        p, rec = self.listen(timing=pause_timing(600000))
        self.heard(p, rec, ice.url("/live"), 660)
        paused = self.pause(p)
        before = proc.rss_kib(p.proc.pid)
        time.sleep(8)
        ice.stop_source("/live")
        ice.start_source("/live")
        time.sleep(max(0.0, paused + seconds - time.monotonic()))
        rec.wait_silence(1)
        grown = proc.rss_kib(p.proc.pid) - before
        print("paused %.0f s: %d KiB more held, %.0f KiB a minute"
              % (time.monotonic() - paused, grown, grown * 60.0 / (time.monotonic() - paused)))
        m = p.mark()
        resumed = time.monotonic()
        p.send("resume")
        heard = rec.wait_tone(660, 5, since=resumed)
        p.wait_playing(5, m)
        print("sound %.3f s after resume" % (heard - resumed))
        # What was kept plays to its end before the station is opened again.
        lost, _ = p.wait_state(RECONNECTING, 20, m)
        print("the kept sound played for %.1f s" % (lost - resumed))
        self.assertGreater(lost - resumed, 6.0)
        back, _ = p.wait_playing(15, p.mark() - 1)
        rec.wait_tone(660, 10, since=back)
        self.assertNotIn("live", [x for _, x in p.lines[m:]])


class TestPause(PauseCase):
    """A pause keeps the station: it plays on from where it paused."""

    def test_a_pause_longer_than_kept_resumes_at_live(self):
        shout = self.peer(StreamServer({"/a": Route.icy(440, title="Avant")}))
        p, rec = self.listen(timing=pause_timing(3000))
        m = self.heard(p, rec, shout.url("/a"), 440)
        p.wait_title(lambda x: x == "Avant", 10, m)
        paused = self.pause(p)
        shout.set_title("/a", b"Maintenant")
        time.sleep(max(0.0, paused + 4.5 - time.monotonic()))
        m = p.mark()
        resumed = time.monotonic()
        p.send("resume")
        p.wait(lambda x: x == "live", 5, m)
        p.wait_playing(15, m)
        heard = rec.wait_tone(440, 10, since=resumed)
        # Live: the title the station sends now comes with the stream's first metadata.
        t, _ = p.wait_title(lambda x: x == "Maintenant", 5, m)
        print("at live: sound %.2f s and the new title %.2f s after resume"
              % (heard - resumed, t - resumed))
        self.assertEqual(shout.route("/a").connections, 2)

    def test_a_hundred_pauses_and_resumes(self):
        ice = self.peer(Icecast([Mount("/live", 660)]))
        p, rec = self.listen(timing=(4000, 2000, "500,1000,2000", "500,1000,1500", 600000))
        self.heard(p, rec, ice.url("/live"), 660)
        for cycle in range(100):
            self.pause(p)
            m = p.mark()
            p.send("resume")
            if cycle % 10 == 9:
                p.wait_playing(10, m)
        p.wait_playing(10, m)
        rec.wait_tone(660, 10, since=time.monotonic())
        self.assertNotIn(FAILED, [s for s, _ in p.states()])
        self.assertNotIn("live", [x for _, x in p.lines])

    def test_dropped_while_paused(self):
        self.dropped_while_paused(20)

    def test_a_pause_past_the_stall_limit_plays_on(self):
        # An output that takes no sound for 3 s has stalled, unless it was
        # paused: on libpulse and on PipeWire's own protocol alike, the wait
        # counts anew once the pause ends.
        for name, make in (("PulseAudio", PulseServer),
                           ("PipeWire", lambda: PipeWireServer(pulse=False))):
            with self.subTest(server=name):
                server, rec = self.sound_server(make())
                shout = self.peer(StreamServer({"/a": Route.icy(440)}))
                p = self.probe(server, timing=pause_timing(600000))
                self.heard(p, rec, shout.url("/a"), 440)
                self.pause(p)
                time.sleep(5)
                m = p.mark()
                resumed = time.monotonic()
                p.send("resume")
                p.wait_playing(5, m)
                heard = rec.wait_tone(440, 5, since=resumed)
                self.assertLess(heard - resumed, 1.0)
                self.assertNotIn(RECONNECTING, [s for s, _ in p.states(m)], p.lines[m:])
                self.assertEqual(shout.route("/a").connections, 1)


class TestPauseLong(PauseCase):
    """Minutes of waiting in real time."""

    def test_three_minutes_paused_and_dropped(self):
        self.dropped_while_paused(180)


class TestCushion(LiveCase):
    """The engine holds the sound back until the cushion it was given is kept, and
    says so meanwhile; a server's burst fills it at once."""

    @staticmethod
    def reports(p, since=0):
        """The engine's cushion reports: (time, kept, arrival, rate, held)."""
        out = []
        for t, x in p.lines[since:]:
            if x.startswith("cushion "):
                kept, arrival, rate, held = x.split()[1:]
                out.append((t, float(kept), float(arrival), float(rate), held == "1"))
        return out

    def first_sound(self, cushion, burst, freq):
        """A fresh server bursting `burst` seconds and a probe with `cushion` ms: when
        the server's first audio went out and when the tone was first heard."""
        shout = self.peer(StreamServer({"/a": Route.icy(freq, burst=burst)}))
        p, rec = self.listen()
        p.send("cushion %d" % cushion)
        m = p.play(shout.url("/a"))
        p.wait_playing(15, m)
        sent = shout.route("/a").first_sent
        return p, m, sent, rec.wait_tone(freq, 10, since=sent)

    def test_no_burst_starts_once_a_second_is_kept(self):
        rows = {}
        for cushion, freq in ((0, 440), (1000, 660)):
            with self.subTest(cushion=cushion):
                p, m, sent, heard = self.first_sound(cushion, 0.0, freq)
                rows[cushion] = heard - sent
                held = [r for r in self.reports(p, m) if r[4]]
                if cushion:
                    self.assertTrue(held, p.lines[m:])
                    # Kept grows toward the cushion; the rate is the stream's 128 kbit/s.
                    self.assertLess(held[0][1], 1.0)
                    self.assertEqual(held[-1][3], 16000)
                    self.assertTrue(any(r[2] > 8000 for r in held), held)
                    # The wait ends with a report of its own.
                    self.assertFalse(self.reports(p, m)[-1][4])
                else:
                    self.assertFalse(self.reports(p, m))
        print("no burst, first sound after the first audio sent: %s"
              % ", ".join("cushion %d ms %.2f s" % kv for kv in sorted(rows.items())))
        # The server sends up to a chunk (0.13 s) ahead of its pace, and the
        # recorder's clock is good to some tens of ms.
        self.assertGreater(rows[1000], 0.75)

    def test_a_burst_starts_as_early_as_with_no_cushion(self):
        rows = {}
        for cushion, freq in ((0, 440), (1000, 660), (0, 440), (1000, 660)):
            _, _, sent, heard = self.first_sound(cushion, 5.0, freq)
            rows.setdefault(cushion, []).append(heard - sent)
        print("5 s burst, first sound: %s"
              % ", ".join("cushion %d ms %s s" % (k, "/".join("%.2f" % x for x in v))
                          for k, v in sorted(rows.items())))
        self.assertLess(min(rows[1000]), min(rows[0]) + 0.25)

    def test_a_short_burst_plays_on_without_a_gap(self):
        # Half a second at once, then the stream as it plays: the sound server
        # holds no more than that from the start, and must be fed before it
        # runs dry even though it asks for nothing.
        for cushion, freq in ((0, 440), (1500, 660)):
            with self.subTest(cushion=cushion):
                shout = self.peer(StreamServer({"/a": Route.icy(freq, burst=0.5)}))
                p, rec = self.listen()
                p.send("cushion %d" % cushion)
                self.heard(p, rec, shout.url("/a"), freq)
                start = time.monotonic()
                gaps = silent_stretches(rec.record(5.0), rec.rate, start, 0.02)
                self.assertEqual(gaps, [], "cushion %d ms" % cushion)

    def test_a_stall_waits_for_the_cushion_again(self):
        shout = self.peer(StreamServer({"/a": Route.icy(440, burst=0.0, gap=(6.0, 3.0))}))
        # A stall deadline longer than the gap: the stream is not given up.
        p, rec = self.listen(timing=(4000, 8000, "500,1000,2000", "500,1000,1500"))
        p.send("cushion 1000")
        m = self.heard(p, rec, shout.url("/a"), 440)
        route = shout.route("/a")
        p.wait_state(BUFFERING, 10, m, r"^Mise en mémoire tampon")
        dry = p.mark()
        p.wait_playing(15, dry)
        self.assertIsNotNone(route.gap_ended)
        back = rec.wait_tone(440, 10, since=route.gap_ended)
        held = [r for r in self.reports(p, dry) if r[4]]
        print("gap over: sound again %.2f s later, %d reports while held"
              % (back - route.gap_ended, len(held)))
        self.assertTrue(held, p.lines[dry:])
        self.assertGreater(back - route.gap_ended, 0.7)
        self.assertLess(back - route.gap_ended, 2.5)
        self.assertEqual(route.connections, 1)


def _parent(pid):
    try:
        with open("/proc/%s/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


if __name__ == "__main__":
    unittest.main()

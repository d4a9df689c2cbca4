# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs the player probe and collects what it prints, time-stamped."""

import os
import re
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PLAYING = 4
RECONNECTING = 5
FAILED = 6
PAUSED = 7


class ProbeError(AssertionError):
    pass


class Probe:
    """One player in its own process, with its sound sent to `env`'s PulseAudio."""

    def __init__(self, env, timing=(4000, 4000, "500,1000,2000", "500,1000,1500"), nested=False):
        exe = os.environ.get("TAVILOR_PROBE")
        if not exe:
            raise ProbeError("TAVILOR_PROBE names no probe program")
        # A machine whose name server is out of reach answers "unknown host"
        # within a second or two, not after the resolver's default 10 s.
        env = dict(env, RES_OPTIONS="timeout:1 attempts:1")
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        self.lines = []  # (monotonic time, text)
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.wait(lambda t: t == "ready", 10)
        if timing:
            self.send("timing " + " ".join(str(v) for v in timing))
        if nested:
            self.send("nested on")

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append((time.monotonic(), raw.decode("utf-8").rstrip("\n")))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def send(self, command):
        self.proc.stdin.write(command.encode("utf-8") + b"\n")
        self.proc.stdin.flush()

    def mark(self):
        with self.cond:
            return len(self.lines)

    def wait(self, predicate, timeout, since=0):
        """The first line from index `since` on for which predicate(text) holds."""
        deadline = time.monotonic() + timeout
        with self.cond:
            i = since
            while True:
                while i < len(self.lines):
                    t, text = self.lines[i]
                    i += 1
                    if predicate(text):
                        return t, text
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and i >= len(self.lines):
                    raise ProbeError("not seen within %.1f s; probe said:\n  %s"
                                     % (timeout, "\n  ".join(x for _, x in self.lines[since:])))
                self.cond.wait(left)

    def play(self, url):
        m = self.mark()
        self.send("url " + url)
        return m

    def wait_state(self, state, timeout, since=0, status=None):
        """Waits for a PlayStateChange to `state` whose status matches the regex `status`."""
        def hit(text):
            s = parse_state(text)
            return s is not None and s[0] == state and (status is None or re.search(status, s[1]))
        t, text = self.wait(hit, timeout, since)
        return t, parse_state(text)[1]

    def wait_settled(self, timeout, since=0):
        """Waits for the first failure: final (FAILED) or waiting to try again
        (RECONNECTING, with "nouvel essai dans"); returns (time, state, status)."""
        def hit(text):
            s = parse_state(text)
            return s is not None and (s[0] == FAILED or s[0] == RECONNECTING
                                      and "nouvel essai dans" in s[1])
        t, text = self.wait(hit, timeout, since)
        state, status = parse_state(text)
        return t, state, status

    def wait_playing(self, timeout=15, since=0):
        return self.wait_state(PLAYING, timeout, since)

    def wait_title(self, predicate, timeout, since=0):
        t, text = self.wait(lambda x: x.startswith("title ") and predicate(x[6:]), timeout, since)
        return t, text[6:]

    def states(self, since=0):
        with self.cond:
            found = [parse_state(x) for _, x in self.lines[since:]]
        return [s for s in found if s is not None]

    def titles(self, since=0):
        with self.cond:
            return [x[6:] for _, x in self.lines[since:] if x.startswith("title ")]

    def quit(self, timeout=5):
        """Destroys the player; returns how long the destruction took, in seconds."""
        m = self.mark()
        start = time.monotonic()
        self.send("quit")
        t, _ = self.wait(lambda x: x == "destroyed", timeout, m)
        self.proc.wait(timeout)
        return t - start

    def close(self):
        if self.proc.poll() is None:
            try:
                self.quit()
            except (ProbeError, subprocess.TimeoutExpired, OSError):
                self.proc.kill()
                self.proc.wait(5)
        self.check_status_texts()

    def check_status_texts(self):
        """What the window relies on: "Lecture" in the status while, and only while, playing."""
        for state, status in self.states():
            if state == PLAYING:
                if not status.startswith("Lecture: ") or len(status) <= 9:
                    raise ProbeError("playing status %r" % status)
            elif "Lecture" in status:
                raise ProbeError("state %d with status %r" % (state, status))
            if not status:
                raise ProbeError("state %d with an empty status" % state)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def parse_state(text):
    m = re.match(r"state (\d+)\t(.*)$", text)
    return (int(m.group(1)), m.group(2)) if m else None

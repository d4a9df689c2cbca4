# SPDX-License-Identifier: GPL-3.0-or-later
"""Tone sources made with ffmpeg: endless live feeds and short looped MP3 files."""

import functools
import os
import subprocess
import tempfile

# Outside /tmp: the station world mounts a /tmp of its own, and should not
# have to encode every tone again in each run.
_CACHE = os.path.join("/var/tmp" if os.path.isdir("/var/tmp") else tempfile.gettempdir(),
                      "tav-tones")


def aevalsrc(freq, rate=44100, amplitude=0.98):
    """An ffmpeg lavfi source of an endless stereo sine of freq Hz, near full scale.

    (ffmpeg's own `sine` source is at 1/8 of full scale: too quiet to tell
    volume steps apart.)
    """
    expr = "%g*sin(2*PI*%g*t)" % (amplitude, freq)
    return "aevalsrc=%s|%s:s=%d:c=stereo" % (expr, expr, rate)


@functools.lru_cache(maxsize=None)
def mp3_loop(freq, seconds=10, bitrate=128):
    """Bytes of a constant-bitrate MP3 of freq Hz lasting `seconds`, with no tags.

    The frames can be sent in a loop as an endless stream; it is cached in /var/tmp,
    keyed by its parameters, since encoding takes a moment.
    """
    os.makedirs(_CACHE, exist_ok=True)
    path = os.path.join(_CACHE, "tone-%g-%ds-%dk.mp3" % (freq, seconds, bitrate))
    if not os.path.exists(path):
        # A unique name: in PID namespaces every world's process may be PID 1.
        fd, tmp = tempfile.mkstemp(dir=_CACHE, suffix=".mp3")
        os.close(fd)
        subprocess.run(
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
             "-f", "lavfi", "-i", aevalsrc(freq), "-t", str(seconds),
             "-c:a", "libmp3lame", "-b:a", "%dk" % bitrate, "-write_xing", "0",
             "-id3v2_version", "0", "-f", "mp3", tmp],
            check=True, timeout=60)
        os.replace(tmp, path)
    with open(path, "rb") as f:
        return f.read()


@functools.lru_cache(maxsize=None)
def ogg_opus(freq, seconds, artist, title):
    """Bytes of an Ogg Opus file of freq Hz with its own artist and title tags.

    Files put one after the other make a chained Ogg stream, each track with
    its own comment header, as a station that changes track does."""
    os.makedirs(_CACHE, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=_CACHE, suffix=".opus")
    os.close(fd)
    try:
        subprocess.run(
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
             "-f", "lavfi", "-i", aevalsrc(freq, rate=48000), "-t", str(seconds),
             "-c:a", "libopus", "-metadata", "artist=" + artist, "-metadata", "title=" + title,
             "-f", "ogg", tmp],
            check=True, timeout=60)
        with open(tmp, "rb") as f:
            return f.read()
    finally:
        os.unlink(tmp)

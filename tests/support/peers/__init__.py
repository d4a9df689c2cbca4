# SPDX-License-Identifier: GPL-3.0-or-later
"""Real servers for Tavilor's tests: PulseAudio, Xvfb, Icecast, a Shoutcast-style
server with good and bad behaviours, and an MMS-over-HTTP peer (VLC).

See tests/support/README.md for the API.
"""

from .proc import PeerError, free_port, wait_until, wait_port, Process

__all__ = ["PeerError", "free_port", "wait_until", "wait_port", "Process"]

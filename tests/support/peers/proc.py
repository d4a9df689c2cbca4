# SPDX-License-Identifier: GPL-3.0-or-later
"""Processes and ports for the test peers.

Every child runs in a process group of its own, so that stopping it also
stops whatever it started (a shell pipeline, a forked server). Every start
and stop is bounded in time: a peer that does not come up raises, a peer
that does not go is killed.
"""

import contextlib
import os
import signal
import socket
import subprocess
import time


class PeerError(RuntimeError):
    """A peer did not start, or did not answer in time."""


class Service:
    """A peer used as a context manager: started on entry, stopped on exit,
    and stopped as well when its start fails half-way, so that nothing it
    had started already is left running."""

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()
        return False


def free_port(host="127.0.0.1"):
    """A TCP port nobody listens on right now (the kernel's pick)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise PeerError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def port_open(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def wait_port(port, timeout=10.0, host="127.0.0.1", proc=None):
    """Waits until something accepts connections on host:port."""

    def ready():
        if proc is not None and proc.poll() is not None:
            raise PeerError("%s exited with %s before listening on %d"
                            % (proc.args if isinstance(proc.args, str) else proc.args[0],
                               proc.returncode, port))
        return port_open(port, host)

    wait_until(ready, timeout, what="port %d" % port)


def spawn(args, env=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
          stdin=subprocess.DEVNULL, **kwargs):
    """Starts args in a new session (its own process group)."""
    return subprocess.Popen(args, env=env, stdin=stdin, stdout=stdout, stderr=stderr,
                            start_new_session=True, **kwargs)


def stop(proc, timeout=3.0):
    """Stops proc and its process group: SIGTERM, then SIGKILL. Bounded."""
    if proc is None:
        return None
    try:
        pgid = os.getpgid(proc.pid)
    except ProcessLookupError:
        pgid = None
    for sig, wait in ((signal.SIGTERM, timeout), (signal.SIGKILL, 2.0)):
        if pgid is not None:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(pgid, sig)
        elif proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                proc.send_signal(sig)
        try:
            proc.wait(wait)
            break
        except subprocess.TimeoutExpired:
            continue
    # The leader may be gone while members of its group linger (a pipeline).
    if pgid is not None:
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(pgid, signal.SIGKILL)
    return proc.returncode


class Process:
    """A child process as a context manager: stopped (with its group) on exit."""

    def __init__(self, args, **kwargs):
        self.args = args
        self.kwargs = kwargs
        self.proc = None

    def start(self):
        self.proc = spawn(self.args, **self.kwargs)
        return self

    def stop(self, timeout=3.0):
        rc = stop(self.proc, timeout)
        return rc

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


def rss_kib(pid):
    """Resident memory of a process, in KiB (0 once it is gone)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """User plus system CPU time of a process and all its threads."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def leave_stuck_engines_to_lsan(env, tmp):
    """For a program that ends, as it is meant to, with its engines still waiting
    on a sound server that never answers: in the sanitized run, what they hold
    is the sound server's library's and never freed, so env's leak check leaves
    libpulse's blocks out (a suppressions file written into tmp). Every other suppression stays; env
    may hold only the variables it changes, when this process's own options
    are the ones to extend."""
    options = env.get("LSAN_OPTIONS", os.environ.get("LSAN_OPTIONS"))
    if not options:
        return
    parts = dict(p.split("=", 1) for p in options.split(":") if "=" in p)
    lines = []
    if parts.get("suppressions"):
        with open(parts["suppressions"]) as f:
            lines.append(f.read())
    lines.append("leak:libpulse.so\n")
    supp = os.path.join(tmp, "lsan.supp")
    with open(supp, "w") as f:
        f.write("\n".join(lines))
    parts["suppressions"] = supp
    env["LSAN_OPTIONS"] = ":".join("%s=%s" % kv for kv in parts.items())

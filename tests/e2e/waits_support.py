"""What the installed agent asks the system to wait for, as the end-to-end tests
bound it: the preloaded wait_record library (tests/testsupport/wait_record.c)
writes a line for each sleep, poll, receive on a socket, blocking connect or
lock of the agent. A bound on these waits holds however loaded the machine is,
where one on the wall clock does not."""

import collections
import datetime
import os
import pathlib
import subprocess

WAIT_RECORD = pathlib.Path(os.environ.get("VOB_BUILD_DIR", "/nonexistent")) / "tests/testsupport/libwait_record.so"

# kind: sleep, poll, recv, connect, flock; asked in ms, -1 for no limit;
# outcome: begun (before a wait with no limit), full, cut, ended; waited in ms
# of the agent's clock; end: the agent's wall clock when it ended; detail: a
# lock's file.
Wait = collections.namedtuple("Wait", "pid kind asked outcome waited end detail")


def recorded(env, path):
    """env (a copy) with the agent's waits written to path; the recorder comes
    before any other preload, so that it sees what the agent asks."""
    env = dict(env)
    env["VOB_WAITS_FILE"] = str(path)
    env["LD_PRELOAD"] = " ".join([str(WAIT_RECORD)] + env.get("LD_PRELOAD", "").split())
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def run(command, env, timeout, waits=None):
    """Runs command: (its exit status, or "still running" when it had to be stopped
    past timeout seconds; its standard output; with waits (a file), the waits of
    its own process, else None)."""
    if waits:
        if waits.exists():
            waits.unlink()
        env = recorded(env, waits)
    p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    status, out = finish(p, timeout)
    return status, out, read(waits, p.pid) if waits else None


def finish(p, timeout):
    """(exit status, or "still running" when p had to be stopped past timeout
    seconds; its standard output)."""
    try:
        out = p.communicate(timeout=timeout)[0]
        return p.returncode, out
    except subprocess.TimeoutExpired:
        p.kill()
        return "still running", p.communicate()[0]


def read(path, pid=None):
    """The waits recorded in path (of process pid alone when given), in order."""
    assert WAIT_RECORD.is_file(), WAIT_RECORD
    out = []
    p = pathlib.Path(path)
    if not p.exists():
        return out
    for line in p.read_text().splitlines():
        f = line.split(" ", 6)
        if len(f) < 7:
            continue
        w = Wait(int(f[0]), f[1], int(f[2]), f[3], int(f[4]),
                 datetime.datetime.fromtimestamp(int(f[5]) / 1000), f[6])
        if pid is None or w.pid == pid:
            out.append(w)
    return out


def own_ms(w):
    """What one wait took of the agent's own: all it asked when it ran out, the part
    it lasted when a signal cut it short; a wait an answer or a peer ended, none."""
    if w.asked < 0 or w.outcome not in ("full", "cut"):
        return 0
    return w.asked if w.outcome == "full" else min(w.asked, w.waited)


def asked_seconds(waits):
    return sum(own_ms(w) for w in waits) / 1000


# The locks all agent processes take turns on: a wait there is for another
# agent process to let go, the design's own, not for the processor.
TURN_LOCKS = ("/var/tmp/vob/vobcredentials.lock", "/var/tmp/vob/moxrest.lock")


def unbounded(waits, beside=True):
    """The waits that asked for no limit, one each (their "begun" lines left out).
    With beside, those the design has without a limit are left out too: a turn
    on a lock of TURN_LOCKS, and a wait for a program the agent started, which
    ends by itself (a poll on pipes alone)."""
    def designed(w):
        return (w.kind == "flock" and w.detail in TURN_LOCKS) or (w.kind == "poll" and w.detail == "pipes")
    return [w for w in waits if w.asked < 0 and w.outcome != "begun" and not (beside and designed(w))]


def still_waiting(waits):
    """Waits with no limit that began and never ended (the process was killed in them)."""
    open_ = collections.Counter()
    for w in waits:
        if w.asked < 0:
            open_[(w.kind, w.detail)] += 1 if w.outcome == "begun" else -1
    return [k for k, n in open_.items() if n > 0]

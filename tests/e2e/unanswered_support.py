"""What the tests of a processor that stops answering share: the three ways it
stops (frozen, dropping every reply, its devices gone during the run), the runs
of the installed vob against it, its log records, and the longest time each
run may take by the channel's, request path's and health log's own numbers.

The bound of a run is the sum of the bounds of its steps once nothing answers;
every figure below comes from those numbers, not from a measurement:

- a reply wait of T ms has a budget of ceil(T / 1000) s, read in device reads
  of 6 s while the budget lasts; a status probe waits 30000 ms;
- a channel preparation pauses 100 ms twice; an open makes at most 5 tries,
  2 s apart;
- a command that fails resets and checks its channel, attempts 1 s apart until
  60 s have passed after an attempt, and is sent once more only when that
  check succeeds;
- a request is tried 3 times with 2 s after each failed attempt; an answer that
  the channel driver is missing or refused the login makes the client log in
  again and repeat the request once instead;
- the audit trail's health-log set-up allocates its class (one request, reset
  and tried once more) on a channel of its own;
- a run that logged in with credentials logs its session out at its end, one
  more command.
A device opens whether or not the processor answers. The stand-in for the
channel driver waits at most 0.5 s for an open's verdict; a frozen stand-in
gives none, and its device is then open and never answers.

What a run asks the system to wait for (tests/e2e/waits_support.py) must stay
within that bound, and no stretch of it may go by without a record of the log,
nor may the run end with such a stretch: the time counted is what the agent
asked for, its sleeps and the time-outs it gave, which a loaded machine does not
stretch as it stretches the wall clock. A run that never ends is stopped well
past its bound and fails.
"""

import bisect
import datetime
import math
import os
import pathlib
import re
import signal
import subprocess
import time

import pytest

import waits_support
from conftest import fresh_host, pid_of
from service_support import faketime_env

WORK = pathlib.Path("/var/tmp/vob")
WAITS = pathlib.Path("/var/tmp/unanswered-waits.txt")
# Keeps the sockets' own time-outs in step with faketime's speed.
SOCKET_WAITS = pathlib.Path(os.environ.get("VOB_BUILD_DIR", "/nonexistent")) / "tests/testsupport/libfaketime_socket_waits.so"
NO_MOX = ("Communication to Mox failed. If Mox is configured in any of the higher security modes, then use vob -set "
          "moxusername=<username> moxpassword=<password> to set the Mox credentials.")
REFUSED = "Mox cannot be accessed with the username and password supplied."
SAVED = "Successfully saved Mox credentials. Use the command vob -clearmoxcreds to clear stored Mox credentials."
# Once the devices open and nothing answers (a frozen processor, or one dropping
# every reply): each command's exit status and console, and records of the waits.
UNANSWERED = {
    "status": (1, [NO_MOX]),
    "set": (1, [REFUSED, NO_MOX]),
    "deploy": (1, [NO_MOX]),
    "service": (1, []),
}
UNANSWERED_WAITS = [
    "Waiting for the reply to command 0x0002 (sequence 0xFF01): none after 6 s of 30; reading again (read 2)",
    "Gave up waiting for the reply to command 0x0002 (sequence 0xFF01) after 30 s of 30 (5 reads)",
    "Command 0x011C failed with 32; resetting the channel and checking it for up to 60 seconds before its second "
    "and last attempt",
    "Channel reset and check failed with 32 (attempt 1, ",
    "s of 60); trying again in 1 second",
    "Channel reset and check failed with 32 (attempt 2); giving up after",
    "Command 0x011C not sent again: the channel reset and check failed with 110",
    "REST call failed, wait 2 seconds before retrying 1 time",
    "REST call failed, wait 2 seconds before retrying 3 time",
    "Health-log request 2.13 failed with 32; resetting its channel for the second and last attempt",
]
ARGS = {"status": ["-status"], "set": ["-set", "moxusername=admin", "moxpassword=secret"], "deploy": ["-deploy"],
        "service": ["/svc"]}
# The record that ends the first polling step of the service.
PASS_END = "PollingIntervalInMinutes="
# Requests the processor answers before its devices go away: the agent has
# read its namespaces and holds a keyed channel by then.
GONE_AFTER = 8

# ---- Bounds, in seconds -------------------------------------------------------------------------------------

READ = 6
PAUSES = 0.2
VERDICT_WAIT = 0.5
OPEN_TRIES, OPEN_GAP = 5, 2
RESET_LIMIT, RESET_GAP = 60, 1
ATTEMPTS, ATTEMPT_GAP = 3, 2
# The longest the agent may wait between two records of its log: a whole device
# read and a reset pause, and room for the shorter waits between them.
SILENCE = READ + RESET_GAP + 8


def reply_wait(timeout_ms):
    budget = math.ceil(timeout_ms / 1000)
    return READ * math.ceil(budget / READ)


def reset_and_check(first, later):
    """Attempts of `first`, then `later` seconds each, 1 s apart, until the limit has passed after one."""
    spent = first
    while spent <= RESET_LIMIT:
        spent += RESET_GAP + later
    return spent


PROBE = reply_wait(30000)


def steps(case):
    """Bounds of the runs' steps once the processor stopped answering in this way:
    req1 the run's first request (its transport makes the channel first), req a
    later one, creq one with credentials held, login a login with credentials,
    query a status command on a channel of its own, audit the health-log set-up,
    logout the session's log-out at the end."""
    if case in ("frozen", "stopped", "dropping"):
        # Every device opens and no reply comes; a frozen stand-in's open also
        # waits out its verdict.
        prepare = PAUSES + (VERDICT_WAIT if case != "dropping" else 0)
        create = prepare + PROBE          # a channel that may be keyed, the processor's generation unknown
        failed = prepare + create         # a preparation that fails on the unknown answer
        command = failed + reset_and_check(failed, failed)
        req = ATTEMPTS * (command + ATTEMPT_GAP)
        return {"req1": create + req, "req": req, "creq": req, "login": create + command,
                "query": create + command, "audit": create + 2 * failed}
    if case == "gone":
        opens = (OPEN_TRIES - 1) * OPEN_GAP
        # The generation is known: channels are made without a probe. The first
        # reset detaches the lost device and opens twice; later ones open once.
        command = max(reset_and_check(0.1 + 2 * opens, opens), opens + reset_and_check(opens, opens))
        req = ATTEMPTS * (command + ATTEMPT_GAP)
        return {"req1": req, "req": req, "creq": req, "query": command, "audit": 2 * opens, "logout": command}
    raise ValueError(case)


# What each run does once nothing answers, step by step: status and deploy read
# the agent's namespace, then the firmware version and the security state for
# the message, and set up the audit trail at the end; set logs in and tries the
# processor with the credentials first; the service's first step sets its
# state, fails the same way and tries to set the state Stopped. Once the
# devices are gone the run has read its namespaces already and fails at the
# next one (the service at its first status command, in its first pass);
# set, logged in by then, logs out at its end.
SEQUENCES = {
    "status": ["req1", "query", "query", "audit"],
    "deploy": ["req1", "query", "query", "audit"],
    "set": ["login", "creq", "creq", "query", "query", "audit"],
    "service": ["req1", "query", "query", "req", "query", "query", "audit"],
}
GONE_SEQUENCES = {
    "status": ["req", "query", "query", "audit"],
    "deploy": ["req", "query", "query", "audit"],
    "set": ["req", "query", "query", "audit", "logout"],
    "service": ["query", "req", "query", "query"],
}


def bound(case, command):
    table = steps(case)
    sequence = (GONE_SEQUENCES if case == "gone" else SEQUENCES)[command]
    return sum(table[s] for s in sequence)


def hang_guard(limit, speed):
    """Real seconds after which a run is taken as one that never ends: its bound at
    faketime's speed, many times over."""
    return 3 * limit / speed + 120


# ---- Runs ---------------------------------------------------------------------------------------------------

STAMP = re.compile(r"^\[(\w+)\] :: (\w{3}-\d\d-\d{4} \d\d:\d\d:\d\d:\d{3} [ap]m) :: \[[^\]]*\] :: (.*)$")


def records():
    """(type, time, text) of every record of the agent's logs, in time order; the
    text loses the blanks where its lines were cut."""
    out = []
    for f in sorted(WORK.glob("*.log")):
        if f.name == "database.log":
            continue
        current = None
        for line in f.read_text(errors="replace").split("\n"):
            m = STAMP.match(line)
            if m:
                current = [m.group(1), datetime.datetime.strptime(m.group(2), "%b-%d-%Y %I:%M:%S:%f %p"),
                           m.group(3)]
                out.append(current)
            elif current is not None and line and not line.startswith("*"):
                current[2] += line
    out.sort(key=lambda r: r[1])
    return [tuple(r) for r in out]


def squash(text):
    return "".join(text.split())


class Run:
    """One run: the time its waits asked for, in all and between its records, and
    its wall time, all in the agent's own (virtual) seconds."""

    def __init__(self, case, command, status, console, wall, speed, logged, waits):
        self.case, self.command, self.status, self.console = case, command, status, console
        self.wall, self.speed, self.records, self.waits = wall * speed, speed, logged, waits
        times = [r[1] for r in logged]
        self.span = (times[-1] - times[0]).total_seconds() if times else 0.0
        self.asked = waits_support.asked_seconds(waits)
        # Each wait falls before the first record stamped at or after its end;
        # those after the last record fall before the exit.
        between = [0.0] * (len(times) + 1)
        for w in waits:
            at = bisect.bisect_left(times, w.end)
            between[at] += waits_support.own_ms(w) / 1000
        self.gap = max(between[1:-1], default=0.0)
        self.tail = between[-1]
        self.unbounded = waits_support.unbounded(waits)

    def texts(self):
        return [squash(r[2]) for r in self.records]

    def has(self, text):
        want = squash(text)
        return any(want in t for t in self.texts())

    def row(self):
        limit = bound(self.case, self.command)
        return ("%-8s %-7s status %-4s bound %7.1f s  asked %7.1f s  wall %7.1f s  logged %7.1f s  records %4d  "
                "longest wait between records %4.1f s  before exit %5.1f s  waits without a limit %d"
                % (self.case, self.command, self.status, limit, self.asked, self.wall, self.span, len(self.records),
                   self.gap, self.tail, len(self.unbounded)))


def moxsim_pid():
    pid = pid_of(lambda comm, cmdline: b"moxsim.py" in cmdline)
    if pid is None:
        raise AssertionError("moxsim is not running")
    return pid


def prepare(moxsim):
    """A processor in task-queue mode with one entry for the agent, an account for the credentials."""
    fresh_host(86400 * 1000000)
    moxsim.call("preset", name="ondemand-mode-83", account={"user": "admin", "password": "secret"})
    moxsim.call("knob", name="redfish_require_session", value=False)
    moxsim.call("agent_members", namespace="YXVOB", members={"Mode": "autodeploy",
                                                              "OperationRequestor": "OS Administrator"})
    moxsim.call("taskqueue_place",
                entries=[{"Name": "task", "Command": "ApplyUpdate", "State": "Pending",
                          "UpdatableBy": ["RuntimeAgent"], "Filename": "c.zip", "@moxsim.component": 1}],
                components=[{"Filename": "c.zip", "Name": "c", "Version": "1.0", "UpdatableBy": ["RuntimeAgent"],
                             "@moxsim.file": {"b64": ""}}])


def run(vob, moxsim, case, command, speed):
    """Runs the command once the processor stops answering in the way of `case`."""
    assert speed == 1 or SOCKET_WAITS.is_file(), SOCKET_WAITS
    prepare(moxsim)
    stopped = None
    if case == "frozen":
        moxsim.call("knob", name="frozen", value=True)
    elif case == "dropping":
        moxsim.call("knob", name="drop_replies", value=-1)
    elif case == "gone":
        moxsim.call("knob", name="gone_after_requests", value=GONE_AFTER)
    elif case == "stopped":
        stopped = moxsim_pid()
    if speed > 1:
        env = faketime_env(speed)
        env["LD_PRELOAD"] += " %s" % SOCKET_WAITS
    else:
        env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    if WAITS.exists():
        WAITS.unlink()
    env = waits_support.recorded(env, WAITS)
    limit = hang_guard(bound(case, command), speed)
    if stopped:
        os.kill(stopped, signal.SIGSTOP)
    began = time.monotonic()
    try:
        p = subprocess.Popen([str(vob)] + ARGS[command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                             cwd=str(vob.parent))
        if command == "service":
            # Its first step, or its end when that came first.
            while p.poll() is None and time.monotonic() - began < limit:
                if any(PASS_END in r[2] for r in records()):
                    break
                time.sleep(0.2)
            status = p.poll()
            p.kill()
            out = p.communicate()[0]
        else:
            status, out = waits_support.finish(p, limit)
        wall = time.monotonic() - began
    finally:
        if stopped:
            os.kill(stopped, signal.SIGCONT)
    return Run(case, command, status, out.decode(errors="replace").splitlines(), wall, speed, records(),
               waits_support.read(WAITS, p.pid))


@pytest.fixture
def unanswered(installed_vob, moxsim):
    """run(case, command, speed) against the test's simulator."""
    return lambda case, command, speed: run(installed_vob, moxsim, case, command, speed)


def check(r, status, console, waits):
    """The exit status and console text, the waits the run asked for within the
    bound and none without a limit, a log that never lets the agent wait long
    without a record up to the exit, and the records of the run's waits."""
    print(r.row())
    limit = bound(r.case, r.command)
    assert r.status == status, r.row()
    assert r.console == console, r.console
    assert r.asked <= limit, r.row()
    assert r.unbounded == [], r.row()
    # Each wait of a whole device read, each open retry and each reset attempt is
    # told, the last ones before the exit too.
    assert r.gap <= SILENCE, r.row()
    assert r.tail <= SILENCE, r.row()
    missing = [w for w in waits if not r.has(w)]
    assert not missing, (missing, [t[2] for t in r.records][-40:])

"""STATUS, SET with credentials, DEPLOY in task-queue mode and the service's first
step when the processor's devices go away during the run, under faketime: every
open then tries five times, 2 s apart, every command resets and checks its
channel for 60 s, every request is tried three times; the run ends within the sum
of those waits and its log tells each of them while it lasts."""

import pytest

from unanswered_support import NO_MOX, SAVED, check
from unanswered_support import unanswered  # noqa: F401 (the fixture)

SPEED = 20
COMMANDS = {  # command: exit status (None: the service goes on), console, waits of its own
    "status": (1, [NO_MOX], ["Health-log request 2.13 failed with 2"]),
    "set": (1, [SAVED, NO_MOX], ["Health-log request 2.13 failed with 2"]),
    "deploy": (1, [NO_MOX], ["Health-log request 2.13 failed with 2"]),
    "service": (None, [], []),
}
WAITS = [
    "Opening a channel device failed with device status 12 (attempt 1 of 5); trying again in 2 seconds",
    "Opening a channel device failed with device status 12 (attempt 4 of 5); trying again in 2 seconds",
    "Opening a channel device failed with device status 12 after 5 attempts",
    "Channel reset and check failed with 2 (attempt 1, ",
    "Channel reset and check failed with 2 (attempt 6, ",
    "REST call failed, wait 2 seconds before retrying 3 time",
]


@pytest.mark.parametrize("command", sorted(COMMANDS))
def test_lost_devices_end_the_run_within_their_retries(unanswered, command):
    status, console, own = COMMANDS[command]
    check(unanswered("gone", command, SPEED), status, console, WAITS + own)

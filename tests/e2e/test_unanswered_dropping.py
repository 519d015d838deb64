"""STATUS, SET with credentials, DEPLOY in task-queue mode and the service's first
step with the simulated processor dropping every reply, under faketime: each
status probe waits its 30 s, each command resets and checks its channel for 60 s,
each request is tried three times; the run ends within the sum of those waits and
its log tells each of them while it lasts."""

import pytest

from unanswered_support import NO_MOX, REFUSED, check
from unanswered_support import unanswered  # noqa: F401 (the fixture)

SPEED = 10
COMMANDS = {  # command: exit status, console
    "status": (1, [NO_MOX]),
    "set": (1, [REFUSED, NO_MOX]),
    "deploy": (1, [NO_MOX]),
    "service": (1, []),
}
WAITS = [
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


@pytest.mark.parametrize("command", sorted(COMMANDS))
def test_unanswered_requests_end_within_their_waits(unanswered, command):
    check(unanswered("dropping", command, SPEED), *COMMANDS[command], WAITS)

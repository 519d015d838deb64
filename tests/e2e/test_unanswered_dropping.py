"""STATUS, SET with credentials, DEPLOY in task-queue mode and the service's first
step with the simulated processor dropping every reply, under faketime: each
status probe waits its 30 s, each command resets and checks its channel for 60 s,
each request is tried three times; the run ends within the sum of those waits and
its log tells each of them while it lasts."""

import pytest

from unanswered_support import UNANSWERED, UNANSWERED_WAITS, check
from unanswered_support import unanswered  # noqa: F401 (the fixture)

SPEED = 10


@pytest.mark.parametrize("command", sorted(UNANSWERED))
def test_unanswered_requests_end_within_their_waits(unanswered, command):
    check(unanswered("dropping", command, SPEED), *UNANSWERED[command], UNANSWERED_WAITS)

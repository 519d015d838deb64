"""STATUS, SET with credentials, DEPLOY in task-queue mode and the service's first
step with the simulated processor frozen (it takes no open and answers nothing,
as when its process is stopped), under faketime: its devices open all the same,
as a driver's do, so each status probe waits its 30 s, each command resets and
checks its channel for 60 s, each request is tried three times; the run ends
within the sum of those waits and its log tells each of them while it lasts."""

import pytest

from unanswered_support import UNANSWERED, UNANSWERED_WAITS, check
from unanswered_support import unanswered  # noqa: F401 (the fixture)

SPEED = 10
# A device opens whether or not the processor answers.
NEVER = ["Opening a channel device failed", "failed with 19"]


@pytest.mark.parametrize("case,command", [("frozen", c) for c in sorted(UNANSWERED)] + [("stopped", "status")])
def test_a_frozen_or_stopped_processor_is_waited_for_as_its_devices_say(unanswered, case, command):
    r = unanswered(case, command, SPEED)
    check(r, *UNANSWERED[command], UNANSWERED_WAITS)
    assert [n for n in NEVER if r.has(n)] == []

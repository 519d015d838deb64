"""STATUS, SET with credentials, DEPLOY in task-queue mode and the service's first
step with the simulated processor frozen (it takes no open and answers nothing,
as when its process is stopped): every open finds no device within seconds, so
the agent gives up as it does without a channel driver."""

import pytest

from unanswered_support import NO_MOX, REFUSED, check
from unanswered_support import unanswered  # noqa: F401 (the fixture)

COMMANDS = {  # command: exit status, console
    "status": (1, [NO_MOX]),
    "set": (1, [REFUSED, NO_MOX]),
    "deploy": (1, [NO_MOX]),
    "service": (1, []),
}
WAITS = ["No channel device answered the open within 1500 ms; taking them as absent",
         "Request answered 121; logging in to Mox again, then repeating the request once"]
# What a processor that does not answer at all must not cost.
NEVER = ["Opening a channel device failed", "Channel reset and check", "REST call failed"]


@pytest.mark.parametrize("case,command", [("frozen", c) for c in sorted(COMMANDS)] + [("stopped", "status")])
def test_a_frozen_or_stopped_processor_is_given_up_within_seconds(unanswered, case, command):
    r = unanswered(case, command, 1)
    check(r, *COMMANDS[command], WAITS)
    assert [n for n in NEVER if r.has(n)] == []

"""A task-queue walk that has met a failure, through the installed vob: an
entry the processor left Expired or Exception, or a Complete entry with a
failed result, marks the walk failed for good. With the local administrator's
reboot option "Always", a walk without a failure resets the server; a failed
one must not, and a later good entry does not undo the failure."""

import pytest

from conftest import esxcli_calls
from taskqueue_helpers import ready  # noqa: F401 (the autouse fixture)
from taskqueue_helpers import CTX, entry, patches, place, run, settings_values


def done(message_id):
    return entry(state="Complete", Result={"MessageId": message_id})


# (queue) -> (the request's last message, server resets)
WALKS = [
    pytest.param([done("Success"), done("Success")], "MoxQueuedUpdateRebootRequired", 1, id="no-failure-resets"),
    pytest.param([done("UpdateFailed"), done("Success")], "MoxQueuedUpdateCompleted", 0,
                 id="a-later-success-keeps-the-failure"),
    pytest.param([done("Success"), entry(state="Exception"), entry(command="Wait")], "MoxQueuedUpdateCompleted", 0,
                 id="exception"),
    pytest.param([entry(state="Expired"), entry(command="Wait")], "MoxQueuedUpdateCompleted", 0, id="expired"),
]


@pytest.mark.parametrize("queue,message,resets", WALKS)
def test_failed_walk_does_not_reset_on_the_option_always(queue, message, resets):
    CTX["moxsim"].call("agent_members", namespace="Settings", members={
        "RebootOptions": {"Action": "Always", "DelaySeconds": 60, "RebootMessage": "Server restarts for updates"}})
    place(queue)
    rc, out = run("-deployreboot")
    # A failed walk ends where the failure is: nothing behind it is taken.
    assert patches() == [], out
    assert settings_values("MessageID")[-1:] == [message], out
    assert len([a for a in esxcli_calls() if a[:3] == ["system", "shutdown", "reboot"]]) == resets, out
    assert rc == 0, out

"""STATUS of the installed vob in direct task-queue mode against the simulated
processor's update task queue and component repository: the status report,
then the inventory section, compared with a golden text per case."""

import os
import pathlib
import subprocess

import pytest

GOLDEN = pathlib.Path(__file__).resolve().parent / "golden" / "status"
INVENTORY = "\n--------------------\n[ INVENTORY REPORT ]\n--------------------\n\n"
TASK_STATUS = ("Task Status.............................: To get the Mox Queued Update Deploy status, refer the "
               "Inventory Report\n")
QUEUE_READ = "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=."
CTX = {}


@pytest.fixture(autouse=True)
def ready(installed_vob, moxsim):
    CTX["vob"] = installed_vob
    CTX["moxsim"] = moxsim


def status(preset, faults=(), **fields):
    m = CTX["moxsim"]
    m.call("preset", name=preset, **fields)
    m.call("knob", name="redfish_require_session", value=False)
    for fault in faults:
        m.call("expanded_read_fault", **fault)
    m.call("redfish_requests", clear=True)
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    p = subprocess.run([str(CTX["vob"]), "-status"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                       timeout=120)
    return p.returncode, p.stdout.decode(errors="replace")


def inventory(out):
    assert out.count(INVENTORY) == 1, out
    head, section = out.split(INVENTORY)
    # The report before it in its task-queue form: its fields, no inventory of the last staging.
    assert TASK_STATUS in head
    assert head.startswith("System Update Manager...................: OS Administrator")
    return INVENTORY + section


# (moxsim preset with its fields, faults of the expanded reads) -> golden inventory section.
# The update-mode check reads the queue expanded once first, so "after": 1 hits the executor's own read.
CASES = [
    pytest.param("status-queue-reset-wait", [], "reset-wait", id="only-reset-and-wait"),
    pytest.param("status-queue-updatable", [], "updatable", id="updatable-by-forms"),
    pytest.param("status-queue-missing", [], "missing", id="component-missing-from-repository"),
    pytest.param("status-queue-activates", [], "activates", id="activates-forms"),
    pytest.param("status-queue-duplicates", [], "duplicates", id="duplicate-file-names"),
    # Every entry done (update mode 84): still the task-queue form.
    pytest.param(("status-queue-activates", {"state": "Complete"}), [], "walked", id="queue-walked"),
    pytest.param("status-queue-activates", [{"collection": "queue", "after": 1}], "nothing-read",
                 id="queue-read-fails"),
    pytest.param("status-queue-activates", [{"collection": "queue", "after": 1, "reply": "empty"}], "nothing-read",
                 id="queue-read-empty"),
    pytest.param("status-queue-activates", [{"collection": "queue", "after": 1, "reply": "no_count"}],
                 "nothing-read", id="queue-read-without-count"),
    pytest.param("status-queue-activates", [{"collection": "repository"}], "repository-unread",
                 id="repository-read-fails"),
    pytest.param("status-queue-activates", [{"collection": "repository", "reply": "empty"}], "repository-unread",
                 id="repository-read-empty"),
]


@pytest.mark.parametrize("preset,faults,golden", CASES)
def test_status_in_task_queue_mode(preset, faults, golden):
    name, fields = preset if isinstance(preset, tuple) else (preset, {})
    rc, out = status(name, faults, **fields)
    assert rc == 0
    assert inventory(out) == (GOLDEN / (golden + ".txt")).read_text()
    # Read-only: after the executor's own reads nothing is written.
    requests = CTX["moxsim"].call("redfish_requests")["requests"]
    reads = [i for i, r in enumerate(requests) if r["method"] == "GET" and r["path"] == QUEUE_READ]
    assert len(reads) >= 2  # a failed read is tried again
    assert [r["method"] for r in requests[reads[1]:] if r["method"] != "GET"] == []

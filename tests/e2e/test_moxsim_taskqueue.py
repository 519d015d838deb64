"""The simulated processor's task-queue entries and component records as a
standard client reads them on the loopback port: the entries' keys, timed
final states and vanishing entries, failing record reads, merged and recorded
PATCHes, and the records' files on the repository transfer."""

import base64

import pytest

from conftest import MoxsimError
from test_redfish_service import request

QUEUE = "/redfish/v1/UpdateService/UpdateTaskQueue"
REPOSITORY = "/redfish/v1/UpdateService/ComponentRepository"


@pytest.fixture(autouse=True)
def open_tree(moxsim):
    moxsim.call("knob", name="redfish_require_session", value=False)


def place(moxsim, entries, components=()):
    return moxsim.call("taskqueue_place", entries=list(entries), components=list(components))


def test_entries_and_records_are_placed_together(moxsim):
    data = b"PK\x03\x04 component bytes"
    placed = place(moxsim, [{"State": "Pending", "Command": "Wait", "WaitTimeSeconds": "5", "UpdatableBy": ["RuntimeAgent"]},
                            {"State": "Pending", "Command": "ApplyUpdate", "@moxsim.component": 1}],
                   [{"Filename": "fw.zip", "@moxsim.file": {"b64": base64.b64encode(data).decode()},
                     "ExecutionParameters": "-s"}])
    assert (placed["entries"], placed["components"]) == ([QUEUE + "/1", QUEUE + "/2"], [REPOSITORY + "/1"])
    status, _, queue = request("GET", QUEUE + "?$expand=.")
    assert status == 200 and queue["Members@odata.count"] == 2
    assert queue["Members"][0]["WaitTimeSeconds"] == "5"
    assert queue["Members"][1]["Component"] == REPOSITORY + "/1"
    assert not any(k.startswith("@moxsim.") for m in queue["Members"] for k in m)
    status, _, record = request("GET", REPOSITORY + "/1")
    assert record["SizeBytes"] == len(data) and "@moxsim.file" not in record
    assert moxsim.call("taskqueue_file", name="fw.zip")["hex"] == data.hex()


def test_a_record_file_is_read_from_a_path_when_placed(moxsim, tmp_path):
    path = tmp_path / "nic.zip"
    path.write_bytes(b"PK\x03\x04 from a file")
    place(moxsim, [], [{"Filename": "nic.zip", "@moxsim.file": {"path": str(path)}}])
    path.write_bytes(b"changed later")
    assert moxsim.call("taskqueue_file", name="nic.zip")["hex"] == b"PK\x03\x04 from a file".hex()
    assert request("GET", REPOSITORY + "/1")[2]["SizeBytes"] == len(b"PK\x03\x04 from a file")
    with pytest.raises(MoxsimError, match="@moxsim.file: .*No such file"):
        place(moxsim, [], [{"Filename": "gone.zip", "@moxsim.file": {"path": str(tmp_path / "gone.zip")}}])


def test_records_that_fail_short_or_missing(moxsim):
    place(moxsim, [], [{"Filename": "a.zip", "@moxsim.file": {"size": 100}, "@moxsim.short_by": 1,
                        "@moxsim.fail_reads": 2},
                       {"Filename": "b.zip", "@moxsim.file": {"size": 10}, "@moxsim.no_transfer": True}])
    assert [request("GET", REPOSITORY + "/1")[0] for _ in range(3)] == [500, 500, 200]
    assert request("GET", REPOSITORY + "/1")[2]["SizeBytes"] == 100
    assert moxsim.call("taskqueue_file", name="a.zip")["size"] == 99
    with pytest.raises(MoxsimError):
        moxsim.call("taskqueue_file", name="b.zip")


def test_timed_final_states_and_vanishing_entries(moxsim):
    place(moxsim, [{"State": "Pending", "UpdatableBy": ["Bmc"], "@moxsim.final_after": 600},
                   {"State": "Pending", "UpdatableBy": ["Uefi"], "@moxsim.final_after": 60,
                    "@moxsim.final": {"State": "Exception", "Result": {"MessageId": "UpdateFailed"}}},
                   {"State": "InProgress", "@moxsim.vanish_after": 300}])
    state = lambda n: request("GET", "%s/%d" % (QUEUE, n))
    assert [state(n)[2]["State"] for n in (1, 2, 3)] == ["Pending", "Pending", "InProgress"]
    moxsim.call("taskqueue_clock", advance=61)
    assert state(2)[2]["State"] == "Exception" and state(2)[2]["Result"]["MessageId"] == "UpdateFailed"
    assert state(1)[2]["State"] == "Pending"
    moxsim.call("taskqueue_clock", advance=540)
    assert state(1)[2]["State"] == "Complete" and state(1)[2]["Result"]["MessageId"] == "Success"
    assert state(3)[0] == 404
    status, _, queue = request("GET", QUEUE + "?$expand=.")
    assert queue["Members@odata.count"] == 2


def test_patches_are_merged_recorded_in_order_and_unknown_entries_404(moxsim):
    place(moxsim, [{"State": "Pending", "ResultLog": "", "Name": "kept"}])
    assert request("PATCH", QUEUE + "/1", {"State": "InProgress", "ResultLog": "!VOB!"})[0] == 200
    assert request("PATCH", QUEUE + "/1", {"State": "Complete", "Result": {"MessageId": "Success"}})[0] == 200
    assert request("PATCH", QUEUE + "/9", {"State": "Complete"})[0] == 404
    status, _, doc = request("GET", QUEUE + "/1")
    assert (doc["State"], doc["ResultLog"], doc["Result"], doc["Name"]) == ("Complete", "!VOB!", {"MessageId": "Success"}, "kept")
    got = moxsim.call("taskqueue_patches", clear=True)["patches"]
    assert [p["body"]["State"] for p in got] == ["InProgress", "Complete"]
    assert moxsim.call("taskqueue_patches")["patches"] == []

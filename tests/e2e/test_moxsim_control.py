"""The simulator's control by hand: testbed/moxsim/control.py's command line
(a knob, an op, a read of the REST tree), its outputs and exit statuses."""

import json
import subprocess

import pytest

from conftest import SOURCE_DIR

CONTROL = SOURCE_DIR / "testbed" / "moxsim" / "control.py"
ENTRY = "/redfish/v1/UpdateService/UpdateTaskQueue/1"


def control(*args):
    r = subprocess.run([str(CONTROL), *args], capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout, r.stderr


def test_a_knob_is_read_and_set_as_json_or_text(moxsim):
    assert control("knob", "reply_delay_ms") == (0, "0\n", "")
    assert control("knob", "reply_delay_ms", "5") == (0, "reply_delay_ms: 0 -> 5\n", "")
    assert moxsim.call("knob", name="reply_delay_ms")["value"] == 5
    # Not JSON: the text itself.
    assert control("knob", "vmedia_host", "drive")[:2] == (0, 'vmedia_host: null -> "drive"\n')
    assert moxsim.call("knob", name="vmedia_host")["value"] == "drive"
    images = {"http://depot.example.test/b.iso": "/var/tmp/b.iso"}
    assert control("knob", "vmedia_images", json.dumps(images))[0] == 0
    assert moxsim.call("knob", name="vmedia_images")["value"] == images
    assert control("knob", "reply_delay_ms", "7", "--device", "1")[0] == 0
    assert moxsim.call("knob", name="reply_delay_ms", device=1)["value"] == 7
    assert moxsim.call("knob", name="reply_delay_ms")["value"] == 5


def test_an_op_takes_json_text_and_file_fields_and_prints_its_reply(moxsim, tmp_path):
    entries = tmp_path / "entries.json"
    entries.write_text(json.dumps([{"Name": "install a", "State": "Pending"}]))
    status, out, err = control("op", "taskqueue_place", "entries=@%s" % entries,
                               'components=[{"Filename": "a.zip", "@moxsim.file": {"text": "x"}}]')
    assert (status, err) == (0, "")
    assert json.loads(out) == {"entries": [ENTRY], "components": ["/redfish/v1/UpdateService/ComponentRepository/1"]}
    assert moxsim.call("taskqueue_file", name="a.zip")["hex"] == b"x".hex()
    moxsim.call("preset", name="ondemand-mode-81")
    status, out, _ = control("op", "agent_members", "namespace=Settings", 'members={"RequestStatus": "Pending"}')
    assert status == 0 and json.loads(out)["document"]["RequestStatus"] == "Pending"


def test_a_read_prints_the_resource_or_one_member(moxsim):
    moxsim.call("taskqueue_place", entries=[{"State": "Complete", "Result": {"MessageId": "Success"}}])
    status, out, _ = control("get", ENTRY)
    assert status == 0 and json.loads(out)["State"] == "Complete"
    # Texts bare, anything else as JSON; a.b reads inside an object.
    assert control("get", ENTRY, "State") == (0, "Complete\n", "")
    assert control("get", ENTRY, "Result") == (0, '{\n  "MessageId": "Success"\n}\n', "")
    assert control("get", ENTRY, "Result.MessageId") == (0, "Success\n", "")


@pytest.mark.parametrize("args,status,message", [
    (["knob", "no_such_knob"], 1, "unknown knob"),
    (["op", "no_such_op"], 1, "no_such_op"),
    (["get", "/redfish/v1/NoSuch"], 1, "no resource at /redfish/v1/NoSuch"),
    (["get", ENTRY, "State.Inner"], 1, "has no member State.Inner"),
    (["get", ENTRY, "Missing"], 1, "has no member Missing"),
    (["op", "ping", "no-equals-sign"], 2, "is not FIELD=VALUE"),
    (["op", "ping", "=1"], 2, "is not FIELD=VALUE"),
    (["op", "ping", "f=@/no/such/file"], 2, "No such file"),
    (["frob"], 2, "invalid choice"),
    ([], 2, "usage"),
    (["--control", "/var/run/moxsim/none.sock", "op", "ping"], 1, "run inside testbed/sandbox --moxsim"),
])
def test_refusals_say_why_with_their_status(moxsim, args, status, message):
    moxsim.call("taskqueue_place", entries=[{"State": "Complete"}])
    got, out, err = control(*args)
    assert (got, out) == (status, "")
    assert message in err


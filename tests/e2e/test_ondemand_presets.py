"""The simulated processor's on-demand presets as a standard client reads
them on the loopback port (HTTP Basic with the processor's account)."""

import base64
import http.client
import json

import pytest

AGENT = "/redfish/v1/systems/1/yxvob/"
SETTINGS = AGENT + "settings/"
EXPANDED = "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=."
QUEUE = "/redfish/v1/updateService/updatetaskqueue/"


def request(method, path, body=None, account=("admin", "secret")):
    c = http.client.HTTPConnection("127.0.0.1", 8000, timeout=10)
    h = {"Authorization": "Basic " + base64.b64encode(("%s:%s" % account).encode()).decode()}
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        h["Content-Type"] = "application/json"
    c.request(method, path, body=data, headers=h)
    r = c.getresponse()
    raw = r.read()
    c.close()
    return r.status, json.loads(raw) if raw else None


@pytest.mark.parametrize("code,queued,states,message", [
    ("81", True, [], ""),
    ("82", False, [], ""),
    ("83", True, ["Complete", "Pending"], ""),
    ("84", True, ["Complete"], ""),
    ("85", True, ["InProgress"], ""),
    ("86", True, ["Complete"], "MoxQueuedUpdateCompleted"),
])
def test_update_mode_presets(moxsim, code, queued, states, message):
    moxsim.call("preset", name="ondemand-mode-" + code)
    status, settings = request("GET", SETTINGS)
    assert status == 200
    assert settings["EnableMoxQueuedUpdates"] is queued
    assert settings["MessageID"] == message
    assert request("GET", QUEUE)[1]["Members@odata.count"] == len(states)
    status, expanded = request("GET", EXPANDED)
    assert status == 200
    assert [m["State"] for m in expanded["Members"]] == states


def test_undetermined_mode_answers_the_expanded_query_with_an_empty_object(moxsim):
    moxsim.call("preset", name="ondemand-mode-1")
    assert request("GET", QUEUE)[1]["Members@odata.count"] == 1
    assert request("GET", EXPANDED) == (200, {})


@pytest.mark.parametrize("fields,plain,expanded", [
    ({"queue_status": 500}, 500, 200),
    ({"expanded_status": 500}, 200, 500),
    ({"expanded_status": 404}, 200, 404),
])
def test_failing_queue_queries(moxsim, fields, plain, expanded):
    moxsim.call("preset", name="ondemand-mode-83", **fields)
    assert request("GET", QUEUE)[0] == plain
    assert request("GET", EXPANDED)[0] == expanded
    # The queue's entries stay where they are.
    assert request("GET", QUEUE + "2")[1]["State"] == "Pending"
    moxsim.call("preset", name="ondemand-mode-83")
    assert request("GET", EXPANDED)[0] == 200


@pytest.mark.parametrize("preset,args,path,member,value", [
    ("ondemand-old-provider", {}, AGENT, "@odata.type", "#VOB.v2_3_0.VOB"),
    ("ondemand-old-provider", {"selfupdate": True}, AGENT, "IsSelfUpdate", True),
    ("ondemand-offline-agent", {}, SETTINGS, "OperationMode", "Offline"),
    ("ondemand-mode-81", {"requestor": "YXLumet"}, AGENT, "OperationRequestor", "YXLumet"),
    ("ondemand-failed-dependencies", {}, AGENT + "systeminventory/", "FailedDependencyComponents",
     [{"ComponentFileName": "cp-alpha.zip"}, {"Name": "no file"}, {"ComponentFileName": "cp-gamma.zip"}]),
])
def test_namespace_presets(moxsim, preset, args, path, member, value):
    moxsim.call("preset", name=preset, **args)
    status, doc = request("GET", path)
    assert status == 200
    assert doc[member] == value


def test_request_changes_on_the_agents_next_settings_write(moxsim):
    moxsim.call("preset", name="ondemand-request-changed")
    appliance = "/redfish/v1/systems/1/yxserversettings/firmwaredriverbaselinesettings/"
    assert request("GET", appliance)[1]["InstallState"]["State"] == "Staging"
    assert request("PATCH", SETTINGS, {"RequestStatus": "StageFailed"})[0] == 200
    assert request("GET", appliance)[1]["InstallState"]["State"] == "Pending"
    # Only once.
    moxsim.call("redfish_put", path=appliance + "x", resource={})
    assert request("GET", AGENT)[1]["OperationRequestor"] == "YXLumet"


def test_refused_credentials(moxsim):
    assert request("GET", SETTINGS)[0] in (200, 404)
    moxsim.call("preset", name="ondemand-refused-credentials")
    assert request("GET", "/redfish/v1/Managers/")[0] == 401
    moxsim.call("preset", name="ondemand-refused-credentials", password="chosen")
    assert request("GET", "/redfish/v1/Managers/", account=("admin", "chosen"))[0] == 200

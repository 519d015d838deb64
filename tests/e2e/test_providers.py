"""The simulated processor's providers, the namespaces they publish, the
update service's collections and the appliance's scenarios, as a client on the
loopback port sees them; and standard Redfish clients reading the tree."""

import json
import subprocess

import pytest

from conftest import MoxsimError
from test_redfish_service import account, login, request

AGENT_ROOT = "/redfish/v1/systems/1/yxvob/"
WRITE = {"X-QVRN-HOX-PROVIDER-ID": "VOB-PROVIDER"}
AGENT_TYPE = "#VOB.v2_4_0.VOB"
PROVIDER = {"Name": "VOB", "Resources": [
    {"href": AGENT_ROOT, "Type": AGENT_TYPE},
    {"href": AGENT_ROOT + "settings/", "Type": "#VOBSettings.v2_4_0.VOBSettings"},
    {"href": AGENT_ROOT + "systeminventory/", "Type": "#VOBSystemInventory.v2_4_0.VOBSystemInventory"},
    {"href": AGENT_ROOT + "tasksettings/", "Type": "#VOBTaskSettings.v2_4_0.VOBTaskSettings"}]}


def write(method, path, body, token):
    return request(method, path, body, token=token, headers=WRITE)


@pytest.fixture
def token(moxsim):
    return login(*account(moxsim))[0]


def test_provider_lifecycle(moxsim, token):
    # Nothing of the agent exists before its provider is posted.
    assert request("GET", AGENT_ROOT, token=token)[0] == 404
    assert request("GET", AGENT_ROOT + "settings/", token=token)[0] == 404

    status, headers, posted = write("POST", "/redfish/v1/Providers/", PROVIDER, token)
    assert status == 201
    provider = headers["Location"][len("http://127.0.0.1:8000"):]
    assert posted["@odata.id"] == provider
    members = request("GET", "/redfish/v1/Providers", token=token)[2]
    assert members["Members"] == [{"@odata.id": provider}] and members["Members@odata.count"] == 1
    listed = request("GET", provider, token=token)[2]
    assert listed["Resources"][0] == {"href": AGENT_ROOT, "Type": AGENT_TYPE}

    # Listed namespaces exist empty until their first PUT, then carry the type.
    for r in PROVIDER["Resources"]:
        status, _, body = request("GET", r["href"], token=token)
        assert (status, body) == (204, None)
    status, _, doc = write("PUT", AGENT_ROOT, {"Mode": "ondemand", "PollingIntervalInMinutes": 60}, token)
    assert status == 200 and doc["Mode"] == "ondemand" and doc["@odata.type"] == AGENT_TYPE
    status, _, doc = write("PATCH", AGENT_ROOT, {"Mode": "autodeploy", "Nested": {"a": 1}}, token)
    assert status == 200 and doc["Mode"] == "autodeploy" and doc["PollingIntervalInMinutes"] == 60
    status, _, doc = write("PATCH", AGENT_ROOT, {"Nested": {"b": 2}, "Mode": None}, token)
    assert doc["Nested"] == {"a": 1, "b": 2} and "Mode" not in doc
    # A PATCH is a first write too.
    status, _, doc = write("PATCH", AGENT_ROOT + "settings/", {"RequestStatus": "Idle"}, token)
    assert status == 200 and doc == {"RequestStatus": "Idle", "@odata.id": "/redfish/v1/systems/1/yxvob/settings",
                                     "@odata.type": "#VOBSettings.v2_4_0.VOBSettings"}
    status, _, doc = request("GET", "/REDFISH/V1/Systems/1/YXVOB", token=token)
    assert status == 200 and doc["@odata.type"] == AGENT_TYPE
    assert not any(k.startswith("@moxsim.") for k in doc)

    # A second POST for the same root replaces the provider and keeps the namespaces.
    again = dict(PROVIDER, Name="VOB again")
    status, headers, _ = write("POST", "/redfish/v1/Providers", again, token)
    assert status == 201 and headers["Location"].endswith(provider)
    assert request("GET", provider, token=token)[2]["Name"] == "VOB again"
    assert request("GET", "/redfish/v1/Providers", token=token)[2]["Members@odata.count"] == 1
    assert request("GET", AGENT_ROOT, token=token)[2]["Nested"] == {"a": 1, "b": 2}
    assert request("GET", AGENT_ROOT + "tasksettings/", token=token)[0] == 204

    # Deleting the provider answers 200 and takes its namespaces along.
    write("PUT", AGENT_ROOT + "deployresults/", {"A": 1}, token)  # below the root, not listed
    status, _, _ = write("DELETE", provider, None, token)
    assert status == 200
    for path in (AGENT_ROOT, AGENT_ROOT + "settings/", AGENT_ROOT + "deployresults/", provider):
        assert request("GET", path, token=token)[0] == 404
    assert request("GET", "/redfish/v1/Providers", token=token)[2]["Members"] == []
    assert [p for p in moxsim.call("providers")["providers"]] == []


def test_appliance_scenarios(moxsim, token):
    names = moxsim.call("appliance_scenario")["names"]
    assert {"absent", "uninitialized", "baseline-pending", "queued-pending", "staged-scheduled",
            "offline-request", "task-lists"} <= set(names)
    baseline = "/redfish/v1/systems/1/yxserversettings/firmwaredriverbaselinesettings/"
    assert request("GET", baseline, token=token)[0] == 404

    moxsim.call("appliance_scenario", name="baseline-pending")
    status, _, doc = request("GET", baseline, token=token)
    assert status == 200 and doc["InstallState"]["State"] == "Pending"
    assert doc["@odata.type"].startswith("#YxServerSettings.")
    roots = [p["root"] for p in moxsim.call("providers")["providers"]]
    assert roots == ["/redfish/v1/systems/1/yxserversettings"]

    # A partial write keeps the nested members it does not name.
    write("PATCH", baseline, {"InstallState": {"MessageID": "VOB.2.4.0.Success"}}, token)
    state = request("GET", baseline, token=token)[2]["InstallState"]
    assert state["State"] == "Pending" and state["MessageID"] == "VOB.2.4.0.Success"

    # Scenarios replace each other, the agent's provider stays.
    write("POST", "/redfish/v1/Providers", PROVIDER, token)
    moxsim.call("appliance_scenario", name="task-lists")
    tasks = request("GET", "/redfish/v1/systems/1/yxserversettings/tasksettings/", token=token)[2]
    assert [t["Properties"]["BaselineSettings"]["Type"] for t in tasks["TaskSettings"]] == ["bios", "storage"]
    assert request("GET", baseline, token=token)[2]["InstallState"]["State"] == "Uninitialized"
    assert len(moxsim.call("providers")["providers"]) == 2
    moxsim.call("appliance_scenario", name="absent")
    assert request("GET", baseline, token=token)[0] == 404
    assert [p["root"] for p in moxsim.call("providers")["providers"]] == ["/redfish/v1/systems/1/yxvob"]
    with pytest.raises(MoxsimError):
        moxsim.call("appliance_scenario", name="nonesuch")


def test_task_queue_plain_and_expanded(moxsim, token):
    queue = "/redfish/v1/UpdateService/UpdateTaskQueue"
    status, _, empty = request("GET", "/redfish/v1/updateService/updatetaskqueue/", token=token)
    assert status == 200 and empty["Members"] == [] and empty["Members@odata.count"] == 0

    entries = [{"Name": "fw", "State": "Pending"}, {"Id": "seven", "Name": "drv", "State": "Complete"}]
    assert moxsim.call("taskqueue", entries=entries)["count"] == 2
    plain = request("GET", queue, token=token)[2]
    assert plain["Members"] == [{"@odata.id": queue + "/1"}, {"@odata.id": queue + "/seven"}]
    assert plain["Members@odata.count"] == 2 and isinstance(plain["Members@odata.count"], int)
    expanded = request("GET", queue + "/?$expand=.", token=token)[2]
    assert [(m["@odata.id"], m["State"]) for m in expanded["Members"]] == \
        [(queue + "/1", "Pending"), (queue + "/seven", "Complete")]
    assert expanded["Members@odata.count"] == 2
    assert request("GET", queue + "/seven", token=token)[2]["Name"] == "drv"

    # Replacing the entries drops the old ones; the repository expands alike.
    moxsim.call("taskqueue", entries=[])
    assert request("GET", queue + "/seven", token=token)[0] == 404
    moxsim.call("components", records=[{"Name": "zeta-fw.zip", "Version": "1.2"}])
    repo = request("GET", "/redfish/v1/UpdateService/ComponentRepository?$expand=.", token=token)[2]
    assert repo["Members"][0]["Version"] == "1.2"

    moxsim.call("taskqueue", absent=True)
    assert request("GET", queue, token=token)[0] == 404
    moxsim.call("reset")
    assert request("GET", queue, token=login(*account(moxsim))[0])[0] == 200


def test_sushy_reads_the_tree(moxsim):
    user, password = account(moxsim)
    moxsim.call("taskqueue", entries=[{"Name": "fw", "State": "Pending"}])
    script = """
import json, sushy
root = sushy.Sushy("http://127.0.0.1:8000/redfish/v1", username=%r, password=%r)
system = root.get_system("/redfish/v1/Systems/1")
manager = root.get_manager("/redfish/v1/Managers/1")
update = root.get_update_service()
print(json.dumps({"root": root.redfish_version, "power": str(system.power_state),
                  "resets": sorted(str(v) for v in system.get_allowed_reset_system_values()),
                  "manager": manager.identity, "update": update.identity}))
""" % (user, password)
    out = subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    seen = json.loads(out.stdout)
    assert seen["root"] == "1.6.0" and seen["manager"] == "1" and seen["update"] == "UpdateService"
    assert seen["resets"] and "on" in seen["power"].lower()


def test_redfishtool_lists_providers(moxsim, token):
    write("POST", "/redfish/v1/Providers", PROVIDER, token)
    user, password = account(moxsim)
    out = subprocess.run(["redfishtool", "-r", "127.0.0.1:8000", "-S", "Never", "-u", user, "-p", password,
                          "raw", "GET", "/redfish/v1/Providers"], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    listed = json.loads(out.stdout)
    assert listed["Members@odata.count"] == 1
    assert listed["Members"][0]["@odata.id"].startswith("/redfish/v1/Providers/")


def test_shipped_provider_document_publishes_the_agent_namespaces(moxsim, token):
    # What the agent relies on once its own provider document is posted.
    import pathlib
    shipped = json.loads((pathlib.Path(__file__).resolve().parents[2] / "schemas" / "VOBProvider_Bry10.json")
                         .read_text())
    status, headers, _ = write("POST", "/redfish/v1/Providers/", shipped, token)
    assert status == 201
    members = request("GET", "/redfish/v1/Providers/", token=token)[2]["Members"]
    agent = []
    for m in members:
        for r in request("GET", m["@odata.id"], token=token)[2].get("Resources", []):
            if r["href"].lower().endswith("/yxvob/"):
                agent.append(r)
    assert len(agent) == 1 and agent[0]["Type"]
    for r in shipped["Resources"]:
        assert request("GET", r["href"], token=token)[0] == 204
    status, _, doc = write("PUT", agent[0]["href"], {"Mode": "ondemand"}, token)
    assert status == 200 and doc["@odata.type"] == agent[0]["Type"]

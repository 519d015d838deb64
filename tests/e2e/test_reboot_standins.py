"""The host's reboot and maintenance-mode stand-ins and the per-case members
of the agent's namespaces that the reboot and clear-staging tests steer."""

import json
import pathlib
import subprocess

import pytest

from conftest import MoxsimError
from test_providers import AGENT_ROOT, PROVIDER, token, write  # noqa: F401
from test_redfish_service import request

STATE = pathlib.Path("/var/run/testbed/esxcli")


@pytest.fixture
def esxcli():
    if STATE.exists():
        for f in STATE.iterdir():
            f.unlink()
    STATE.mkdir(parents=True, exist_ok=True)

    def run(*args):
        return subprocess.run(["esxcli", *args], capture_output=True, text=True)
    return run


def calls():
    return [json.loads(line)["args"] for line in (STATE / "calls.jsonl").read_text().splitlines()]


def test_reboot_is_recorded_never_performed_and_moves_the_boot_time(esxcli):
    message = 'a "quoted" $HOME; reason'
    r = esxcli("system", "shutdown", "reboot", "-d", "60", "-r", message)
    assert r.returncode == 0, r.stderr
    assert calls()[-1] == ["system", "shutdown", "reboot", "-d", "60", "-r", message]
    # Without the uptime knob the boot time stays; with it a later query sees a fresh boot.
    assert esxcli("system", "stats", "uptime", "get").stdout == "86400000000\n"
    (STATE / "reboot_uptime").write_text("3000000\n")
    assert esxcli("system", "shutdown", "reboot", "-d", "10", "-r", "x").returncode == 0
    assert esxcli("system", "stats", "uptime", "get").stdout == "3000000\n"


@pytest.mark.parametrize("args,knobs,status", [
    (["-d", "60"], {}, 1),                      # no reason
    (["-d", "ten", "-r", "x"], {}, 1),          # no decimal delay
    (["-r", "x"], {}, 1),
    (["-d", "60", "-r", "x"], {"reboot_status": "1"}, 1),
    (["-d", "60", "-r", "x"], {"reboot_status": "3", "reboot_uptime": "5"}, 3),
])
def test_reboot_refusals_leave_the_boot_time(esxcli, args, knobs, status):
    for name, text in knobs.items():
        (STATE / name).write_text(text)
    r = esxcli("system", "shutdown", "reboot", *args)
    assert r.returncode == status and r.stderr
    assert not (STATE / "uptime").exists()


@pytest.mark.parametrize("knob,shown", [(None, "Disabled"), ("Enabled\n", "Enabled"), ("Disabled", "Disabled")])
def test_maintenance_mode_get(esxcli, knob, shown):
    if knob is not None:
        (STATE / "maintenance").write_text(knob)
    r = esxcli("system", "maintenanceMode", "get")
    assert (r.returncode, r.stdout) == (0, shown + "\n")
    assert esxcli("system", "maintenanceMode", "set").returncode == 2


def test_agent_members_per_case(moxsim, token):  # noqa: F811
    with pytest.raises(MoxsimError):
        moxsim.call("agent_members", namespace="Settings", members={"RequestStatus": "Staged"})
    assert write("POST", "/redfish/v1/Providers/", PROVIDER, token)[0] == 201
    # An empty namespace takes its first members; objects are replaced whole, null removes.
    got = moxsim.call("agent_members", namespace="Settings", members={
        "RequestStatus": "InstalledPendingReboot",
        "RebootOptions": {"Action": "IfNeeded", "DelaySeconds": 90, "RebootMessage": "m"}})
    assert got["path"] == AGENT_ROOT + "settings/"
    moxsim.call("agent_members", namespace="settings", members={
        "RebootOptions": {"Action": "No"}, "MessageID": "x"})
    moxsim.call("agent_members", namespace="Settings", members={"MessageID": None})
    status, _, doc = request("GET", AGENT_ROOT + "settings/", token=token)
    assert status == 200 and doc["@odata.type"] == PROVIDER["Resources"][1]["Type"]
    assert doc["RequestStatus"] == "InstalledPendingReboot" and doc["RebootOptions"] == {"Action": "No"}
    assert "MessageID" not in doc
    moxsim.call("agent_members", namespace="YXVOB", members={
        "LastBootUptime": "20260101120000", "OperationRequestor": "OS Administrator"})
    assert request("GET", AGENT_ROOT, token=token)[2]["OperationRequestor"] == "OS Administrator"
    # What the agent wrote reads back the same way.
    write("PATCH", AGENT_ROOT + "settings/", {"MessageID": "SystemNotInMaintenanceMode"}, token)
    assert moxsim.call("agent_members", namespace="Settings")["document"]["MessageID"] == \
        "SystemNotInMaintenanceMode"
    with pytest.raises(MoxsimError):
        moxsim.call("agent_members", namespace="nosuch", members={"a": 1})

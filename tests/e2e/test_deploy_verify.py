"""DEPLOY and VERIFY through the installed vob over a laid-out staging folder
with the stand-in deployment manager, against the simulated processor and the
host's esxcli stand-in: the deploy into the pending reboot with the service
registered for the verification, the boot time moved on, the verification
into "Activated" with the service removed, the forced verification, and a
verification killed while its deployment manager ran, verified again."""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import time

import pytest

import conftest
from conftest import ESXCLI, ONDEMAND_REFUSAL, SERVICE_FILES, booted_at, pid_of, service_installed
from service_support import faketime_env

WORK = pathlib.Path("/var/tmp/vob")
STAGING = WORK / "stagingdirectory"
STATUS_FILE = WORK / "logs" / "vob_deploy_results.txt"
RYX = pathlib.Path(os.environ.get("VOB_SOURCE_DIR", "")) / "testbed" / "ryx"
CTX = {}
BOOT = int(time.time()) - 86400
COMPONENTS = ["fw_bios_u30.exe", "sw_mgmt_tool.rpm"]


@pytest.fixture(autouse=True)
def ready(installed_vob, moxsim):
    CTX["vob"] = installed_vob
    CTX["moxsim"] = moxsim
    if ESXCLI.exists():
        shutil.rmtree(ESXCLI)
    ESXCLI.mkdir(parents=True)
    booted_at(BOOT)
    if WORK.exists():
        shutil.rmtree(WORK)
    WORK.mkdir(mode=0o700, parents=True)
    STAGING.mkdir(mode=0o700)
    for f in SERVICE_FILES:
        if f.exists():
            f.unlink()
    yield


def stand_in(preset, **keys):
    subprocess.run(["/usr/bin/python3", str(RYX / "install.py"), str(STAGING), "--preset", preset,
                    "--scenario", json.dumps(keys)], check=True)
    for name in COMPONENTS:
        (STAGING / name).write_text("component")
        os.chmod(STAGING / name, 0o644)


def request(state, verify="autoVerify"):
    m = CTX["moxsim"]
    m.call("preset", name="ondemand-mode-1")
    m.call("knob", name="redfish_require_session", value=False)
    m.call("agent_members", namespace="Settings", members={
        "RequestStatus": state, "OperationMode": "Online", "SaveLogs": False, "DirectDeploy": False,
        "UriBaselineVersion": "2026.12", "AdditionalMessageIDs": [], "WaitTimeInSeconds": 0})
    m.call("agent_members", namespace="YXVOB", members={
        "Mode": "ondemand", "StagingDirectory": str(STAGING), "IsSelfUpdate": False, "SelfUpdateStatus": "",
        "VOBCompName": "", "Verify": verify, "OperationRequestor": "OS Administrator"})
    m.call("agent_members", namespace="SystemInventory", members={
        "HasFailedDependencies": False, "NodeStatus": "ReadyToDeploy",
        "ComponentInventory": [{"ComponentFileName": n, "ComponentName": n, "DeploymentResult": "Pending"}
                               for n in COMPONENTS]})


def run(args):
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    p = subprocess.run([str(CTX["vob"])] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                       timeout=240)
    return p.returncode, p.stdout.decode(errors="replace")


def member(ns, name):
    return conftest.member(CTX["moxsim"], ns, name)


def results():
    return conftest.results(CTX["moxsim"])


def test_deploy_then_verify_after_the_reboot():
    stand_in("deploy_node_1")
    request("Staged")
    rc, out = run(["-deploy"])
    assert rc == 0, out
    assert member("Settings", "RequestStatus") == "InstalledPendingReboot"
    assert member("YXVOB", "Verify") == "autoVerify"
    booted = member("YXVOB", "LastBootUptime")
    assert len(booted) == 14 and booted.isdigit()
    assert results() == {"fw_bios_u30.exe": "SuccessRebootRequired", "sw_mgmt_tool.rpm": "Success"}
    assert STATUS_FILE.is_file()
    assert "For more details use vob -status command or review %s" % STATUS_FILE in out
    assert "Registering VOB service for autoVerification" in out
    assert service_installed()

    # Before a reboot the verification leaves the request as it was; the
    # on-demand service has done its part and goes.
    rc, out = run(["-verify"])
    assert "Requires reboot to activate some of the components" in out
    assert member("Settings", "RequestStatus") == "InstalledPendingReboot"
    assert member("YXVOB", "Verify") == "autoVerify"
    assert "Stopping and deregistering the service used for autoverification" in out
    assert not service_installed()

    # The host came up again ten seconds ago, long after the recorded boot.
    booted_at(int(time.time()) - 10)
    stand_in("verify_nothing_left")
    rc, out = run(["-verify"])
    assert rc == 0, out
    assert "Verification successful" in out
    assert member("Settings", "RequestStatus") == "Activated"
    assert member("YXVOB", "Verify") == "noVerify"
    assert member("YXVOB", "LastBootUptime") > booted
    assert results() == {"fw_bios_u30.exe": "Success", "sw_mgmt_tool.rpm": "Success"}
    assert "Stopping and deregistering" not in out

    # Done once: a second verification is refused.
    rc, out = run(["-verify"])
    assert (rc, out) == (1, "Verify command is not allowed as verification is already performed\n")


def test_forced_verification():
    stand_in("verify_nothing_left")
    request("InstalledPendingReboot")
    CTX["moxsim"].call("agent_members", namespace="YXVOB", members={"LastBootUptime": "20261201100000"})
    rc, out = run(["-verify", "force"])
    assert (rc, out.splitlines()[-1]) == (0, "Force Verification successful")
    assert member("Settings", "RequestStatus") == "Activated"
    assert member("YXVOB", "Verify") == "verifying"
    assert member("YXVOB", "LastBootUptime") == "20261201100000"


def verify_runs():
    f = pathlib.Path("/var/run/testbed/ryx/runs.jsonl")
    return [r for r in map(json.loads, f.read_text().splitlines()) if r.get("kind") == "verify"] if f.exists() else []


def verify_run_started(agent, before):
    """The deployment manager's process id once the verification's verify run has begun."""
    for _ in range(1500):
        manager = pid_of(lambda comm, cmdline: comm == "ryx_bin_x64" and b"-inputfileenc" in cmdline)
        if manager and len(verify_runs()) > before:
            return manager
        assert agent.poll() is None, "the verification ended before its verify run"
        time.sleep(0.1)
    pytest.fail("the verify run did not start")


def test_a_verification_killed_during_its_verify_run_is_verified_again():
    stand_in("verify_nothing_left", hang=True)
    request("InstalledPendingReboot")
    CTX["moxsim"].call("agent_members", namespace="YXVOB", members={"LastBootUptime": "20261201100000"})
    before = len(verify_runs())
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    agent = subprocess.Popen([str(CTX["vob"]), "-verify"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=env)
    manager = None
    try:
        manager = verify_run_started(agent, before)
        agent.send_signal(signal.SIGKILL)
        agent.wait()
        assert member("YXVOB", "Verify") == "verifying"
        # The verify run the killed agent started still holds the deployment lock: that verification runs.
        rc, out = run(["-verify"])
        assert (rc, out) == (1, ONDEMAND_REFUSAL + "\n")
    finally:
        if agent.poll() is None:
            agent.kill()
        if manager:
            os.kill(manager, signal.SIGTERM)
    for _ in range(100):
        if not pid_of(lambda comm, cmdline: comm == "ryx_bin_x64"):
            break
        time.sleep(0.1)
    else:
        pytest.fail("the verify run outlived its SIGTERM")
    assert member("Settings", "RequestStatus") == "InstalledPendingReboot"

    # Nothing holds the lock any more: "verifying" is what the killed run left.
    stand_in("verify_nothing_left")
    rc, out = run(["-verify"])
    assert (rc, out.splitlines()[-1]) == (0, "Verification successful"), out
    assert member("Settings", "RequestStatus") == "Activated"
    assert member("YXVOB", "Verify") == "noVerify"
    assert len(verify_runs()) == before + 2


# Under faketime at a thousand times the speed the verify run's hour passes in 3.6 s: the
# deployment manager that outlives it is killed and reaped by the agent, and only the
# agent's own texts reach the console.
def test_a_verify_run_past_its_time_limit_is_killed_and_reaped_quietly():
    stand_in("verify_nothing_left", hang=True)
    request("InstalledPendingReboot")
    CTX["moxsim"].call("agent_members", namespace="YXVOB", members={"LastBootUptime": "20261201100000"})
    before = len(verify_runs())
    p = subprocess.run([str(CTX["vob"]), "-verify"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=faketime_env(1000), timeout=600)
    console = (p.stdout + p.stderr).decode(errors="replace")
    log = "".join(f.read_text(errors="replace") for f in sorted(WORK.glob("vob_*.log")))
    assert len(verify_runs()) == before + 1, log[-3000:]
    assert "Timeout occurred = 3600000" in log
    assert [line for line in console.splitlines() if "QProcess" in line] == [], console
    assert p.returncode == 1, console
    assert not pid_of(lambda comm, cmdline: comm in ("ryx_bin_x64", "deploylock"))


def test_a_move_of_the_staging_folder_beside_a_verification_is_refused_and_the_verification_ends():
    moved = pathlib.Path("/var/tmp/movedstage")
    if moved.exists():
        shutil.rmtree(moved)
    # The verify run takes fifteen seconds, and is held still while the SET runs beside it.
    stand_in("verify_nothing_left", execution_details=[{"after": 15, "remove": True}])
    request("InstalledPendingReboot")
    CTX["moxsim"].call("agent_members", namespace="YXVOB", members={"LastBootUptime": "20261201100000"})
    before = len(verify_runs())
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    agent = subprocess.Popen([str(CTX["vob"]), "-verify"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    manager = None
    try:
        manager = verify_run_started(agent, before)
        os.kill(manager, signal.SIGSTOP)
        assert run(["-set", "StagingDirectory=" + str(moved)]) == (1, ONDEMAND_REFUSAL + "\n")
        assert not moved.exists()
        assert (STAGING / COMPONENTS[0]).read_text() == "component"
        assert agent.poll() is None, "refused while the verify run went on"
    finally:
        if manager:
            os.kill(manager, signal.SIGCONT)
    try:
        out, _ = agent.communicate(timeout=240)
    finally:
        if agent.poll() is None:
            agent.kill()
            agent.wait()
    assert (agent.returncode, out.decode().splitlines()[-1]) == (0, "Verification successful")
    assert member("Settings", "RequestStatus") == "Activated"
    assert member("YXVOB", "StagingDirectory") == str(STAGING)


def test_deploy_refused_in_a_pending_reboot_and_a_missing_folder():
    request("InstalledPendingReboot")
    rc, out = run(["-deploy"])
    assert (rc, out) == (1, "Current deploy status is InstalledPendingReboot. Deployment not allowed\n")
    shutil.rmtree(STAGING)
    request("Staged")
    rc, out = run(["-deploy"])
    assert rc == 1
    assert "Staging directory does not exists; deploy failed" in out
    assert member("Settings", "RequestStatus") == "InstallFailed"
    assert member("Settings", "MessageID") == "StagingDirectoryValidationFailed"
    args = [r.get("MessageArgs") for r in member("Settings", "AdditionalMessageIDs")
            if r.get("MessageID", "").endswith("StagingDirectoryValidationFailedDetail")]
    assert args == [[str(STAGING)]]



def test_a_failed_deploy_leaves_the_resolution_of_its_message_as_the_user_action():
    stand_in("deploy_node_253_failed")
    request("Staged")
    rc, out = run(["-deploy"])
    assert rc == 1, out
    assert member("Settings", "RequestStatus") == "InstallFailed"
    # The failure's record comes first; the list is padded with empty ones.
    records = member("Settings", "AdditionalMessageIDs")
    assert [r["MessageID"] for r in records] == ["VOB.2.4.0.ComponentFailedToDeploy"] + [""] * 9
    rc, out = run(["-status"])
    assert rc == 0, out
    action = [ln for ln in out.splitlines() if ln.startswith("User Action Needed.")]
    assert action == ["User Action Needed" + "." * 22 + ": The component sw_mgmt_tool.rpm failed to deploy."
                      "See the agent's log for details and retry the operation."]


def test_a_refused_installing_state_fails_the_deploy_before_the_deployment_manager_runs():
    stand_in("deploy_node_1")
    request("Staged")
    CTX["moxsim"].call("knob", name="refuse_writes", value=[
        {"path": "/redfish/v1/systems/1/yxvob/settings/", "method": "PATCH", "member": "RequestStatus",
         "value": "Installing"}])
    rc, out = run(["-deploy"])
    assert rc == 1, out
    assert (member("Settings", "MessageID"), member("Settings", "RequestStatus")) == ("Success", "Staged")
    assert "Deploying using baseline" not in out
    assert results() == {"fw_bios_u30.exe": "Pending", "sw_mgmt_tool.rpm": "Pending"}

"""DEPLOY and DEPLOYREBOOT in direct task-queue mode through the installed vob:
the entries' PATCHes, the settings writes, the installer's calls, the server
reset and its completion after the boot, and the agent's own package."""


import base64
import os
import pathlib
import random
import resource
import subprocess
import tempfile
import time

import pytest

from conftest import ESXCLI, esxcli_calls
from taskqueue_helpers import ready  # noqa: F401 (the autouse fixture)
from taskqueue_helpers import (COMPONENT_LOG, CTX, STAGING, WORK, agent, bundle_zip, entry, firmware_calls,
                               firmware_zip, member, patches, place, record, run, settings_values, transfers)


# ---- DEPLOY over a bundle and a firmware entry -------------------------------------

def test_deploy_takes_each_entry_installs_it_and_writes_it_back():
    place([entry(component=1), entry(component=2)],
          [record("drv-bundle.zip", bundle_zip()), record("fw-one.zip", firmware_zip("fw-one"))])
    rc, out = run("-deploy")
    assert rc == 0, out
    got = patches()
    assert [g[:2] for g in got] == [("1", "InProgress"), ("1", "Complete"), ("2", "InProgress"), ("2", "Complete")]
    assert got[0][2] == "!VOB!" and got[2][2] == "!VOB!"
    assert got[1][3] == "Success" and got[3][3] == "Success"
    assert "Component name : drv-bundle.zip" in got[1][2]
    assert got[3][2].endswith("flashed\n")
    assert settings_values("InstallOrStageOccurredViaMode") == ["DeployedInOnDemandMoxQueuedMode"]
    assert settings_values("MessageID") == ["MoxQueuedUpdateInProgress", "MoxQueuedUpdateCompleted"]
    assert member("YXVOB", "Verify") == "autoVerify"
    installs = [a for a in esxcli_calls() if a[:3] == ["software", "vib", "install"]]
    assert len(installs) == 1 and installs[0][-1].endswith("/offline-bundle.zip")
    fw = firmware_calls()
    assert len(fw) == 1 and fw[0]["args"] == ["-s", "-f"]
    assert transfers().count("drv-bundle.zip") >= 1 and transfers().count("fw-one.zip") >= 1
    # The component files and their folders are gone again.
    assert sorted(p.name for p in STAGING.iterdir() if not p.name.endswith(".log")) == []


def test_ordinary_components_are_each_installed_and_reported_complete():
    # Three bundles as a processor would queue them: made here, on no list anywhere.
    names = ["nic-driver-4.2.zip", "storage-hba-17.zip", "raid-utility-1.zip"]
    place([entry(component=n) for n in (1, 2, 3)], [record(n, bundle_zip()) for n in names])
    (ESXCLI / "install_output").write_text("completed")
    rc, out = run("-deploy")
    assert rc == 0, out
    got = patches()
    assert [g[:2] for g in got] == [(str(n), s) for n in (1, 2, 3) for s in ("InProgress", "Complete")]
    assert [g[3] for g in got[1::2]] == ["Success"] * 3
    for name, written in zip(names, got[1::2]):
        assert "Component name : %s" % name in written[2]
        assert "The update completed successfully." in written[2]
    installs = [a for a in esxcli_calls() if a[:3] == ["software", "vib", "install"]]
    assert [a[-1] for a in installs] == [str(STAGING / n[:-4] / "offline-bundle.zip") for n in names]
    assert all(n in transfers() for n in names)
    assert "could not be verified" not in out
    assert settings_values("MessageID") == ["MoxQueuedUpdateInProgress", "MoxQueuedUpdateCompleted"]


def test_execution_parameters_reach_the_firmware_one_for_one():
    place([entry(component=1)], [record("fw-p.zip", firmware_zip("fw-p"), ExecutionParameters="-s  -f")])
    rc, out = run("-deploy")
    assert rc == 0, out
    assert [c["args"] for c in firmware_calls()] == [["-s", "-f"]]


def test_failed_firmware_result_completes_the_entry_and_leaves_the_reset_behind_it():
    place([entry(component=1), entry(command="ResetServer")],
          [record("fw-bad.zip", firmware_zip("fw-bad", status=42))])
    rc, out = run("-deployreboot")
    # The exit status 42 completes the entry with a failed result; only a failure before the
    # installation or the failure code marks the walk failed, so the reset behind it is carried out.
    assert patches() == [("1", "InProgress", "!VOB!", None), ("1", "Complete", patches()[1][2], "UpdateFailed"),
                         ("2", "InProgress", "!VOB!", None), ("2", "InProgress", "!VOB!", None)]
    assert rc == 1
    assert "Skipping Reset server request" not in out
    assert len([a for a in esxcli_calls() if a[:3] == ["system", "shutdown", "reboot"]]) == 1
    assert settings_values("MessageID")[-1] == "MoxQueuedUpdateCompleted"


# ---- DEPLOYREBOOT over a bundle asking for a reset, then ResetServer ----------------

def test_deployreboot_resets_and_a_later_run_completes_the_reset():
    (ESXCLI / "install_output").write_text("finished-reboot")
    place([entry(component=1), entry(command="ResetServer")], [record("drv-reboot.zip", bundle_zip())])
    rc, out = run("-deployreboot")
    assert rc == 0, out
    got = patches()
    assert [g[:2] for g in got] == [("1", "InProgress"), ("1", "Complete"), ("2", "InProgress"), ("2", "InProgress")]
    assert got[1][3] == "SystemResetRequired"
    reboots = [a for a in esxcli_calls() if a[:3] == ["system", "shutdown", "reboot"]]
    assert len(reboots) >= 1
    recorded = member("YXVOB", "LastBootUptime")
    assert len(recorded) == 14 and recorded.isdigit()
    assert settings_values("MessageID")[-1] == "MoxQueuedUpdateRebootRequired"

    # The host has booted since: the next run, in update mode 85, completes the reset entry.
    (ESXCLI / "uptime").write_text(str(60 * 1000000))
    CTX["moxsim"].call("taskqueue_patches", clear=True)
    rc, out = run("-deployreboot")
    assert rc == 0, out
    assert patches() == [("2", "Complete", "!VOB!", "Success")]
    assert settings_values("MessageID")[-1] == "MoxQueuedUpdateCompleted"
    assert not [a for a in esxcli_calls() if a[:3] == ["system", "shutdown", "reboot"]][len(reboots):]


def test_deploy_without_reboot_permission_leaves_the_reset_to_the_operator():
    place([entry(command="ResetServer")])
    rc, out = run("-deploy")
    assert rc == 0, out
    assert patches() == [("1", "InProgress", "!VOB!", None), ("1", "InProgress", "!VOB!", None)]
    assert "Set the vob service mode to autodeployreboot" in out
    assert not [a for a in esxcli_calls() if a[:3] == ["system", "shutdown", "reboot"]]
    assert settings_values("MessageID")[-1] == "MoxQueuedUpdateCompleted"


# ---- the agent's own package --------------------------------------------------------

@pytest.mark.parametrize("version,installed", [("2019.04.00", True), ("2019.03.00", False)])
def test_vob_tools_package_is_installed_only_when_newer(version, installed):
    place([entry(component=1)], [record("vob-tools.zip", firmware_zip("vob-tools"), Name="Vob Tools", Version=version)])
    rc, out = run("-deploy")
    assert rc == 0, out
    got = patches()
    assert got[-1][1] == "Complete"
    if installed:
        assert got[-1][3] == "Success"
        assert len(firmware_calls()) == 1
        assert member("YXVOB", "IsSelfUpdate") is True
    else:
        assert got[-1][2:] == ("Component (vob-tools.zip) is already up to date. skipping the update", "AlreadyUpToDate")
        assert firmware_calls() == []
        assert member("YXVOB", "IsSelfUpdate") is False


def test_self_update_entry_left_in_progress_is_completed_by_the_new_agent():
    COMPONENT_LOG.parent.mkdir(parents=True, exist_ok=True)
    COMPONENT_LOG.write_text("\n=============== Vob Tool Installation Log ===============\nnew agent in place\n")
    place([entry(state="InProgress", ResultLog="!VOB!", Filename="vob-tools.zip")])
    agent(IsSelfUpdate=True, YXRYXPID=4711)
    rc, out = run("-deploy")
    assert rc == 0, out
    got = patches()
    assert got[0][:2] == ("1", "Complete") and got[0][3] == "Success"
    assert got[0][2].endswith("new agent in place\n")
    assert member("YXVOB", "IsSelfUpdate") is False
    assert member("YXVOB", "YXRYXPID") == 0


# ---- a long value from the processor ----------------------------------------------

# Ten MiB of parameters pass through six records of the main log. One token is longer than
# the host takes as a program argument, so the firmware cannot start and the entry fails.
# The run's cost is its CPU time, the agent's and what it ran, which a loaded machine
# does not stretch as it does the wall clock: laying the records out in time
# quadratic in their length costs minutes of it (bench/bench_long_parameters.py
# gives the run's figures).
LONG_PARAMETERS_MIB = 10
LONG_PARAMETERS_CPU_S = 60


def cpu_seconds(pid):
    """CPU time of a running process and of the children it has reaped."""
    fields = pathlib.Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return sum(int(f) for f in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def run_within_cpu(args, limit, timeout):
    """Runs vob; (exit status or "over its CPU time", console, CPU seconds of the run).
    A run whose CPU time passes the limit is stopped there."""
    CTX["moxsim"].call("redfish_requests", clear=True)
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with tempfile.TemporaryFile() as out:
        p = subprocess.Popen([str(CTX["vob"])] + list(args), stdout=out, stderr=subprocess.DEVNULL, env=env)
        began, used = time.monotonic(), 0.0
        while p.poll() is None and used <= limit and time.monotonic() - began < timeout:
            try:
                used = cpu_seconds(p.pid)
            except (OSError, IndexError):
                pass
            time.sleep(0.2)
        if p.poll() is None:
            p.kill()
        p.wait()
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        out.seek(0)
        status = p.returncode if used <= limit and p.returncode >= 0 else "over its CPU time"
        return status, out.read().decode(errors="replace"), used


def test_ten_mib_of_execution_parameters_cost_seconds_not_minutes():
    head = "-s -f --payload="
    size = LONG_PARAMETERS_MIB * 1024 * 1024
    value = (head + base64.b64encode(random.Random(51).randbytes(size)).decode())[:size]
    place([entry(component=1)], [record("fw-long.zip", firmware_zip("fw-long"), ExecutionParameters=value)])
    rc, out, cpu = run_within_cpu(["-deploy"], LONG_PARAMETERS_CPU_S, timeout=600)
    print("-deploy over %d MiB of parameters: status %s, %.1f s of CPU" % (LONG_PARAMETERS_MIB, rc, cpu))
    assert rc == 1, "-deploy: status %s after %.0f s of CPU" % (rc, cpu)
    assert [g[:2] for g in patches()] == [("1", "InProgress"), ("1", "Exception")]
    assert firmware_calls() == []
    # The record is written whole: its lines put together give the message back.
    log = (WORK / "vob_1.log").read_text()
    start = log.index(":: Execution Parameters is [") + 3
    assert log[start:log.index("\n\n", start)].replace("\n", "") == "Execution Parameters is [%s]" % value

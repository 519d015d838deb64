"""DEPLOY, DEPLOYREBOOT and VERIFY through the installed vob after a real
STAGE in the undetermined update mode (1): the deploy into the pending reboot
with the service registered for the verification, the reboot asked of the
host's esxcli stand-in (recorded, not done), and the verification once the
boot time has moved on, not before, and not when it went back."""

import time

from baseline_support import ready  # noqa: F401 (the autouse fixture)
from baseline_support import (ALPHA, BRANDED, DAY, DEBRANDED, FIRMWARE, PACKAGE, STAGING, TOOL, WORK, document,
                              installed, manager_version, member, progress, results, run, ryx_kinds, ryx_runs, scenario,
                              stage, states)
from conftest import booted_at, esxcli_calls, service_installed


def stamp(epoch):
    return time.strftime("%Y%m%d%H%M%S", time.localtime(epoch))


def seconds(text):
    return time.mktime(time.strptime(text, "%Y%m%d%H%M%S"))


def test_deploy_after_the_stage_then_verify_once_the_boot_time_moved_on():
    stage(DEBRANDED, [FIRMWARE, TOOL])
    booted = int(time.time()) - DAY
    booted_at(booted)
    scenario(exit=1, deploy_details={"components": [installed(FIRMWARE, 1, "SuccessRebootRequired"), installed(TOOL)]})
    rc, out = run("-deploy")
    assert rc == 0, out
    assert states() == ["Installing", "InstalledPendingReboot"]
    assert progress() == ["VerifyStagedFiles", "LaunchRYXInstall"]
    assert results() == {"fw_a.rpm": "SuccessRebootRequired", "sw_b.rpm": "Success"}
    assert document("SystemInventory")["NodeStatus"] == "SuccessRebootRequired"
    assert "Registering VOB service for autoVerification" in out and service_installed()
    assert abs(seconds(member("YXVOB", "LastBootUptime")) - booted) <= 1
    # The deploy run installs from the staging folder, with no dry-run lines
    # and no root variable.
    assert ryx_kinds() == ["-v", "deploy"]
    deploy = ryx_runs()[1]
    assert deploy["argv"][1:] == ["-inputfileenc", str(STAGING / "deployinputfile.txt")]
    assert deploy["lines"] == ["DEBUGLOGDIR=" + str(WORK), "SILENT=YES", "SOURCEPATH=" + str(STAGING)]
    assert "RYX_ROOT" not in deploy["env"] and "YXRYX_ROOT" not in deploy["env"]

    # No reboot yet: nothing is verified, the on-demand service has done its part.
    rc, out = run("-verify")
    assert "Requires reboot to activate some of the components. Use -activate command to reboot" in out
    assert "Stopping and deregistering the service used for autoverification" in out
    assert not service_installed()
    assert states() == [] and ryx_runs() == []
    assert (member("Settings", "RequestStatus"), member("YXVOB", "Verify")) == ("InstalledPendingReboot", "autoVerify")

    # A boot time earlier than the recorded one: the detection fails.
    booted_at(booted - 3600)
    rc, out = run("-verify")
    assert "Requires reboot to activate some of the components. Use -activate command to reboot" in out
    assert member("Settings", "MessageID") == "RebootDetectionFailed"
    assert states() == [] and ryx_runs() == []
    assert (member("Settings", "RequestStatus"), member("YXVOB", "Verify")) == ("InstalledPendingReboot", "autoVerify")

    # The host came up ten seconds ago: the deployment manager's verify run finds nothing left.
    now = int(time.time())
    booted_at(now - 10)
    scenario(verify_run={"needs_install": None})
    rc, out = run("-verify")
    assert (rc, out.splitlines()[-1]) == (0, "Verification successful")
    assert states() == ["Activated"]
    assert progress() == ["VerifyStagedFiles", "LaunchRYXVerify"]
    assert ryx_kinds() == ["-v", "verify"]
    assert ryx_runs()[1]["lines"][3:] == ["DRYRUN=YES", "COMBINED_REPORT=YES", "ONFAILEDDEPENDENCY=OMITCOMPONENT",
                                         "REPORTDIR=" + str(STAGING)]
    assert results() == {"fw_a.rpm": "Success", "sw_b.rpm": "Success"}
    assert member("YXVOB", "Verify") == "noVerify"
    assert abs(seconds(member("YXVOB", "LastBootUptime")) - (now - 10)) <= 1


def test_deployreboot_has_the_host_reboot_and_the_verification_follows():
    stage(BRANDED, [ALPHA, PACKAGE])
    scenario(version=manager_version(BRANDED), exit=1,
             deploy_details={"components": [installed(ALPHA, 1, "SuccessRebootRequired"), installed(PACKAGE)]})
    rc, out = run("-deployreboot")
    assert (rc, out.splitlines()[-1]) == (0, "System is going to be rebooted in 60 seconds"), out
    assert states() == ["Installing", "InstalledPendingReboot", "Activating"]
    assert progress()[-1] == "RebootingSystem"
    assert ["system", "shutdown", "reboot", "-d", "60", "-r", "Server restarts for updates"] in esxcli_calls()
    assert "Registering VOB service for autoVerification" in out and service_installed()
    assert ryx_kinds() == ["-v", "deploy"]

    # The stand-in reboots nothing; the boot time moves on when the test says so.
    booted_at(int(time.time()) - 10)
    scenario(version=manager_version(BRANDED))
    rc, out = run("-verify")
    assert (rc, out.splitlines()[-1]) == (0, "Verification successful")
    assert "Stopping and deregistering the service used for autoverification" in out and not service_installed()
    assert states() == ["Activated"]
    # The branded deployment manager has no verify run: its version is checked, every component taken as active.
    assert ryx_kinds() == ["-v"]
    assert results() == {ALPHA["filename"]: "Success", PACKAGE["filename"]: "Success"}

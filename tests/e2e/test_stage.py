"""STAGE through the installed vob over bundle images that the simulated
processor inserts as virtual media: refused on the baseline road while queued
updates are off, only clearing in task-queue mode, and staged in the
undetermined update mode (1), debranded and branded, with the deployment
manager's runs, the inventory and the progress the processor sees; and the
failures of a signature and of the mount."""

import json
import os
import pathlib
import shutil

import pytest

from baseline_support import ready  # noqa: F401 (the autouse fixture)
from baseline_support import (ALPHA, BRANDED, BUNDLE_VERSION, BUNDLE_XML, CTX, DEBRANDED, FIRMWARE, FOR_THIS_SERVER,
                              MOUNT_POINT, PACKAGE, STAGING, TOOL, URI, WORK, bundle, document, log_text, media_calls,
                              member, mounted, progress, record, run, ryx_kinds, ryx_runs, scenario, stage, staged,
                              states)
from conftest import assert_no_secret_below, working_folder

SECRET = "pw-7d41c9"
# The deployment manager's files a debranded staging leaves beside the components
# (with the public key its hash files were checked against).
DEBRANDED_MANAGER = ["NEWMOX5.pem", "RYXRegistryEN.json", "bp001234.xml", "gatherlogs.sh", "masterdependency.xml",
                     "platformdependency.xml", "ryx820_b1.txt", "ryx_aggr_linux64.compsig", "ryx_aggr_linux64.hash",
                     "stageinputfile.txt", "x64", "x64/dwexdriver", "x64/dwexdriver/dwex.ko", "x64/libyxoncfg64.so",
                     "x64/rest", "x64/rest/moxrest", "x64/rest/moxrest_dwex.so", "x64/rest/redfish.conf",
                     "x64/ryx_bin_x64", "x64/ryx_drop_table_x64", "x64/ryx_migration_x64", "x64/ryx_service_x64",
                     "x64/yxoncfg", "zoqi_cn.qm", "zoqi_en.qm", "zoqi_ja.qm"]
PACKAGES = str(MOUNT_POINT / "packages")


def test_queued_updates_mode_skips_staging_after_clearing():
    """In task-queue mode the factory's stage graph only clears the folder."""
    bundle(DEBRANDED)
    m = CTX["moxsim"]
    m.call("preset", name="ondemand-mode-83")
    m.call("knob", name="redfish_require_session", value=False)
    working_folder()
    STAGING.mkdir(mode=0o700, exist_ok=True)
    (STAGING / "old.rpm").write_text("old")
    rc, out = run("-stage")
    assert rc == 1, out
    assert "Mox queued updates mode is enabled, staging operation is not required" in out
    assert "Staging in progress" not in out
    assert states() == []
    assert not (STAGING / "old.rpm").exists()
    assert media_calls() == [] and ryx_runs() == []


def test_a_baseline_request_with_queued_updates_off_is_not_staged():
    bundle(DEBRANDED, preset="stage-request", retries=2, delay=30, reboot={"Action": "Always"},
           install_set=["sw_b.rpm"], direct_deploy=True, save_logs=True)
    settings = document("Settings")
    assert settings["UriBaseline"] == URI and settings["StageRetryCount"] == 2
    assert settings["InstallSet"] == [{"InstallComponent": "sw_b.rpm"}] and settings["DirectDeploy"] is True
    rc, out = run("-stage")
    assert (rc, out) == (1, "Firmware update request is not supported\n")
    assert "Mode of update is detected as 82." in log_text()
    assert states() == [] and media_calls() == [] and ryx_runs() == []


def test_debranded_bundle_staged_in_the_undetermined_mode():
    bundle(DEBRANDED, password=SECRET)
    # The processor's account, stored for the deployment manager's own login.
    rc, out = run("-set", "MOXUSERNAME=admin", "MOXPASSWORD=" + SECRET)
    assert rc == 0, out
    scenario(dry_run={"needs_install": [FIRMWARE, TOOL]})
    rc, out = run("-stage")
    assert rc == 0, out
    assert "Mode of update is detected as 1." in log_text()
    assert "Staged 2 components to [%s]" % STAGING in out.splitlines()
    assert states() == ["Staging", "Staged"]
    assert progress() == ["Success", "VirtualMediaMountSuccesfull", "CopyingRequiredFiles", "LaunchRYXStaging",
                          "StageComponent"]
    assert member("Settings", "UriBaselineVersion") == BUNDLE_VERSION
    inventory = document("SystemInventory")
    assert inventory["ComponentInventory"] == [record(FIRMWARE), record(TOOL)]
    assert (inventory["ComponentCount"], inventory["FirmwareComponentCount"],
            inventory["SoftwareAndDriverComponentCount"]) == (2, 1, 1)
    assert inventory["NodeStatus"] == "ReadyToDeploy" and inventory["RebootRequiredAfterDeploy"] is True

    # The version query, then one dry run over the bundle's own package folder,
    # its input file encrypted with a key handed over on standard input.
    assert ryx_kinds() == ["-v", "stage"]
    dry = ryx_runs()[1]
    assert dry["argv"][1:] == ["-overridedb", "-inputfileenc", str(STAGING / "stageinputfile.txt")]
    assert dry["cwd"] == str(STAGING / "x64")
    assert dry["env"].get("RYX_ROOT") == PACKAGES and "YXRYX_ROOT" not in dry["env"]
    assert len(dry["key"]) == 32 and dry["stdin_open"] is True
    assert dry["lines"][0] == "DEBUGLOGDIR=" + str(WORK)
    assert dry["lines"][1:] == ["SILENT=YES", "SOURCEPATH=" + PACKAGES, "DRYRUN=YES", "COMBINED_REPORT=YES",
                                "ONFAILEDDEPENDENCY=OMITCOMPONENT", "REPORTDIR=" + str(STAGING), "", "[TARGETS]",
                                "HOST=localhost", "USECURRENTCREDENTIAL=YES", "MOX_USERNAME=admin",
                                "MOX_PASSWORD=" + SECRET, "[END]"]
    assert dry["targets"] == {"HOST": "localhost", "USECURRENTCREDENTIAL": "YES", "MOX_USERNAME": "admin",
                              "MOX_PASSWORD": SECRET}
    # The password reaches the deployment manager only inside that file.
    assert_no_secret_below(WORK, SECRET)

    names = staged()
    assert len([n for n in names if n.startswith("RYX_Combined_Report_")]) == 1
    assert [n for n in names if not n.startswith("RYX_Combined_Report_")] == sorted(
        DEBRANDED_MANAGER + ["fw_a.compsig", "fw_a.rpm", "sw_b.compsig", "sw_b.rpm"])
    assert media_calls() == ["insert", "eject"]
    assert mounted() == [] and not (MOUNT_POINT.exists() and any(MOUNT_POINT.iterdir()))


def test_branded_bundle_staged_with_its_database_and_verified_components():
    stage(BRANDED, [ALPHA, PACKAGE])
    log = log_text()
    assert "Mode of update is detected as 1." in log
    assert states() == ["Staging", "Staged"]
    assert document("SystemInventory")["ComponentInventory"] == [record(ALPHA), record(PACKAGE)]
    # Both components checked after the first copy and after the second; the
    # third, not for this server, never reaches the staging folder.
    assert log.count("Checksig verification of RPMs has succeeded.") == 2
    assert log.count("Signer information for the component=[sw_tool-1.0-1.noarch.rpm] verified.") == 2
    assert "Removing VOB component" not in log
    names = staged()
    assert {"fw_alpha.scexe", "sw_tool-1.0-1.noarch.rpm", "bp001234.xml", "x64/yxryx_bin_x64",
            "x64/yxryx_drop_table_x64"} <= set(names)
    assert "nic_other.scexe" not in names and "db" not in names
    # The dry run reads the bundle's package folder under the branded root; 7.5 gets no credentials.
    assert ryx_kinds() == ["-v", "stage"]
    dry = ryx_runs()[1]
    assert dry["env"].get("YXRYX_ROOT") == PACKAGES and "RYX_ROOT" not in dry["env"]
    assert dry["lines"] == ["SILENT=YES", "SOURCEPATH=" + PACKAGES, "DRYRUN=YES", "COMBINED_REPORT=YES",
                            "ONFAILEDDEPENDENCY=OMITCOMPONENT", "REPORTDIR=" + str(STAGING)]
    assert dry["targets"] is None
    assert media_calls() == ["insert", "eject"] and mounted() == []


def test_first_branded_stage_on_a_fresh_machine_stages_what_the_bundle_names():
    """No staging folder yet: STAGE makes it before it copies the bundle
    database, so the bundle's own list selects the component for this server."""
    bundle({"release": "7.5", "files": BUNDLE_XML, "components": [
        {"file": "fw_alpha.scexe", "fixture": "listed/fw_alpha.scexe", "keys": FOR_THIS_SERVER},
        {"file": "nic_other.scexe", "fixture": "listed/fw_alpha.scexe", "keys": ["pci:lan:8086"]}]},
        password=SECRET)
    assert not STAGING.exists()
    rc, out = run("-set", "MOXUSERNAME=admin", "MOXPASSWORD=" + SECRET)
    assert rc == 0, out
    scenario(version="7.5.0", dry_run={"needs_install": [ALPHA]})
    rc, out = run("-stage")
    assert (rc, CTX["before"], states()) == (0, "Pending", ["Staging", "Staged"]), out
    assert "Copying BaselineDB.pdb file to staging directory failed." not in log_text()
    assert "Staged 1 components to [%s]" % STAGING in out.splitlines()
    assert document("SystemInventory")["ComponentInventory"] == [record(ALPHA)]
    names = staged()
    assert "fw_alpha.scexe" in names and "nic_other.scexe" not in names and "db" not in names
    assert ryx_kinds() == ["-v", "stage"]
    assert (STAGING.stat().st_mode & 0o777, STAGING.stat().st_uid) == (0o700, 0)


@pytest.mark.parametrize("tamper,message,line", [
    (["no-bundle-xml"], "BaselineUriIsNotAnWYN", "Mounted ISO is not an WYN image Staging Failed"),
    (["missing-program"], "YXRYXExecutionError", "Mounted WYN does not contain RYX; Staging Failed"),
    ([], "StagingDirectoryCreationFailed", "Staging directory creation failed; stage failed")],
    ids=["not-a-bundle", "no-deployment-manager", "sound-bundle"])
def test_a_staging_folder_that_cannot_be_made_fails_the_stage_after_the_bundles_checks(tamper, message, line):
    """Below a folder others may write to, the staging folder is not made: the
    bundle database is not copied, the bundle is still checked, and the stage
    fails on what the checks find or, when they pass, on the folder."""
    shared = pathlib.Path("/var/tmp/shared")
    below = shared / "stagingdirectory"
    if shared.exists():
        shutil.rmtree(shared)
    shared.mkdir()
    os.chmod(shared, 0o777)
    # The bundle XML that BRANDED adds goes with the builder's own.
    bundle(dict(BRANDED, tamper=tamper, files={} if "no-bundle-xml" in tamper else BUNDLE_XML))
    CTX["moxsim"].call("agent_members", namespace="YXVOB", members={"StagingDirectory": str(below)})
    scenario(version="7.5.0", dry_run={"needs_install": [ALPHA]})
    rc, out = run("-stage")
    assert rc == 1, out
    assert line in out.splitlines(), out
    assert states() == ["Staging", "StageFailed"]
    assert member("Settings", "MessageID") == message
    assert "Copying BaselineDB.pdb file to staging directory failed." in log_text()
    assert not below.exists()
    assert ryx_kinds() == []
    assert mounted() == []


# (what goes wrong, the bundle, the virtual media) -> (exit status, the message id, the user's line,
# the stand-in's runs, the media calls); every row ends "StageFailed" with the staging folder emptied
# or never filled.
FAILURES = [
    pytest.param(dict(DEBRANDED, tamper=["bad-signature"]), "drive", "RYXSecurityVerficationFailed",
                 "Signature verification of RYX files failed; Staging Failed", [], ["insert", "eject"],
                 id="deployment-manager-signature"),
    # Refused before the remaining files, whose copy would fail without the driver folder.
    pytest.param(dict(DEBRANDED, tamper=["bad-signature", "no-driver"]), "drive", "RYXSecurityVerficationFailed",
                 "Signature verification of RYX files failed; Staging Failed", [], ["insert", "eject"],
                 id="deployment-manager-signature-before-the-remaining-files"),
    pytest.param(dict(BRANDED, components=[{"file": "fw_unlisted.scexe", "fixture": "unlisted/fw_unlisted.scexe",
                                            "keys": FOR_THIS_SERVER}]),
                 "drive", "CompSecurityVerficationFailed", "Signature verification of components failed; Staging Failed",
                 ["-v"], ["insert", "eject"], id="component-signature"),
    # The refused insert is tried three times by the request path, then nothing is ejected.
    pytest.param(DEBRANDED, "busy", "VirtualMediaBusy", "ISO Mounting failed; Staging Failed", [], ["insert"] * 3,
                 id="media-busy"),
    pytest.param(DEBRANDED, "nothing", "VirtualMediaMountingFailed", "ISO Mounting failed; Staging Failed", [],
                 ["insert", "eject"], id="no-drive-appears"),
]


@pytest.mark.parametrize("description,media,message,line,runs,calls", FAILURES)
def test_stage_failures(description, media, message, line, runs, calls):
    bundle(description)
    CTX["moxsim"].call("knob", name="vmedia_host", value=media)
    scenario(dry_run={"needs_install": [FIRMWARE]})
    rc, out = run("-stage")
    assert rc == 1
    assert line in out.splitlines(), out
    assert states() == ["Staging", "StageFailed"]
    assert member("Settings", "MessageID") == message
    assert ryx_kinds() == runs
    assert media_calls() == calls
    assert mounted() == []
    assert [p for p in staged() if not p.endswith(".log")] == []
    assert "Staged" not in out


SETTINGS_PATH = "/redfish/v1/systems/1/yxvob/settings/"
APPLIANCE_PATH = "/redfish/v1/systems/1/yxserversettings/firmwaredriverbaselinesettings/"


def refused():
    """(method, path, body) of the writes the processor refused in the last run."""
    return [(r["method"], r["path"], json.loads(bytes.fromhex(r["body_hex"]) or b"{}"))
            for r in CTX["moxsim"].call("redfish_requests")["requests"] if "refused" in r]


def test_a_refused_staging_state_fails_the_stage_before_anything_is_staged():
    bundle(DEBRANDED)
    scenario(dry_run={"needs_install": [FIRMWARE, TOOL]})
    CTX["moxsim"].call("knob", name="refuse_writes", value=[
        {"path": SETTINGS_PATH, "method": "PATCH", "member": "RequestStatus", "value": "Staging"}])
    rc, out = run("-stage")
    assert rc == 1, out
    assert "Staging in progress" not in out
    assert "Failed to set state & message" in log_text()
    assert [b for _, _, b in refused()] == [{"RequestStatus": "Staging"}] * 3
    assert (member("Settings", "MessageID"), member("Settings", "RequestStatus")) == ("Success", "Pending")
    assert media_calls() == [] and ryx_runs() == [] and staged() == []


def test_a_refused_mirror_of_the_staging_state_does_not_stop_the_stage():
    bundle(DEBRANDED, requestor="YXLumet")
    m = CTX["moxsim"]
    m.call("appliance_scenario", name="staged-scheduled")
    scenario(dry_run={"needs_install": [FIRMWARE, TOOL]})
    m.call("knob", name="refuse_writes", value=[{"path": APPLIANCE_PATH}])
    rc, out = run("-stage")
    assert rc == 0, out
    assert "Staged 2 components to [%s]" % STAGING in out.splitlines()
    assert "Failed to update OS Settings name space" not in log_text()
    assert states() == ["Staging", "Staged"]
    # every state was offered to the appliance, which kept its own
    mirrored = [b["InstallState"]["State"] for method, _, b in refused() if method == "PATCH"]
    assert mirrored == ["Staging"] * 3 + ["Staged"] * 3
    assert m.call("redfish_get", path=APPLIANCE_PATH)["resource"]["InstallState"]["State"] == "Staged"

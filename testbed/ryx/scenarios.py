#!/usr/bin/python3
"""Named scenarios of the deployment-manager stand-in for the report readers:
dry runs, verify runs and install details. install.py --preset NAME writes
one as the scenario knob; `scenarios.py NAME` prints it as JSON, so that a
test can compare what the agent read with what the stand-in wrote.

File names are neutral and made up. The earlier agent packages and the
SATA driver package named here are ones the agent knows by name."""
import json
import sys

AGENT_SAME = {"filename": "vob-tools-2.4.0.exe", "name": "Vob Tools", "version": "2.4.0",
              "installedversion": "2.4.0", "reboot_required": "No", "type": "Software"}
AGENT_HIGHER = {"filename": "vob-tools-2.5.0.exe", "name": "VOB TOOLS for Linux", "version": "2.5.0",
                "installedversion": "2.4.0", "reboot_required": "no", "type": "Software"}
OLD_AGENTS = [{"filename": "VOBTOOLS_1.50.exe", "name": "old agent", "version": "1.5"},
              {"filename": "yxvob_agent_1.10.exe", "name": "old agent", "version": "1.1"},
              {"filename": "vob-2.3.1-4.linux.x86_64.rpm", "name": "old agent rpm", "version": "2.3.1"}]
DRIVER = "sata_raid_11.exe"

FIRMWARE = {"filename": "fw_bios_u30.exe", "name": "System BIOS U30", "version": "2.10",
            "installedversion": "2.02", "reboot_required": "YES", "type": "Firmware"}
NIC = {"filename": "fw_nic_q5.exe", "name": "Network adapter firmware", "version": "5.1",
       "installedversion": "", "reboot_required": "required", "type": "FIRMWARE"}
TOOL = {"filename": "sw_mgmt_tool.rpm", "name": "Management tool", "version": "11.0",
        "installedversion": "10.4", "reboot_required": "No", "type": "software"}
DRV = {"filename": "drv_storage_x.rpm", "name": "Storage driver", "version": "3.3",
       "installedversion": "3.1", "reboot_required": "", "type": "Driver"}
UNTYPED = {"filename": "misc_bundle.exe", "name": "Miscellaneous", "version": "1",
           "installedversion": "1", "reboot_required": "Maybe"}

PRESETS = {
    # Earlier agent packages, the agent's higher version, types, reboot texts in
    # any case, failed dependencies (one with the signature text in capitals),
    # omitted components.
    "stage_mixed": {"dry_run": {
        "needs_install": OLD_AGENTS + [FIRMWARE, NIC, TOOL, AGENT_HIGHER, DRV, UNTYPED],
        "has_failed_dependencies": True, "has_omitted_components": True,
        "failed_dependencies": [
            {"filename": "fw_ctl_z.exe", "name": "Controller firmware", "version": "7", "reason": "@SIGNATURE"},
            {"filename": "sw_agent_y.rpm", "name": "Agent Y", "version": "2", "reason": "Needs a newer kernel"}]}},
    # The agent's own version first: it is taken out and nothing after it is looked at.
    "stage_agent_same": {"dry_run": {
        "needs_install": [FIRMWARE, AGENT_SAME] + OLD_AGENTS[:1] + [TOOL],
        "has_failed_dependencies": False, "has_omitted_components": False}},
    "verify_nothing_left": {"verify_run": {"needs_install": None}},
    "verify_one_driver": {"verify_run": {"needs_install": [
        {"filename": DRIVER, "name": "SATA RAID driver", "version": "11"}]}},
    "verify_two_left": {"verify_run": {"needs_install": [
        {"filename": FIRMWARE["filename"], "name": FIRMWARE["name"], "version": "2.10"},
        {"filename": DRIVER, "name": "SATA RAID driver", "version": "11"},
        {"filename": TOOL["filename"], "name": TOOL["name"], "version": "11.0"}]}},
    # Install details: a repeated name, empty versions, ResultCode 0, 1 and 2,
    # a failed component; the node code is the exit status unless "node" is set.
    "deploy_mixed": {"deploy_details": {"failed_dependencies": True, "count": 4, "components": [
        {"name": FIRMWARE["filename"], "description": FIRMWARE["name"], "installed": "2.10",
         "previous": "2.02", "result_code": 1, "return_code": "SuccessRebootRequired"},
        {"name": NIC["filename"], "description": NIC["name"], "installed": "", "previous": "",
         "result_code": 2, "success": False, "return_code": "Failed"},
        {"name": TOOL["filename"], "description": TOOL["name"], "installed": "10.9", "previous": "10.4",
         "result_code": 0, "return_code": "Success"},
        {"name": TOOL["filename"], "description": TOOL["name"], "installed": "11.0", "previous": "10.4",
         "result_code": 0, "return_code": "Success"}]}},
    # Deploy runs by node code: the exit status becomes the report's node code.
    "deploy_node_0": {"exit": 0, "deploy_details": {"components": [
        {"name": TOOL["filename"], "description": TOOL["name"], "installed": "11.0", "previous": "10.4"}]}},
    "deploy_node_1": {"exit": 1, "deploy_details": {"components": [
        {"name": FIRMWARE["filename"], "description": FIRMWARE["name"], "installed": "2.10", "previous": "2.02",
         "result_code": 1, "return_code": "SuccessRebootRequired"},
        {"name": TOOL["filename"], "description": TOOL["name"], "installed": "11.0", "previous": "10.4"}]}},
    "deploy_node_3": {"exit": 3, "deploy_details": {"components": []}},
    "deploy_node_255": {"exit": 255, "deploy_details": {"installer_success": False, "components": []}},
    "deploy_node_253_failed": {"exit": 253, "deploy_details": {"installer_success": False, "components": [
        {"name": FIRMWARE["filename"], "description": FIRMWARE["name"], "installed": "2.10", "previous": "2.02"},
        {"name": NIC["filename"], "description": NIC["name"], "success": False, "return_code": "Failed"},
        {"name": TOOL["filename"], "description": TOOL["name"], "success": False, "return_code": "Failed"}]}},
    # The run ends without writing its report; a run that never ends.
    "deploy_no_report": {"exit": 0, "install_details": None},
    "deploy_hang": {"hang": True, "install_details": None},
}


def preset(name, **overrides):
    out = json.loads(json.dumps(PRESETS[name]))
    out.update(overrides)
    return out


if __name__ == "__main__":
    json.dump(preset(sys.argv[1]), sys.stdout)
    sys.stdout.write("\n")

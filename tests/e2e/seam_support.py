"""Runs of the installed vob stopped at a seam on the baseline road: moxsim
holds the reply of the write that opens a window (the write is made; the run
waits for its answer) and the run is killed there with SIGKILL."""

import os
import subprocess

from baseline_support import CTX, DEBRANDED, FIRMWARE, TOOL, installed, scenario, stage
from conftest import esxcli_calls
from service_support import wait_for

AGENT = "/redfish/v1/systems/1/yxvob/"
SETTINGS = AGENT + "settings/"


def state_write(state):
    """The rule of the settings write that moves the request to state."""
    return {"path": SETTINGS, "member": "RequestStatus", "value": state}


def reboots():
    """The host reboots asked of the esxcli stand-in."""
    return [c for c in esxcli_calls() if c[:3] == ["system", "shutdown", "reboot"]]


def held():
    return any(r.get("held") for r in CTX["moxsim"].call("redfish_requests")["requests"])


def killed_at(args, rule):
    """The command run until moxsim holds the reply of the write the rule
    names, then killed; the hold is released once it is gone."""
    m = CTX["moxsim"]
    m.call("redfish_requests", clear=True)
    m.call("redfish_hold", rules=[rule])
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    p = subprocess.Popen([str(CTX["vob"])] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, env=env)
    try:
        assert wait_for(lambda: held() or p.poll() is not None, 300)
        assert p.poll() is None, "the run ended before its seam"
    finally:
        p.kill()
        p.wait()
    m.call("redfish_release")


def staged_needing_reboot():
    """A real STAGE, with the deploy run to come finding that its firmware
    needs a reboot to take effect."""
    stage(DEBRANDED, [FIRMWARE, TOOL])
    scenario(exit=1, deploy_details={"components": [installed(FIRMWARE, 1, "SuccessRebootRequired"), installed(TOOL)]})

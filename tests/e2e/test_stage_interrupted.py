"""A STAGE killed while its deployment manager's dry run runs, and a DEPLOY
killed while it installs, through the installed vob in the undetermined update
mode (1): the deployment manager a killed run left is never joined by a second
one, the next command closes the interrupted request, and once the processor
asks again the bundle is staged over the image the killed run left mounted."""

import os
import signal
import subprocess

from baseline_support import ready  # noqa: F401 (the autouse fixture)
from baseline_support import (CTX, DEBRANDED, FIRMWARE, MOUNT_POINT, TOOL, bundle, installed, media_calls, member,
                              mounted, run, ryx_kinds, scenario, stage, states)
from conftest import ONDEMAND_REFUSAL, pid_of
from service_support import wait_for

DRY_RUN = {"needs_install": [FIRMWARE, TOOL]}


def deployment_manager():
    return pid_of(lambda comm, cmdline: comm == "ryx_bin_x64")


def killed_when_the_deployment_manager_runs(command, kind):
    """The command started and killed once the deployment manager's run of that kind has begun."""
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    p = subprocess.Popen([str(CTX["vob"]), command], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        assert wait_for(lambda: kind in ryx_kinds(), 240)
    finally:
        p.kill()
        p.wait()
    manager = deployment_manager()
    assert manager is not None, "the deployment manager outlives the agent"
    return manager


def ended(manager):
    os.kill(manager, signal.SIGTERM)
    assert wait_for(lambda: deployment_manager() is None, 60)


def teardown_function():
    manager = deployment_manager()
    if manager is not None:
        ended(manager)


def test_stage_killed_during_its_dry_run_is_closed_and_staged_again():
    bundle(DEBRANDED)
    # The dry run takes a minute unless ended earlier.
    scenario(dry_run=DRY_RUN, execution_details=[{"after": 60, "remove": True}])
    dry_run = killed_when_the_deployment_manager_runs("-stage", "stage")
    assert str(MOUNT_POINT) in mounted()

    # Refused while that dry run runs: no second one beside it.
    assert run("-stage") == (1, ONDEMAND_REFUSAL + "\n")
    assert ryx_kinds() == []
    assert member("Settings", "RequestStatus") == "Staging"

    ended(dry_run)
    # The next STAGE closes the interrupted request, then is refused in the state it left.
    rc, out = run("-stage")
    assert (rc, out.splitlines()) == (1, ["Current deploy status is StageFailed. Staging not allowed"])
    assert states() == ["StageFailed"]
    rc, out = run("-status")
    assert "Staging is in progress" not in out

    # The processor asks again: staged over the mount the killed run left.
    CTX["moxsim"].call("agent_members", namespace="Settings", members={"RequestStatus": "Pending"})
    scenario(dry_run=DRY_RUN)
    rc, out = run("-stage")
    assert rc == 0, out
    assert states() == ["Staging", "Staged"]
    assert ryx_kinds() == ["-v", "stage"]
    assert media_calls() == ["eject", "insert", "eject"]
    assert mounted() == []


def test_deploy_killed_while_the_deployment_manager_installs_is_closed_as_failed():
    stage(DEBRANDED, [FIRMWARE, TOOL])
    scenario(deploy_details={"components": [installed(FIRMWARE), installed(TOOL)]},
             execution_details=[{"after": 60, "remove": True}])
    manager = killed_when_the_deployment_manager_runs("-deploy", "deploy")
    assert member("Settings", "RequestStatus") == "Installing"

    assert run("-deploy") == (1, ONDEMAND_REFUSAL + "\n")
    assert ryx_kinds() == []
    ended(manager)
    rc, out = run("-deploy")
    assert (rc, out.splitlines()) == (1, ["Current deploy status is InstallFailed. Deployment not allowed"])
    assert states() == ["InstallFailed"] and ryx_kinds() == []

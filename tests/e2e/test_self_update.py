"""The agent's own package in a staged bundle, through the installed vob in
the undetermined update mode (1): DEPLOY hands over to the new version
without running the deployment manager; the new package's installation saves
the settings with the state of the update and marks an initialisation
pending; DEPLOYFINISH with the installation's return code records the agent's
outcome, removes its package and carries on with the interrupted deploy."""

import pytest

from baseline_support import ready  # noqa: F401 (the autouse fixture)
from baseline_support import (ALPHA, BUNDLE_XML, FOR_THIS_SERVER, LOCAL, STAGING, component, document, installed,
                              member, run, ryx_kinds, scenario, stage, states)

AGENT_PACKAGE = component("vob-2.5.0-1.linux.x86_64.rpm", "VOB TOOLS for Linux", "Software", version="2.5.0",
                          installed="2.4.0")
BUNDLE = {"release": "7.5", "files": BUNDLE_XML, "components": [
    {"file": "fw_alpha.scexe", "fixture": "listed/fw_alpha.scexe", "keys": FOR_THIS_SERVER},
    {"file": AGENT_PACKAGE["filename"], "rpmbuild": True, "signer": "known-1", "keys": FOR_THIS_SERVER}]}
BACKUP = LOCAL / "vob_cfg_bkp.dat"
RECOVERY = LOCAL / "vob_recovery.dat"
HANDED_OVER = ("Another version of VOB is about to get deployed. VOB will now exit for self-update. Use status command "
               "after sometime to know the deployment status")


def agent_entry():
    return [r for r in document("SystemInventory")["ComponentInventory"]
            if r["ComponentFileName"] == AGENT_PACKAGE["filename"]]


# The installation's return code -> the agent's entry afterwards.
@pytest.mark.parametrize("code,entry", [
    ("1", {"DeploymentResult": "Success", "InstalledVersion": "2.5.0", "PreviousInstalledVersion": "2.4.0"}),
    ("0", {"DeploymentResult": "Failed", "InstalledVersion": ""}),
])
def test_self_update_handed_over_then_finished(code, entry):
    stage(BUNDLE, [AGENT_PACKAGE, ALPHA])
    agent = document("YXVOB")
    assert (agent["IsSelfUpdate"], agent["SelfUpdateStatus"], agent["VOBCompName"]) == (
        True, "Pending", AGENT_PACKAGE["filename"])

    rc, out = run("-deploy")
    assert (rc, out.splitlines()) == (0, [HANDED_OVER])
    assert member("YXVOB", "SelfUpdateStatus") == "InProgress"
    assert states() == [] and ryx_kinds() == []

    # The new package's installation: the settings exported, then the state of
    # the update the new agent is to finish, and the pending initialisation.
    rc, out = run("-exportconfig", str(BACKUP))
    assert rc == 0, out
    with BACKUP.open("a") as f:
        f.write("[<ISSELFUPDATE>]\ntrue\n[<SELFUPDATESTATUS>]\nInProgress\n[<VOBCOMPNAME>]\n%s\n"
                "[<REQUESTSTATUS>]\nStaged\n" % AGENT_PACKAGE["filename"])
    RECOVERY.write_text("")

    scenario(version="7.5.0", deploy_details={"components": [installed(ALPHA)]})
    rc, out = run("-deployfinish", "vobreturncode=" + code)
    # This road of the command ends 1 whatever the deploy it carried on gave.
    assert rc == 1, out
    assert not RECOVERY.exists() and not BACKUP.exists()
    assert member("YXVOB", "StagingDirectory") == str(STAGING)
    assert [{k: r.get(k) for k in entry} for r in agent_entry()] == [entry]
    assert (member("YXVOB", "SelfUpdateStatus"), member("YXVOB", "IsSelfUpdate")) == ("Completed", False)
    assert not (STAGING / AGENT_PACKAGE["filename"]).exists()
    # The interrupted deploy went on without the agent's package.
    assert "Deployment successful" in out.splitlines()
    assert ryx_kinds() == ["-v", "deploy", "-v"]
    assert states()[-1] == "Activated"
    assert member("Settings", "RequestStatus") == "Activated"

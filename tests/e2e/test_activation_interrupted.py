"""A DEPLOY, DEPLOYREBOOT or ACTIVATE killed between its steps through the
installed vob on the baseline road (update mode 1) after a real STAGE, each
stopped at its seam and killed with SIGKILL (seam_support): after
"InstalledPendingReboot" and before the verification service is registered,
after "Activating" and before the reboot is asked. The next DEPLOYREBOOT or
ACTIVATE completes what it left, the service registered and the reboot asked,
and nothing that happened already (the "Activating" write, the operator's
answer, the registration, an asked reboot) is done again."""

from baseline_support import ready  # noqa: F401 (the autouse fixture)
from baseline_support import WORK, member, run, ryx_kinds, states
from conftest import service_installed
from seam_support import killed_at, reboots, staged_needing_reboot, state_write

OWED_REBOOT = WORK / "activation_reboot.dat"
ASKED = "System is going to be rebooted in 60 seconds"
REGISTERING = "Registering VOB service for autoVerification"
PROMPT = "Ready to activate need to reboot the server proceed with reboot?[yes/no]:"


def test_deployreboot_killed_before_it_registered_the_service_is_completed_by_the_next():
    staged_needing_reboot()
    killed_at(["-deployreboot"], state_write("InstalledPendingReboot"))
    assert member("Settings", "RequestStatus") == "InstalledPendingReboot"
    assert not service_installed() and reboots() == []

    rc, out = run("-deployreboot")
    assert (rc, out.splitlines()[-1]) == (0, ASKED), out
    assert REGISTERING in out and service_installed()
    assert states() == ["Activating"]
    assert len(reboots()) == 1
    assert "deploy" not in ryx_kinds(), "nothing is deployed again"


def test_deploy_and_activate_killed_in_turn_are_completed_by_the_next_activate():
    staged_needing_reboot()
    killed_at(["-deploy"], state_write("InstalledPendingReboot"))
    assert not service_installed()

    # The ACTIVATE registers what the deploy owed first, then is killed once it wrote "Activating".
    killed_at(["-activate", "force"], state_write("Activating"))
    assert service_installed()
    assert member("Settings", "RequestStatus") == "Activating" and reboots() == []
    assert OWED_REBOOT.exists()

    # It had its answer and wrote "Activating": neither again.
    rc, out = run("-activate")
    assert (rc, out.splitlines()) == (0, [ASKED]), out
    assert states() == []
    assert len(reboots()) == 1
    assert not OWED_REBOOT.exists()


def test_deployreboot_killed_before_it_asked_the_reboot_is_completed_by_the_next():
    staged_needing_reboot()
    killed_at(["-deployreboot"], state_write("Activating"))
    assert member("Settings", "RequestStatus") == "Activating"
    assert service_installed() and reboots() == []

    rc, out = run("-deployreboot")
    assert (rc, out.splitlines()) == (0, [ASKED]), out
    assert PROMPT not in out and REGISTERING not in out
    assert states() == []
    assert len(reboots()) == 1

    # Asked once: an ACTIVATE now asks nothing.
    rc, out = run("-activate", stdin=b"yes\n")
    assert (rc, out) == (1, "Current deploy status is Activating. Activation cannot be performed.\n")
    assert len(reboots()) == 1

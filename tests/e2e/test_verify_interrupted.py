"""A VERIFY killed after it wrote "verifying" and before it put the field
back (no reboot since the deploy), through the installed vob on the baseline
road after a real STAGE and DEPLOY (stopped at its seam and killed with
SIGKILL, seam_support): the value it replaced is kept in the working folder,
root's and 0600, and the next VERIFY restores it and removes the record, so
that START answers as it did before the kill."""

from baseline_support import ready  # noqa: F401 (the autouse fixture)
from baseline_support import WORK, log_text, member, run
from conftest import service_installed
from seam_support import AGENT, killed_at, staged_needing_reboot

REPLACED_VERIFY = WORK / "verify_replaced.dat"


def test_a_verification_killed_before_it_restored_the_verify_field():
    staged_needing_reboot()
    rc, out = run("-deploy")
    assert (rc, member("Settings", "RequestStatus")) == (0, "InstalledPendingReboot"), out
    # No reboot yet: the verification puts the field back and takes the on-demand service away.
    rc, out = run("-verify")
    assert member("YXVOB", "Verify") == "autoVerify" and not service_installed(), out
    before = run("-start")

    killed_at(["-verify"], {"path": AGENT, "member": "Verify", "value": "verifying"})
    assert member("YXVOB", "Verify") == "verifying"
    assert REPLACED_VERIFY.read_text() == "autoVerify"
    kept = REPLACED_VERIFY.stat()
    assert (kept.st_uid, kept.st_mode & 0o7777) == (0, 0o600)

    rc, out = run("-verify")
    assert "Requires reboot to activate some of the components. Use -activate command to reboot" in out
    assert member("YXVOB", "Verify") == "autoVerify"
    assert "successfully reset the verify field to autoVerify" in log_text()
    assert not REPLACED_VERIFY.exists()
    assert member("Settings", "RequestStatus") == "InstalledPendingReboot"
    # START answers as it did before the kill.
    assert run("-start") == before

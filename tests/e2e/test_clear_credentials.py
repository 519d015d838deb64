"""CLEARMOXCREDS with the installed vob: the stored processor credentials and
their key file removed, refused while a stage, deploy or activation runs."""

import os
import pathlib
import subprocess

import pytest

from conftest import stored_rows

WORK = pathlib.Path("/var/tmp/vob")
SETTINGS = "/redfish/v1/systems/1/yxvob/settings/"
SECRET = "pw-7d41b2"
REMOVED = "Removed Mox credentials from database."
UNABLE = "Unable to remove Mox credentials from database."
STATE = {}


@pytest.fixture(autouse=True)
def vob(installed_vob, moxsim):
    STATE["vob"] = installed_vob
    STATE["moxsim"] = moxsim
    yield installed_vob


def run(args):
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    p = subprocess.run([str(STATE["vob"])] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, timeout=120)
    return p.returncode, p.stdout.decode(errors="replace")


def key_files():
    return list(WORK.rglob("vob_aes"))


def store_credentials(state):
    """The processor takes only its account's password; the agent's request state as given."""
    m = STATE["moxsim"]
    m.call("preset", name="ondemand-refused-credentials", password=SECRET)
    rc, out = run(["/set", "MOXUSERNAME=admin", "MOXPASSWORD=" + SECRET])
    assert stored_rows() == 1, out
    assert key_files(), out
    m.call("preset", name="ondemand-mode-81", password=SECRET)
    settings = m.call("redfish_get", path=SETTINGS)["resource"]
    settings["RequestStatus"] = state
    m.call("redfish_put", path=SETTINGS, resource=settings)


@pytest.mark.parametrize("state,removed", [
    ("Idle", True), ("Staged", True), ("InstalledPendingReboot", True),
    ("Staging", False), ("installing", False), ("ACTIVATING", False),
])
def test_clear_credentials_over_request_states(state, removed):
    store_credentials(state)
    rc, out = run(["/clearmoxcreds"])
    if removed:
        assert (rc, out) == (0, REMOVED + "\n")
        assert stored_rows() == 0
        assert key_files() == []
        # Nothing left to remove, on a processor that serves the agent
        # without a login: the second run says so and fails.
        STATE["moxsim"].call("knob", name="redfish_require_session", value=False)
        rc, out = run(["/clearmoxcreds"])
        assert (rc, out) == (1, UNABLE + "\n")
    else:
        assert (rc, out) == (1, "Current deploy status is %s. Mox credentials cannot be cleared in this state\n"
                             % state)
        assert stored_rows() == 1
        assert key_files()

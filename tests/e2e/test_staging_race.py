"""A user who is not root toggles a link of their own at /tmp/vob, where the
default staging folder's parent belongs (absent on a fresh host, /tmp sticky),
while root runs the installed vob over and over: CLEARSTAGING never empties
the root folder the link leads to, and the first STAGE never makes its folder
in the user's folder nor copies the bundle database there."""

import os
import pathlib
import shutil
import signal
import stat

import pytest

from baseline_support import ready  # noqa: F401 (the autouse fixture)
from baseline_support import BRANDED, CTX, bundle, member, run
from service_support import faketime_env

STAGING = "/tmp/vob/stagingdirectory"
TMP_VOB = pathlib.Path("/tmp/vob")
# Rounds, not time, bound each test: enough for a race that is won a few times
# in every hundred rounds to show.
CLEAR_ROUNDS = 200
STAGE_ROUNDS = 100


class Toggler:
    """A child of uid and gid 65534 that makes a link at `at` to `target` and
    removes it again until it is stopped."""

    def __init__(self, target, at):
        self.target, self.at = target, at

    def __enter__(self):
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setgid(65534)
                os.setuid(65534)
                while True:
                    try:
                        os.symlink(self.target, self.at)
                    except OSError:
                        pass
                    try:
                        os.unlink(self.at)
                    except OSError:
                        pass
            finally:
                os._exit(2)
        return self

    def running(self):
        return os.waitpid(self.pid, os.WNOHANG) == (0, 0)

    def __exit__(self, *exc):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)


def roots_folder(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return False
    return stat.S_ISDIR(st.st_mode) and st.st_uid == 0


@pytest.fixture(autouse=True)
def sticky_tmp():
    os.chmod("/tmp", 0o1777)
    assert not os.path.lexists(TMP_VOB)
    yield
    # The user's link, where the toggler was stopped between its two steps.
    if os.path.islink(TMP_VOB):
        os.unlink(TMP_VOB)
    if roots_folder(TMP_VOB):
        shutil.rmtree(TMP_VOB)


def test_clearstaging_never_empties_the_folder_a_users_link_leads_to():
    victim = pathlib.Path("/srv/victim/stagingdirectory")
    victim.mkdir(mode=0o700, parents=True)
    precious = victim / "precious"
    m = CTX["moxsim"]
    m.call("preset", name="ondemand-mode-82")
    m.call("knob", name="redfish_require_session", value=False)
    # The appliance's documents are there, so that no read of them is retried.
    m.call("appliance_scenario", name="uninitialized")
    m.call("agent_members", namespace="YXVOB", members={"StagingDirectory": STAGING})
    outcomes, removed = {}, 0
    with Toggler("/srv/victim", str(TMP_VOB)) as toggler:
        for _ in range(CLEAR_ROUNDS):
            precious.write_text("root's")
            rc, out = run("-clearstaging")
            key = (rc, out.split(":")[0].strip())
            outcomes[key] = outcomes.get(key, 0) + 1
            removed += not precious.exists()
        assert toggler.running()
    print("clear: %d removed in %d rounds; outcomes %s" % (removed, CLEAR_ROUNDS, outcomes))
    assert removed == 0
    assert (0, "Cleared Staging directory") not in outcomes


def test_the_first_stage_never_makes_its_folder_in_a_users_folder():
    user = pathlib.Path("/srv/user")
    user.mkdir(parents=True)
    os.chown(user, 65534, 65534)
    made = user / "stagingdirectory"
    # A branded bundle carries its database, which the first stage copies into
    # the folder it makes first; a bundle without its XML fails the stage soon after.
    bundle(dict(BRANDED, tamper=["no-bundle-xml"]))
    m = CTX["moxsim"]
    m.call("appliance_scenario", name="uninitialized")
    m.call("agent_members", namespace="YXVOB", members={"StagingDirectory": STAGING})
    requested = member("Settings", "RequestStatus")
    made_there, copied_there, results = 0, 0, {}
    with Toggler(str(user), str(TMP_VOB)) as toggler:
        for _ in range(STAGE_ROUNDS):
            m.call("agent_members", namespace="Settings", members={"RequestStatus": requested})
            # The mount's settling waits run under faketime, a hundred times as fast.
            rc, _ = run("-stage", env=faketime_env(100))
            results[rc] = results.get(rc, 0) + 1
            if made.exists():
                made_there += 1
                copied_there += (made / "db" / "BaselineDB.pdb").exists()
                shutil.rmtree(made)
            # Root's own /tmp/vob, which the user can no longer touch, goes for the next round.
            if roots_folder(TMP_VOB):
                shutil.rmtree(TMP_VOB)
        assert toggler.running()
    print("stage: made in the user's folder %d, the database copied there %d, in %d rounds; exit statuses %s"
          % (made_there, copied_there, STAGE_ROUNDS, results))
    assert member("Settings", "RequestStatus") == "StageFailed"
    assert (made_there, copied_there) == (0, 0)

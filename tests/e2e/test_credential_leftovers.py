"""A credential SET killed with the installed vob between writing its fresh key
file and renaming it into place leaves a wrapped key behind; the next save,
CLEARMOXCREDS and the service's start remove what is left of that pattern,
and nothing else."""

import fcntl
import os
import pathlib
import re
import signal
import sqlite3
import subprocess

import pytest

from conftest import fresh_host, stored_rows, working_folder
from service_support import faketime_env, wait_for

WORK = pathlib.Path("/var/tmp/vob")
FOLDER = WORK / "2_4_0_0"
KEY = FOLDER / "vob_aes"
SECRET = "pw-5c93e0"
LEFTOVER = re.compile(r"^vob_aes\.[A-Za-z0-9]{6}$")
SAVED = ("Successfully saved Mox credentials. Use the command vob -clearmoxcreds to clear stored Mox "
         "credentials.\n")
UNABLE = "Unable to remove Mox credentials from database.\n"
CTX = {}


@pytest.fixture(autouse=True)
def vob(installed_vob, moxsim):
    CTX["vob"], CTX["moxsim"] = installed_vob, moxsim
    fresh_host(600 * 1000000)
    moxsim.call("preset", name="ondemand-refused-credentials", password=SECRET)
    yield
    p = CTX.pop("service", None)
    if p and p.poll() is None:
        p.kill()
        p.wait()


def env():
    return {k: v for k, v in os.environ.items() if k != "TALVEX"}


def run(args):
    p = subprocess.run([str(CTX["vob"])] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env(),
                       timeout=120)
    return p.returncode, p.stdout.decode(errors="replace")


def leftovers():
    return sorted(p.name for p in FOLDER.iterdir() if LEFTOVER.match(p.name)) if FOLDER.exists() else []


def logs():
    return "".join(f.read_text(errors="replace") for f in sorted(WORK.glob("vob_*.log")))


def killed_set():
    """A first SET held where its fresh key file is written and not yet renamed, then killed.

    The processor's request lock, held here, keeps the run waiting once it is past its
    start-up; the database, locked here before that lock is let go, stops it at the row's
    update that comes after the key file's write. Nothing is timed."""
    working_folder()
    before = leftovers()
    rest = os.open(str(WORK / "moxrest.lock"), os.O_RDWR | os.O_CREAT, 0o600)
    db = None
    agent = None
    try:
        fcntl.flock(rest, fcntl.LOCK_EX)
        start = len(logs())
        agent = subprocess.Popen([str(CTX["vob"]), "-set", "MOXUSERNAME=admin", "MOXPASSWORD=" + SECRET],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env())
        assert wait_for(lambda: "Waiting for moxrest.lock" in logs()[start:] or agent.poll() is not None, 120)
        assert agent.poll() is None, logs()[start:][-3000:]
        assert (FOLDER / "vob.pdb").exists()
        db = sqlite3.connect(str(FOLDER / "vob.pdb"), timeout=60, isolation_level=None)
        db.execute("BEGIN EXCLUSIVE")
        fcntl.flock(rest, fcntl.LOCK_UN)
        fresh = []
        assert wait_for(lambda: fresh.extend(n for n in leftovers() if n not in before) or fresh or
                        agent.poll() is not None, 120)
        assert agent.poll() is None and len(fresh) == 1, logs()[start:][-3000:]
        # Written whole before the row's update is asked for: 64 hexadecimal digits at least.
        assert wait_for(lambda: (FOLDER / fresh[0]).stat().st_size >= 64, 60)
        agent.send_signal(signal.SIGKILL)
        agent.wait()
    finally:
        if agent and agent.poll() is None:
            agent.kill()
            agent.wait()
        if db:
            db.execute("ROLLBACK")
            db.close()
        os.close(rest)
    return fresh[0]


def plant_look_alikes():
    """Names that are not the fresh-file pattern, and entries of it that are no regular file."""
    (WORK / "outside").write_text("outside")
    planted = {}
    for name in ("vob_aes.Ab3xY", "vob_aes.Ab3xY9Z", "vob_aes.Ab3_Y9", "xvob_aes.Ab3xY9", "vob.pdb.Ab3xY9"):
        (FOLDER / name).write_text("look-alike")
        planted[name] = "look-alike"
    os.symlink(str(WORK / "outside"), str(FOLDER / "vob_aes.LNK001"))
    (FOLDER / "vob_aes.DIR001").mkdir()
    os.mkfifo(str(FOLDER / "vob_aes.FIF001"))
    (WORK / "vob_aes.Ab3xY9").write_text("another folder")
    return planted


def assert_look_alikes_stay(planted):
    for name, text in planted.items():
        assert (FOLDER / name).read_text() == text, name
    assert os.readlink(str(FOLDER / "vob_aes.LNK001")) == str(WORK / "outside")
    assert (WORK / "outside").read_text() == "outside"
    assert (FOLDER / "vob_aes.DIR001").is_dir()
    assert (FOLDER / "vob_aes.FIF001").is_fifo()
    assert (WORK / "vob_aes.Ab3xY9").exists()
    assert leftovers() == ["vob_aes.DIR001", "vob_aes.FIF001", "vob_aes.LNK001"]


def start_service():
    CTX["moxsim"].call("preset", name="service-interval-2")
    CTX["moxsim"].call("knob", name="redfish_require_session", value=False)
    p = subprocess.Popen([str(CTX["vob"]), "/svc"], cwd=str(CTX["vob"].parent), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=faketime_env(10))
    CTX["service"] = p
    service_log = lambda: "".join(f.read_text(errors="replace") for f in WORK.glob("vobservice_*.log"))
    assert wait_for(lambda: "Starting polling loop" in service_log() or p.poll() is not None, 120)
    assert p.poll() is None, service_log()[-3000:]
    p.send_signal(signal.SIGUSR1)
    assert p.wait(timeout=120) == 0
    return service_log()


def test_each_later_set_removes_what_a_killed_one_left():
    first = killed_set()
    # Killed before the row and the key file: nothing of the store is in place.
    assert stored_rows() == 0 and not KEY.exists()
    # The next save, itself killed after its own key file, removed the first one's before.
    second = killed_set()
    assert leftovers() == [second]
    planted = plant_look_alikes()
    rc, out = run(["-set", "MOXUSERNAME=admin", "MOXPASSWORD=" + SECRET])
    assert (rc, out) == (0, SAVED)
    assert first not in leftovers() and second not in leftovers()
    assert_look_alikes_stay(planted)
    # The save's own key file is the live one: the stored account is read back.
    assert stored_rows() == 1 and len(KEY.read_text()) >= 64
    rc, out = run(["-status"])
    assert rc == 0, out
    assert "Unable to decrypt" not in logs()
    assert logs().count("Removed 1 key file(s) left by an interrupted save") == 2


def test_clear_credentials_removes_a_killed_sets_key():
    left = killed_set()
    planted = plant_look_alikes()
    # Nothing stored to log in with: a processor that serves the agent without a login.
    CTX["moxsim"].call("knob", name="redfish_require_session", value=False)
    rc, out = run(["-clearmoxcreds"])
    # No row was stored: nothing to remove from the database, and the leftover goes all the same.
    assert (rc, out) == (1, UNABLE)
    assert left not in leftovers()
    assert_look_alikes_stay(planted)


def test_the_service_start_removes_a_killed_sets_key():
    left = killed_set()
    planted = plant_look_alikes()
    log = start_service()
    assert left not in leftovers()
    assert_look_alikes_stay(planted)
    assert "Removed 1 key file(s) left by an interrupted save" in log

"""Lock files that are not what they seem, through the installed vob: a link,
a folder, a FIFO, a second name of another file or another user's file
planted at the name of the deployment lock, of a finish's claim and of the
service's lock is refused with the file and the cause, printed and logged,
exit status 1; never followed, never written through, never waited on, and
never answered with the text for a lock another run holds."""

import fcntl
import os
import pathlib
import subprocess

import pytest

from conftest import ONDEMAND_REFUSAL, fresh_host, working_folder

WORK = pathlib.Path("/var/tmp/vob")
OUTSIDE = pathlib.Path("/var/tmp/lock-target")
NOWHERE = pathlib.Path("/var/tmp/lock-nowhere")
KEPT = b"kept\n"
INSTALLED = {}


@pytest.fixture(autouse=True)
def vob(installed_vob, moxsim):
    INSTALLED["vob"] = installed_vob
    moxsim.call("preset", name="ondemand-mode-82")
    moxsim.call("knob", name="redfish_require_session", value=False)
    fresh_host(86400 * 1000000)
    # The planted lock files need the folder an earlier run would have made.
    working_folder()
    for p in (OUTSIDE, NOWHERE):
        if p.exists() or p.is_symlink():
            p.unlink()
    OUTSIDE.write_bytes(KEPT)
    os.chmod(OUTSIDE, 0o600)
    yield installed_vob


def plant(kind, path):
    """What sits at the lock's name, and what must be unchanged after the run."""
    if kind == "link":
        path.symlink_to(OUTSIDE)
    elif kind == "dangling link":
        path.symlink_to(NOWHERE)
    elif kind == "folder":
        path.mkdir(mode=0o700)
    elif kind == "fifo":
        os.mkfifo(path, 0o600)
    elif kind == "hard link":
        os.link(OUTSIDE, path)
    else:
        path.write_bytes(KEPT)
        os.chown(path, 1000, 1000)
        os.chmod(path, 0o666)


CAUSES = {
    "link": "it is a symbolic link (Too many levels of symbolic links)",
    "dangling link": "it is a symbolic link (Too many levels of symbolic links)",
    "folder": "it is a folder (Is a directory)",
    "fifo": "it is a FIFO",
    "hard link": "its link count is 2, not 1",
    "other user's file": "it belongs to user 1000, not to root",
}
# What a read-only open (a finish reading who took the deployment lock) sees where it differs.
READ_ONLY_CAUSES = dict(CAUSES, folder="it is a folder")


def vob_run(args, timeout=120):
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    p = subprocess.Popen([str(INSTALLED["vob"])] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        out, _ = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        out, _ = p.communicate()
        return None, out.decode(errors="replace")
    return p.returncode, out.decode(errors="replace")


def deploy():
    return vob_run(["-deploy"])


def finish():
    return vob_run(["/deployfinish"])


def finish_beside_what_an_ended_run_left():
    # The deployment lock held, as by a deployment manager, and recorded by a run that has ended.
    ended = subprocess.Popen(["true"])
    ended.wait()
    fd = os.open(WORK / "deployment.lock", os.O_RDWR | os.O_CREAT, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.ftruncate(fd, 0)
        os.write(fd, b"%d\n" % ended.pid)
        return vob_run(["/deployfinish"])
    finally:
        os.close(fd)


def service():
    return vob_run(["/svc"], timeout=60)


def squeezed(text):
    """Without white space: the log cuts long records into lines wherever they fall."""
    return "".join(text.split())


def logs():
    return squeezed("".join(f.read_text(errors="replace") for f in WORK.glob("*.log")))


@pytest.mark.parametrize("kind", sorted(CAUSES))
@pytest.mark.parametrize("name,command", [("deployment.lock", deploy),
                                          # refused for the lock, then read to see who took it
                                          ("deployment.lock", finish),
                                          ("deploymentfinish.lock", finish_beside_what_an_ended_run_left),
                                          ("service.lock", service)])
def test_a_planted_lock_file_is_refused_with_its_cause(name, command, kind):
    path = WORK / name
    plant(kind, path)
    rc, out = command()
    causes = READ_ONLY_CAUSES if command is finish else CAUSES
    message = "The lock file %s is refused: %s" % (path, causes[kind])
    assert rc is not None, "still waiting on the planted file: " + out
    assert rc == 1, out
    assert message + "\n" in out, out
    assert ONDEMAND_REFUSAL not in out and "is running already" not in out, out
    assert squeezed(message) in logs()
    # Never followed, never written through.
    assert OUTSIDE.read_bytes() == KEPT and (os.stat(OUTSIDE).st_mode & 0o777) == 0o600
    assert not NOWHERE.exists() and not NOWHERE.is_symlink()
    if kind == "other user's file":
        assert path.read_bytes() == KEPT and os.stat(path).st_uid == 1000
    elif kind == "hard link":
        assert os.stat(path).st_ino == os.stat(OUTSIDE).st_ino and os.stat(OUTSIDE).st_nlink == 2
    else:
        assert os.path.islink(path) == (kind in ("link", "dangling link"))

"""SET's Mode change through the installed vob with the real service, "vob
/svc": from on-demand to automatic the service is installed and started,
back to on-demand it is stopped and its start-up script removed, the agent's
provider staying in place; each run under faketime with a speed-up."""

import os
import pathlib
import shutil
import signal
import subprocess

import pytest

from service_support import faketime_env, wait_for

WORK = pathlib.Path("/var/tmp/vob")
PID_FILE = pathlib.Path("/var/run/vobd.pid")
INIT_SCRIPT = pathlib.Path("/etc/init.d/vobd")
CTX = {}


@pytest.fixture(autouse=True)
def ready(installed_vob, moxsim):
    CTX["vob"] = installed_vob
    CTX["moxsim"] = moxsim
    # No working folder, as on a fresh installation: the agent makes its own.
    if WORK.exists():
        shutil.rmtree(WORK)
    for f in (PID_FILE, INIT_SCRIPT):
        if f.exists():
            f.unlink()
    moxsim.call("preset", name="settings-gate")
    moxsim.call("knob", name="redfish_require_session", value=False)
    CTX["pids"] = []
    yield
    for pid in CTX["pids"]:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def run(args, speed=10):
    p = subprocess.run([str(CTX["vob"])] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=faketime_env(speed), timeout=180)
    return p.returncode, p.stdout.decode(errors="replace")


def member(name):
    return CTX["moxsim"].call("agent_members", namespace="YXVOB")["document"].get(name)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def test_mode_change_installs_and_removes_the_service():
    rc, out = run(["/set", "MODE=autodeploy"])
    assert rc == 0, out
    lines = out.splitlines()
    assert lines[:2] == ["Set Mode: autodeploy", "Service will be registered and started"], out
    assert INIT_SCRIPT.is_file()
    assert wait_for(PID_FILE.exists), "no pid file"
    pid = int(PID_FILE.read_text())
    CTX["pids"].append(pid)
    assert open("/proc/%d/cmdline" % pid).read().split("\0")[:2] == ["/opt/vob/bin/vob", "/svc"]
    assert member("Mode") == "autodeploy"
    assert "[<MODE>]\nautodeploy\n" in (WORK / "backup_cfg.dat").read_text()

    rc, out = run(["/set", "MODE=ondemand"])
    assert rc == 0, out
    assert out.splitlines()[:2] == ["Set Mode: ondemand", "Service will be stopped and unregistered"], out
    assert wait_for(lambda: not alive(pid))
    assert not INIT_SCRIPT.exists() and not PID_FILE.exists()
    assert member("Mode") == "ondemand"
    roots = [p["root"].lower().rstrip("/") for p in CTX["moxsim"].call("providers")["providers"]]
    assert any(r.endswith("yxvob") for r in roots), "the provider stays"


def test_mode_change_completes_over_a_service_that_is_still_busy():
    """A service that does not go within the stop's wait: the stop counts as
    accepted, and SET goes on to remove the start-up script."""
    rc, out = run(["/set", "MODE=autodeploy"])
    assert rc == 0, out
    assert wait_for(PID_FILE.exists), "no pid file"
    pid = int(PID_FILE.read_text())
    CTX["pids"].append(pid)
    os.kill(pid, signal.SIGSTOP)
    try:
        # The whole 300-second wait, at a hundred times the speed.
        rc, out = run(["/set", "MODE=ondemand"], speed=100)
        assert rc == 0, out
        assert "VOB Service is performing an operation, Check the service status after the operation is completed" \
            in out, out
        assert out.rstrip("\n").endswith("Service deregistration successful"), out
        assert not INIT_SCRIPT.exists()
        assert member("Mode") == "ondemand"
        assert member("ServiceState") == "Disabled"
        assert "[<MODE>]\nondemand\n" in (WORK / "backup_cfg.dat").read_text()
    finally:
        os.kill(pid, signal.SIGCONT)
    # Running again, it sees the signal it was sent and goes.
    assert wait_for(lambda: not alive(pid))

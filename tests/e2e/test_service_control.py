"""START, STOP, REGISTER and DEREGISTER through the installed vob with the real
service, "vob /svc", against the simulated processor, under faketime with a
speed-up (the service and the commands' waits alike): the service installed and
started, signalled and gone, a stranger named by the pid file left alone, a
stop still pending after the wait, the REST lock, and the shipped script and unit."""

import fcntl
import json
import os
import pathlib
import shutil
import signal
import subprocess
import time

import pytest
import waits_support
from service_support import faketime_env, wait_for

WORK = pathlib.Path("/var/tmp/vob")
PID_FILE = pathlib.Path("/var/run/vobd.pid")
INIT_SCRIPT = pathlib.Path("/etc/init.d/vobd")
SHIPPED = pathlib.Path("/opt/vob/scripts")
SPEED = 10
STOPPED = "VOB Service stopped successfully"
CTX = {}


def env(speed=SPEED):
    return faketime_env(speed)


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
    moxsim.call("preset", name="ondemand-mode-81")
    moxsim.call("knob", name="redfish_require_session", value=False)
    moxsim.call("agent_members", namespace="YXVOB", members={"Mode": "autodeploy", "PollingIntervalInMinutes": 30})
    CTX["pids"] = []
    yield
    for pid in CTX["pids"]:
        for sig in (signal.SIGCONT, signal.SIGKILL):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass


def run(args, speed=SPEED, waits=None):
    """vob with args under faketime: its exit status ("still running" when it had to
    be stopped) and console; with waits, the waits of its own process recorded in
    that file and kept in CTX["waits"]."""
    status, out, CTX["waits"] = waits_support.run([str(CTX["vob"])] + list(args), env(speed), 180, waits)
    return status, out.decode(errors="replace")


def member(name):
    return CTX["moxsim"].call("agent_members", namespace="YXVOB")["document"].get(name)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def service_pid():
    """The pid of the running agent service, once it has written its pid file."""
    assert wait_for(PID_FILE.exists), "no pid file"
    pid = int(PID_FILE.read_text())
    CTX["pids"].append(pid)
    assert os.readlink("/proc/%d/exe" % pid) == "/opt/vob/bin/vob"
    assert open("/proc/%d/cmdline" % pid).read().split("\0")[1] == "/svc"
    return pid


def audit_texts():
    texts = []
    for r in CTX["moxsim"].call("kyd_decoded")["records"]:
        texts.append(json.dumps(r.get("fields")))
    return "\n".join(texts)


def requests(method):
    return [r["path"] for r in CTX["moxsim"].call("redfish_requests")["requests"] if r["method"] == method]


def test_register_stop_start_deregister_with_the_real_service():
    rc, out = run(["-register"])
    assert (rc, out.splitlines()[-1]) == (0, "Registration successful"), out
    assert INIT_SCRIPT.is_file()
    pid = service_pid()
    assert wait_for(lambda: member("ServiceState") == "Running")
    assert wait_for(lambda: "VOB service is registered successfully" in audit_texts()), audit_texts()[-2000:]

    rc, out = run(["-stop"])
    assert rc == 0, out
    assert "VOB Service stopped successfully" in out
    assert wait_for(lambda: not alive(pid))
    assert not PID_FILE.exists()
    assert member("ServiceState") == "Stopped"
    assert wait_for(lambda: STOPPED in audit_texts())

    rc, out = run(["-start"])
    assert (rc, out) == (0, "VOB Service started successfully\n")
    again = service_pid()
    assert again != pid

    CTX["moxsim"].call("redfish_requests", clear=True)
    rc, out = run(["-deregister"])
    assert rc == 0, out
    assert out.endswith("Service deregistration successful\nSuccessfully removed VOB HOX Provider\n"), out
    assert wait_for(lambda: not alive(again))
    assert not INIT_SCRIPT.exists() and not PID_FILE.exists()
    assert any(p.lower().startswith("/redfish/v1/providers/") for p in requests("DELETE"))
    assert not agent_provider()

    # No service left, and the namespace still answers with no provider of the
    # agent listed: nothing is deleted, and the service part's 1 stands.
    rc, out = run(["-deregister"])
    assert rc == 1, out
    assert out.endswith("Failed to stop service. Service deregistration failed\n"
                        "Failed to remove the VOB HOX Provider\n"), out
    assert not agent_provider()


def agent_provider():
    return [p for p in CTX["moxsim"].call("providers")["providers"] if p["root"].lower().rstrip("/").endswith("yxvob")]


def test_a_stranger_named_by_the_pid_file_is_left_alone():
    assert run(["-register"])[0] == 0
    pid = service_pid()
    assert run(["-stop"])[0] == 0
    assert wait_for(lambda: not alive(pid))
    sleeper = subprocess.Popen(["sleep", "600"])
    try:
        PID_FILE.write_text("%d\n" % sleeper.pid)
        rc, out = run(["-stop"])
        assert rc == 0 and out.endswith("VOB is not running as a service\n"), out
        assert sleeper.poll() is None
        assert not PID_FILE.exists()
    finally:
        sleeper.kill()
        sleeper.wait()


def test_a_stop_still_pending_after_the_wait_is_accepted():
    assert run(["-register"])[0] == 0
    pid = service_pid()
    assert wait_for(lambda: member("ServiceState") == "Running")
    os.kill(pid, signal.SIGSTOP)
    CTX["moxsim"].call("kyd_forget", at="now")
    # The 300-second wait, at a hundred times the speed: what the stop asks to wait
    # is the 20 s after its request and the 300 s of polls 10 s apart, no more.
    rc, out = run(["-stop"], speed=100, waits=WORK.parent / "stop-waits.txt")
    asked = CTX["waits"]
    assert waits_support.asked_seconds(asked) <= 20 + 300 + 10, (rc, waits_support.asked_seconds(asked))
    assert waits_support.unbounded(asked) == [], asked
    assert rc == 0, out
    assert out.endswith("Waiting for VOB Service to stop\nVOB Service is performing an operation, Check the service "
                        "status after the operation is completed\n"), out
    assert alive(pid) and PID_FILE.exists()
    assert member("ServiceState") == "Stopped"
    assert wait_for(lambda: STOPPED in audit_texts())
    # Once it runs again it sees the signal it was sent and stops.
    os.kill(pid, signal.SIGCONT)
    assert wait_for(lambda: not alive(pid))
    assert not PID_FILE.exists()


def test_stop_signals_only_once_the_rest_lock_is_free():
    assert run(["-register"])[0] == 0
    pid = service_pid()
    with open(WORK / "moxrest.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stopper = subprocess.Popen([str(CTX["vob"]), "-stop"], stdout=subprocess.PIPE, env=env())
        time.sleep(3)
        assert alive(pid) and stopper.poll() is None
        fcntl.flock(lock, fcntl.LOCK_UN)
    assert stopper.wait(timeout=120) == 0
    assert wait_for(lambda: not alive(pid))


@pytest.mark.parametrize("layout", ["sysv", "systemd"])
def test_shipped_script_and_unit_start_and_stop_the_real_service(layout):
    if layout == "sysv":
        start, stop = ["/bin/sh", str(SHIPPED / "vobd"), "start"], ["/bin/sh", str(SHIPPED / "vobd"), "stop"]
    else:
        pathlib.Path("/usr/lib/systemd/scripts").mkdir(parents=True, exist_ok=True)
        pathlib.Path("/usr/lib/systemd/system").mkdir(parents=True, exist_ok=True)
        shutil.copy(SHIPPED / "vobd", "/usr/lib/systemd/scripts/vobd")
        shutil.copy(SHIPPED / "vob.service", "/usr/lib/systemd/system/vob.service")
        start, stop = ["systemctl", "start", "vob.service"], ["systemctl", "stop", "vob.service"]
    assert subprocess.run(start, env=env(), timeout=60).returncode == 0
    pid = service_pid()
    assert wait_for(lambda: member("ServiceState") == "Running")
    assert subprocess.run(stop, env=env(), timeout=120).returncode == 0
    assert not alive(pid)
    assert not PID_FILE.exists()
    assert member("ServiceState") == "Stopped"


def script(verb, timeout=120):
    p = subprocess.run(["/bin/sh", str(SHIPPED / "vobd"), verb], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env(), timeout=timeout)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def test_the_shipped_script_tells_a_service_that_ended_at_once_from_one_that_came_up():
    # On an older server the service program ends at once.
    preset = pathlib.Path("/var/run/testbed/lspci/preset")
    preset.parent.mkdir(parents=True, exist_ok=True)
    preset.write_text("bry9\n")
    try:
        assert script("start") == (1, "", "vobd failed to start (exit status 1)\n")
    finally:
        preset.unlink()
    assert not PID_FILE.exists()
    rc, out, err = script("start")
    pid = service_pid()
    assert (rc, out, err) == (0, "vobd started (pid %d)\n" % pid, "")
    assert script("status") == (0, "vobd is running (pid %d)\n" % pid, "")
    assert script("stop")[:2] == (0, "vobd stopped\n")
    assert not alive(pid)
    # A pid file that outlived its service.
    PID_FILE.write_text("%d\n" % pid)
    assert script("status") == (1, "vobd is dead but its pid file remains\n", "")
    PID_FILE.unlink()
    assert script("status") == (3, "vobd is stopped\n", "")

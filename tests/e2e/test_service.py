"""The service, "vob /svc", as a long-lived process in the sandbox against the
simulated processor, under faketime with a speed-up: its state and pid file,
the stop signal, an error that ends it, and automatic mode on its interval."""

import pathlib
import shutil
import signal
import subprocess
import time

import pytest
import waits_support
from conftest import ESXCLI, esxcli_calls
from service_support import faketime_env, wait_for

WORK = pathlib.Path("/var/tmp/vob")
PID_FILE = pathlib.Path("/var/run/vobd.pid")
SPEED = 10  # virtual seconds per real second
CTX = {}


@pytest.fixture(autouse=True)
def ready(installed_vob, moxsim):
    CTX["vob"] = installed_vob
    CTX["moxsim"] = moxsim
    # No working folder, as on a fresh installation: the agent makes its own.
    if WORK.exists():
        shutil.rmtree(WORK)
    if PID_FILE.exists():
        PID_FILE.unlink()
    yield
    p = CTX.pop("process", None)
    if p and p.poll() is None:
        p.kill()
        p.wait()


def preset(name, **fields):
    """A scenario of testbed/moxsim/scenarios/service.json."""
    m = CTX["moxsim"]
    m.call("preset", name=name, **fields)
    m.call("knob", name="redfish_require_session", value=False)


def member(ns, name):
    return CTX["moxsim"].call("agent_members", namespace=ns)["document"].get(name)


def start(speed=SPEED, waits=None):
    """The service under faketime; its waits recorded in the file waits when given."""
    env = faketime_env(speed)
    if waits:
        env = waits_support.recorded(env, waits)
    p = subprocess.Popen([str(CTX["vob"]), "/svc"], cwd=str(CTX["vob"].parent), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env)
    CTX["process"] = p
    return p


def service_log():
    return "".join(f.read_text(errors="replace") for f in sorted(WORK.glob("vobservice_*.log")))


def test_pid_file_after_running_and_the_stop_signal():
    preset("service-interval-2")
    assert member("YXVOB", "ServiceState") == "Stopped"
    waits = WORK.parent / "service-waits.txt"
    if waits.exists():
        waits.unlink()
    p = start(waits=waits)
    assert wait_for(PID_FILE.exists), p.stderr.read1() if p.poll() is not None else "no pid file"
    # The state was published before the pid file told anyone the service is up.
    assert member("YXVOB", "ServiceState") == "Running"
    assert PID_FILE.read_text() == str(p.pid)
    assert wait_for(lambda: "Mode of update is detected as 81." in service_log())
    before = len(waits_support.read(waits, p.pid))
    p.send_signal(signal.SIGUSR1)
    assert p.wait(timeout=60) == 0
    # After the signal the service waits out at most the 5-second pass under way
    # (and one that ended as the signal was sent), and nothing without a limit.
    after = waits_support.read(waits, p.pid)[before:]
    assert waits_support.asked_seconds(after) <= 2 * 5, after
    assert waits_support.unbounded(after) == [], after
    assert not PID_FILE.exists()
    assert member("YXVOB", "ServiceState") == "Stopped"
    log = service_log()
    assert "In killSignalHandler(); received kill signal" in log
    assert "Service stopped" in log


def test_pid_file_that_cannot_be_written_ends_before_the_loop():
    preset("service-interval-2")
    PID_FILE.mkdir()
    try:
        p = start()
        assert p.wait(timeout=60) == 1
        assert member("YXVOB", "ServiceState") == "Stopped"
        log = service_log()
        assert "writeLinuxServicePidToFile:not able to create a pid file" in log
        assert "Starting polling loop" not in log
    finally:
        PID_FILE.rmdir()


def test_namespace_without_service_state_ends_with_status_1():
    preset("service-no-service-state")
    p = start()
    assert p.wait(timeout=60) == 1
    assert not PID_FILE.exists()
    assert "Application error: " in service_log()


QUEUE = "/redfish/v1/UpdateService/UpdateTaskQueue/"


def queue_entries():
    m = CTX["moxsim"]
    links = m.call("redfish_get", path=QUEUE)["resource"].get("Members", [])
    return [m.call("redfish_get", path=link["@odata.id"])["resource"] for link in links]


def test_walks_the_queue_at_start_and_again_after_the_interval():
    preset("service-reset-queue")
    if ESXCLI.exists():
        shutil.rmtree(ESXCLI)
    ESXCLI.mkdir(parents=True)
    (ESXCLI / "uptime").write_text(str(86400 * 1000000))
    p = start()
    reboots = lambda: [c for c in esxcli_calls() if c[:3] == ["system", "shutdown", "reboot"]]
    assert wait_for(lambda: reboots(), 60), service_log()[-3000:]
    # Taken at start: in progress under the agent's marker until the reboot is seen.
    [entry] = queue_entries()
    assert entry["State"] == "InProgress" and "!VOB!" in entry.get("ResultLog", "")
    assert "Running automode on service start" in service_log()
    # The host comes back: booted a moment ago.
    (ESXCLI / "uptime").write_text(str(10 * 1000000))
    assert wait_for(lambda: queue_entries()[0]["State"] == "Complete", 60), queue_entries()
    assert queue_entries()[0]["Result"]["MessageId"].endswith("Success")
    # by the pass after the interval, which rebooted nothing more
    assert "Polling interval reached" in service_log()
    assert len(reboots()) == 1
    p.send_signal(signal.SIGUSR1)
    assert p.wait(timeout=60) == 0


def test_self_update_at_start_is_skipped_and_automatic_mode_runs_once_it_ends():
    preset("service-self-update-status")
    p = start()
    assert wait_for(lambda: "Self update is in progress; skipping automode execution" in service_log())
    assert "Mode of update is detected" not in service_log()
    CTX["moxsim"].call("agent_members", namespace="YXVOB", members={"SelfUpdateStatus": "Completed"})
    # Seen at the next re-check, 30 s of the polling timer later, and run in that step.
    assert wait_for(lambda: "Mode of update is detected as 81." in service_log(), 30)
    log = service_log()
    assert log.index("Self update process is completed") < log.index("Mode of update is detected as 81.")
    p.send_signal(signal.SIGUSR1)
    assert p.wait(timeout=60) == 0


def test_running_deployment_manager_of_a_self_update_holds_automatic_mode_back():
    manager = subprocess.Popen(["sleep", "600"])
    try:
        preset("service-self-update-deployment-manager", pid=manager.pid)
        p = start(speed=20)
        assert wait_for(lambda: "Self update is in progress; skipping automode execution" in service_log())
        time.sleep(2)
        assert "Mode of update is detected" not in service_log()
    finally:
        manager.kill()
        manager.wait()
    # The normal interval once the deployment manager is gone.
    assert wait_for(lambda: "Mode of update is detected as 81." in service_log(), 40)
    p.send_signal(signal.SIGUSR1)
    assert p.wait(timeout=60) == 0


def test_pending_schedule_is_polled_every_ten_minutes():
    preset("service-schedule-pending")
    p = start()
    assert wait_for(lambda: "there is a schedule deploy pending" in service_log(), 30), service_log()[-3000:]
    p.send_signal(signal.SIGUSR1)
    assert p.wait(timeout=60) == 0


def test_autostage_leaves_the_queue_to_the_operator():
    preset("service-autostage")
    p = start()
    assert wait_for(lambda: "auto mode is autostage : nothing to be done" in service_log(), 30), service_log()[-3000:]
    p.send_signal(signal.SIGUSR1)
    assert p.wait(timeout=60) == 0
    assert [e["State"] for e in queue_entries()] == ["Complete", "Pending"]


def test_stop_signal_during_automatic_mode_lets_the_pass_finish():
    preset("service-reset-queue")
    CTX["moxsim"].call("taskqueue", entries=[
        {"Name": "Wait", "Command": "Wait", "State": "Pending", "UpdatableBy": ["RuntimeAgent"],
         "WaitTimeSeconds": "3600"}])
    p = start()
    assert wait_for(lambda: "Processing wait request, waiting for 3600 number of seconds" in service_log(), 60), \
        service_log()[-3000:]
    p.send_signal(signal.SIGUSR1)
    # The walk's wait ends on the signal; the entry, not served in full, stays
    # in progress for the next walk, and only then the loop ends.
    assert p.wait(timeout=60) == 0
    assert queue_entries()[0]["State"] == "InProgress"
    assert queue_entries()[0]["ResultLog"] == "!VOB!"
    log = service_log()
    assert log.index("Processing wait request") < log.index("In killSignalHandler(); received kill signal")
    assert member("YXVOB", "ServiceState") == "Stopped"


def test_wait_cut_short_by_the_stop_signal_is_served_in_full_by_the_next_service():
    preset("service-reset-queue")
    wait = {"Command": "Wait", "State": "Pending", "UpdatableBy": ["RuntimeAgent"]}
    CTX["moxsim"].call("taskqueue", entries=[dict(wait, Name="Long wait", WaitTimeSeconds="600"),
                                             dict(wait, Name="Short wait", WaitTimeSeconds="5")])
    p = start()
    assert wait_for(lambda: "Processing wait request, waiting for 600 number of seconds" in service_log(), 60), \
        service_log()[-3000:]
    p.send_signal(signal.SIGUSR1)
    assert p.wait(timeout=60) == 0
    assert [(e["State"], e.get("ResultLog")) for e in queue_entries()][0] == ("InProgress", "!VOB!")
    assert queue_entries()[1]["State"] == "Pending"
    # The next service serves the agent's own wait again from its start, in its
    # 600 s (6 s at this speed), and then the entry behind it.
    began = time.monotonic()
    p = start(speed=100)
    assert wait_for(lambda: [e["State"] for e in queue_entries()] == ["Complete", "Complete"], 60), \
        (queue_entries(), service_log()[-3000:])
    assert time.monotonic() - began >= 6.05
    assert [e["Result"]["MessageId"] for e in queue_entries()] == ["Success", "Success"]
    assert "Wait for the Wait task to be completed" not in service_log()
    p.send_signal(signal.SIGUSR1)
    assert p.wait(timeout=60) == 0

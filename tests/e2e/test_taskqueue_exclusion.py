"""One run at a time walks the task queue, through the installed vob: a second
DEPLOY beside a running one, a rerun after a DEPLOY killed while its installer
still runs, the service's pass beside an on-demand DEPLOY and the other way
round, a second service, a CLEARSTAGING and a SET that moves the staging
folder beside an installer, and a helper an installer leaves running. Firmware installers that take their time show
whether two ever ran at once."""

import os
import pathlib
import shutil
import signal
import subprocess

import waits_support
from conftest import ONDEMAND_REFUSAL
from service_support import faketime_env, wait_for
from taskqueue_helpers import ready  # noqa: F401 (the autouse fixture)
from taskqueue_helpers import (CTX, STAGING, WORK, agent, entry, firmware_calls, firmware_zip, member, patches, place,
                               record, run)

SERVICE_REFUSAL = "Another Instance of iVob service is running already."
PASS_SKIPPED = "Another VOB run is changing the deployment state; the task queue is left to it in this pass"
PID_FILE = pathlib.Path("/var/run/vobd.pid")
LEFT = pathlib.Path("/var/run/testbed/firmware/left")
SPEED = 10
WAITS = pathlib.Path("/var/tmp/exclusion-waits.txt")


def start(*args, env=None):
    """vob started in the background, without TALVEX."""
    env = env or {k: v for k, v in os.environ.items() if k != "TALVEX"}
    p = subprocess.Popen([str(CTX["vob"])] + list(args), cwd=str(CTX["vob"].parent), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env)
    CTX.setdefault("started", []).append(p)
    return p


def finish(p, seconds=240):
    out, _ = p.communicate(timeout=seconds)
    return p.returncode, out.decode(errors="replace")


def alive(pid):
    try:
        return "\nState:\tZ" not in pathlib.Path("/proc/%d/status" % pid).read_text()
    except OSError:
        return False


def service_log():
    return "".join(f.read_text(errors="replace") for f in sorted(WORK.glob("vobservice_*.log")))


def slow_then_quick(seconds):
    """Two firmware entries: the first's installer runs for seconds, the second's ends at once."""
    place([entry(component=1), entry(component=2)],
          [record("fw-slow.zip", firmware_zip("fw-slow", sleep=seconds)),
           record("fw-next.zip", firmware_zip("fw-next"))])


def installing():
    return wait_for(lambda: len(firmware_calls()) == 1, 120)


def each_entry_once_complete():
    got = patches()
    assert [g[:2] for g in got] == [("1", "InProgress"), ("1", "Complete"), ("2", "InProgress"), ("2", "Complete")], got
    assert [g[3] for g in got[1::2]] == ["Success", "Success"]
    calls = firmware_calls()
    assert len(calls) == 2 and [c["beside"] for c in calls] == [[], []], calls


def left_running():
    return [int(n) for n in LEFT.read_text().split()] if LEFT.exists() else []


def setup_function():
    if LEFT.exists():
        LEFT.unlink()


def teardown_function():
    for pid in left_running():
        if alive(pid):
            os.kill(pid, signal.SIGKILL)
    for p in CTX.pop("started", []):
        if p.poll() is None:
            p.kill()
            p.wait()
    for call in firmware_calls():
        wait_for(lambda: not alive(call["pid"]), 60)
    if PID_FILE.exists():
        PID_FILE.unlink()


def test_second_deploy_beside_a_running_one_is_refused_and_reads_keep_working():
    agent(ServiceVersion="2.4.0.0")
    slow_then_quick(8)
    first = start("-deploy")
    assert installing()
    # Refused at once: it waits neither for the deployment lock nor for anything
    # else of its own.
    assert run("-deploy", waits=WAITS) == (1, ONDEMAND_REFUSAL + "\n")
    assert waits_support.asked_seconds(CTX["waits"]) == 0, CTX["waits"]
    assert waits_support.unbounded(CTX["waits"]) == [], CTX["waits"]
    # Reading the state and SET go on beside the deploy.
    rc, out = run("-status")
    assert rc == 0, out
    rc, out = run("-version")
    assert rc == 0, out
    rc, out = run("-set", "POLLINGINTERVALINMINUTES=30")
    assert rc == 0, out
    rc, out = finish(first)
    assert rc == 0, out
    each_entry_once_complete()


def test_deploy_killed_during_its_installer_is_refused_until_the_installer_ends():
    slow_then_quick(10)
    first = start("-deploy")
    assert installing()
    first.send_signal(signal.SIGKILL)
    first.wait()
    installer = firmware_calls()[0]["pid"]
    assert alive(installer), "the installer outlives the agent"

    assert run("-deploy") == (1, ONDEMAND_REFUSAL + "\n")
    assert patches() == [("1", "InProgress", "!VOB!", None)]

    assert wait_for(lambda: not alive(installer), 60)
    rc, out = run("-deploy")
    # The interrupted entry is closed once, after its installer ended; the next
    # one is installed alone.
    got = patches()
    assert [g[:2] for g in got] == [("1", "InProgress"), ("1", "Exception"), ("2", "InProgress"),
                                    ("2", "Complete")], out
    assert got[1][3] == "UpdateFailed" and got[3][3] == "Success"
    calls = firmware_calls()
    assert len(calls) == 2 and calls[1]["beside"] == []


def test_service_pass_gives_way_to_an_ondemand_deploy():
    agent(Mode="autodeploy", PollingIntervalInMinutes=2)
    slow_then_quick(8)
    first = start("-deploy")
    assert installing()
    service = start("/svc", env=faketime_env(SPEED))
    assert wait_for(lambda: PASS_SKIPPED in service_log(), 60), service_log()[-3000:]
    rc, out = finish(first)
    assert rc == 0, out
    # The pass after the interval (12 seconds at this speed) finds nothing left.
    assert wait_for(lambda: service_log().count("Mode of update is detected") >= 2, 60), service_log()[-3000:]
    service.send_signal(signal.SIGUSR1)
    assert finish(service, 60)[0] == 0
    each_entry_once_complete()


def test_ondemand_deploy_is_refused_while_the_service_walks_the_queue():
    agent(Mode="autodeploy", PollingIntervalInMinutes=2)
    # 80 seconds of the service's clock: 8 real seconds.
    slow_then_quick(80)
    service = start("/svc", env=faketime_env(SPEED))
    assert installing(), service_log()[-3000:]
    assert run("-deploy") == (1, ONDEMAND_REFUSAL + "\n")
    assert wait_for(lambda: len(patches()) == 4, 120), patches()
    service.send_signal(signal.SIGUSR1)
    assert finish(service, 60)[0] == 0
    each_entry_once_complete()


def test_second_service_is_refused():
    agent(PollingIntervalInMinutes=2)
    place([])
    service = start("/svc", env=faketime_env(SPEED))
    assert wait_for(PID_FILE.exists, 60)
    second = start("/svc")
    try:
        rc, out = finish(second, 60)
    except subprocess.TimeoutExpired:
        rc, out = None, "still running"
    assert (rc, out) == (1, SERVICE_REFUSAL + "\n")
    assert PID_FILE.read_text() == str(service.pid)
    service.send_signal(signal.SIGUSR1)
    assert finish(service, 60)[0] == 0


def test_a_helper_an_installer_leaves_running_holds_no_lock():
    # The helper never ends by itself: a run that waited for it would never end.
    place([entry(component=1)], [record("fw-helper.zip", firmware_zip("fw-helper", leave="sleep 100000"))])
    rc, out = run("-deploy")
    assert rc == 0, out
    assert [g[:2] for g in patches()] == [("1", "InProgress"), ("1", "Complete")]
    helpers = left_running()
    assert len(helpers) == 1 and alive(helpers[0]), "the installer left its helper running"

    # The next deploy does not wait for it: it ends while the helper runs on.
    place([entry(component=1)], [record("fw-next.zip", firmware_zip("fw-next"))])
    rc, out = run("-deploy")
    assert rc == 0, out
    assert [g[:2] for g in patches()] == [("1", "InProgress"), ("1", "Complete")], out
    assert alive(helpers[0])


def test_clearstaging_beside_a_deploys_installer_is_refused_and_leaves_the_folder():
    slow_then_quick(8)
    first = start("-deploy")
    assert installing()
    before = sorted(str(p.relative_to(STAGING)) for p in STAGING.rglob("*"))
    marker = STAGING / "kept.txt"
    marker.write_text("kept")
    assert run("-clearstaging") == (1, ONDEMAND_REFUSAL + "\n")
    assert marker.read_text() == "kept"
    assert set(before) <= {str(p.relative_to(STAGING)) for p in STAGING.rglob("*")}
    rc, out = finish(first)
    assert rc == 0, out
    each_entry_once_complete()


def test_a_move_of_the_staging_folder_beside_a_deploys_installer_is_refused_and_both_entries_complete():
    moved = pathlib.Path("/var/tmp/movedstage")
    if moved.exists():
        shutil.rmtree(moved)
    agent(ServiceVersion="2.4.0.0")
    # The first installer runs until it is let go (two minutes at the most).
    release = pathlib.Path("/var/run/testbed/firmware/release")
    if release.exists():
        release.unlink()
    place([entry(component=1), entry(component=2)],
          [record("fw-slow.zip", firmware_zip("fw-slow", sleep=120, until=str(release))),
           record("fw-next.zip", firmware_zip("fw-next"))])
    first = start("-deploy")
    try:
        assert installing()
        before = sorted(str(p.relative_to(STAGING)) for p in STAGING.rglob("*"))
        assert run("-set", "StagingDirectory=" + str(moved)) == (1, ONDEMAND_REFUSAL + "\n")
        # The other parameters of a SET are applied beside it.
        rc, out = run("-set", "StagingDirectory=" + str(moved), "POLLINGINTERVALINMINUTES=30")
        assert (rc, out.splitlines()[0]) == (0, ONDEMAND_REFUSAL), out
        assert member("YXVOB", "PollingIntervalInMinutes") == 30
        assert not moved.exists()
        assert set(before) <= {str(p.relative_to(STAGING)) for p in STAGING.rglob("*")}
        assert len(firmware_calls()) == 1 and alive(firmware_calls()[0]["pid"]), "refused while the installer ran"
    finally:
        release.touch()
    rc, out = finish(first)
    assert rc == 0, out
    each_entry_once_complete()
    assert member("YXVOB", "StagingDirectory") == str(STAGING)

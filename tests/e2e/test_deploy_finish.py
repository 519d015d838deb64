"""DEPLOYFINISH with the installed vob: the installation's initialisation
(the recovery file, the saved settings imported and removed, a failed import
kept, the staging folder restored only from the installation's own backup)
and the wait for a recorded deployment-manager process: one that is another
program, and the deployment manager that an earlier agent started and that
still runs, waited for until it ends or past the wait's limit."""

import fcntl
import os
import pathlib
import signal
import shutil
import subprocess
import time

import pytest

from baseline_support import FIRMWARE, installed, ryx_runs, scenario
from conftest import ONDEMAND_REFUSAL, SOURCE_DIR, pid_of
from service_support import FAKETIME_LIB, wait_for
import waits_support

WORK = pathlib.Path("/var/tmp/vob")
# What a run and the deployment manager it starts hold; kept between runs, as on a server.
LOCK = WORK / "deployment.lock"
LOCAL = pathlib.Path("/usr/local/vob")
RECOVERY = LOCAL / "vob_recovery.dat"
BACKUP = LOCAL / "vob_cfg_bkp.dat"
USER = LOCAL / "vob_cfg.dat"
AGENT = "/redfish/v1/systems/1/yxvob/"
SETTINGS = AGENT + "settings/"
# Outside the working folder, which every run here starts without.
STAGING = pathlib.Path("/var/tmp/finish-staging")
WAITS = pathlib.Path("/var/tmp/finish-waits.txt")
RYX = pathlib.Path("/var/run/testbed/ryx")
INSTALLED = {}


@pytest.fixture(autouse=True)
def vob(installed_vob, moxsim):
    INSTALLED["vob"] = installed_vob
    INSTALLED["moxsim"] = moxsim
    moxsim.call("preset", name="ondemand-mode-82")
    moxsim.call("knob", name="redfish_require_session", value=False)
    LOCAL.mkdir(parents=True, exist_ok=True)
    for f in (RECOVERY, BACKUP, USER):
        if f.exists():
            f.unlink()
    yield installed_vob


def clear_work():
    if WORK.is_dir():
        for p in WORK.iterdir():
            if p.is_dir() and not p.is_symlink():
                shutil.rmtree(p)
            elif p != LOCK:
                p.unlink()


def run(args, waits=None):
    """vob with args: its exit status ("still running" when it had to be stopped),
    console and logs; with waits, the waits of its own process
    (tests/e2e/waits_support.py) recorded in that file and kept in INSTALLED["waits"]."""
    clear_work()
    INSTALLED["moxsim"].call("redfish_requests", clear=True)
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    status, out, INSTALLED["waits"] = waits_support.run([str(INSTALLED["vob"])] + list(args), env, 300, waits)
    return status, out.decode(), logs().replace("\n", "")


def logs():
    return "".join(f.read_text(errors="replace") for f in WORK.glob("*.log")) if WORK.is_dir() else ""


def document(path):
    return INSTALLED["moxsim"].call("redfish_get", path=path)["resource"]


def put_members(path, **members):
    doc = document(path)
    doc.update(members)
    INSTALLED["moxsim"].call("redfish_put", path=path, resource=doc)


def state_writes():
    return [r for r in INSTALLED["moxsim"].call("redfish_requests")["requests"]
            if r["method"] in ("PUT", "PATCH") and r["path"].lower().startswith(SETTINGS)]


def test_without_a_recovery_file_nothing_is_looked_at():
    put_members(SETTINGS, RequestStatus="Installing")
    BACKUP.write_text("[<SAVELOGS>]\ntrue\n")
    rc, out, log = run(["/deployfinish"])
    assert rc == 1
    assert "No recovery file; nothing to initialise" in log
    # Nothing registered anew, nothing imported, the request untouched.
    assert state_writes() == []
    assert BACKUP.exists()
    assert document(SETTINGS)["RequestStatus"] == "Installing"


def test_saved_settings_are_imported_then_removed_with_the_recovery_file():
    RECOVERY.write_text("")
    BACKUP.write_text("[<SAVELOGS>]\ntrue\n")
    USER.write_text("[<STAGERETRYCOUNT>]\n6\n")
    rc, out, log = run(["/deployfinish"])
    assert "Recovery file successfully deleted after initialisation" in log, out + log[-3000:]
    assert not RECOVERY.exists() and not BACKUP.exists() and not USER.exists()
    settings = document(SETTINGS)
    assert settings["SaveLogs"] is True
    assert settings["StageRetryCount"] == 6


def test_a_failed_import_keeps_its_file_and_the_recovery_file():
    RECOVERY.write_text("")
    BACKUP.write_text("[<SAVELOGS>]\ntrue\n")
    USER.write_text("[<NOSUCHSETTING>]\nx\n")
    rc, out, log = run(["/deployfinish"])
    assert rc == 1
    assert USER.exists() and RECOVERY.exists()
    assert not BACKUP.exists(), "the good import's file is removed"


def test_a_recorded_pid_of_another_program_is_not_waited_for():
    # It never ends by itself: a run that waited for it would never end either.
    sleeper = subprocess.Popen(["sleep", "100000"])
    try:
        # The registration puts the namespaces anew; the installation's saved
        # settings bring the request and the recorded process back.
        RECOVERY.write_text("")
        BACKUP.write_text("[<ISSELFUPDATE>]\ntrue\n[<YXRYXPID>]\n%d\n[<REQUESTSTATUS>]\nInstalling\n" % sleeper.pid)
        rc, out, log = run(["/deployfinish"], waits=WAITS)
        assert sleeper.poll() is None
        # It waits only out its requests' retries (three of 2 s) and the channel's
        # pauses; the deployment manager's wait would be one of hours.
        assert waits_support.asked_seconds(INSTALLED["waits"]) <= 10, INSTALLED["waits"]
        assert waits_support.unbounded(INSTALLED["waits"]) == [], INSTALLED["waits"]
        assert "not the deployment manager; taken as ended" in log, out + log[-3000:]
        # The process is not waited for any more, whatever the outcome step met.
        agent = document(AGENT)
        assert agent["YXRYXPID"] == 0
        assert agent["IsSelfUpdate"] is False
    finally:
        sleeper.kill()
        sleeper.wait()


@pytest.mark.parametrize("saved,restored", [(BACKUP, True), (USER, False)])
def test_a_staging_folder_holding_files_is_restored_from_the_installation_backup_only(saved, restored):
    if STAGING.exists():
        shutil.rmtree(STAGING)
    STAGING.mkdir(mode=0o700)
    (STAGING / "staged.rpm").write_text("staged")
    RECOVERY.write_text("")
    saved.write_text("[<STAGINGDIRECTORY>]\n%s\n" % STAGING)
    rc, out, log = run(["/deployfinish"])
    assert (document(AGENT)["StagingDirectory"] == str(STAGING)) is restored, log[-3000:]
    # The file the user left may not name a folder that holds files.
    assert ("Failed to set StagingDirectory: Target directory is not empty" in log) is not restored
    assert (STAGING / "staged.rpm").read_text() == "staged"


def manager_left_running(**ryx):
    """A DEPLOY of a laid-out staging folder in the undetermined update mode,
    whose agent is killed once its deployment manager (the stand-in, in the
    scenario given) has taken its input; the manager's process id."""
    m = INSTALLED["moxsim"]
    m.call("preset", name="baseline-mode-1")
    m.call("knob", name="redfish_require_session", value=False)
    if STAGING.exists():
        shutil.rmtree(STAGING)
    STAGING.mkdir(mode=0o700)
    subprocess.run(["/usr/bin/python3", str(SOURCE_DIR / "testbed" / "ryx" / "install.py"), str(STAGING)], check=True)
    (STAGING / FIRMWARE["filename"]).write_text("component")
    RYX.mkdir(parents=True, exist_ok=True)
    scenario(**ryx)
    runs = RYX / "runs.jsonl"
    if runs.exists():
        runs.unlink()
    m.call("agent_members", namespace="YXVOB", members={"StagingDirectory": str(STAGING)})
    m.call("agent_members", namespace="Settings", members={"RequestStatus": "Staged"})
    m.call("agent_members", namespace="SystemInventory", members={"ComponentInventory": [
        {"ComponentFileName": "fw_a.rpm", "ComponentName": "Firmware A", "VersionInBaseline": "2.0",
         "InstalledVersion": "1.0"}]})
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    agent = subprocess.Popen([str(INSTALLED["vob"]), "-deploy"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=env)
    try:
        for _ in range(3000):
            pid = deploy_run()
            # Not before the agent has written the key line: a manager whose
            # agent died before that ends at once for want of it.
            if pid and any(r.get("kind") == "deploy" for r in ryx_runs()):
                return pid
            assert agent.poll() is None, "the deploy ended before its deployment manager ran"
            time.sleep(0.1)
        pytest.fail("the deployment manager did not start")
    finally:
        agent.kill()
        agent.wait()


def deploy_run():
    return pid_of(lambda comm, cmdline: comm == "ryx_bin_x64" and b"-inputfileenc" in cmdline)


def installation_saved(pid):
    """The settings the installation saved for the new agent: the recorded
    deployment manager, its request and where its bundle lies."""
    RECOVERY.write_text("")
    BACKUP.write_text("[<ISSELFUPDATE>]\ntrue\n[<YXRYXPID>]\n%d\n[<REQUESTSTATUS>]\nInstalling\n[<VERIFY>]\n"
                      "autoVerify\n[<STAGINGDIRECTORY>]\n%s\n" % (pid, STAGING))


def running(pid):
    try:
        return (pathlib.Path("/proc") / str(pid) / "comm").read_text().strip() == "ryx_bin_x64"
    except OSError:
        return False


def test_a_deployment_lock_that_a_live_run_took_refuses_it():
    RECOVERY.write_text("")
    BACKUP.write_text("[<REQUESTSTATUS>]\nInstalling\n")
    WORK.mkdir(mode=0o700, exist_ok=True)
    fd = os.open(LOCK, os.O_RDWR | os.O_CREAT, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.ftruncate(fd, 0)
        os.write(fd, b"%d\n" % os.getpid())
        rc, out, log = run(["/deployfinish"])
    finally:
        os.close(fd)
    assert (rc, out) == (1, ONDEMAND_REFUSAL + "\n")
    assert RECOVERY.exists() and BACKUP.exists(), "nothing initialised"


def test_the_deployment_manager_of_an_earlier_agent_is_waited_for_then_its_report_read():
    pid = manager_left_running(exit=1, execution_details=[{"after": 30, "xml": "<done/>"}],
                               deploy_details={"components": [installed(FIRMWARE, 1, "SuccessRebootRequired")]})
    assert document(SETTINGS)["RequestStatus"] == "Installing"
    installation_saved(pid)
    try:
        rc, out, log = run(["/deployfinish"])
    finally:
        if running(pid):
            os.kill(pid, signal.SIGTERM)  # a manager left would hold the lock against the next tests
    assert not running(pid)
    # The manager holds the deployment lock its agent took: this run is let in to finish that one.
    assert "The deployment lock is held by what an ended run started; this run finishes it" in log, out
    assert out.startswith("Deployment in progress.."), out
    assert "Waiting for RYX to exit" in log and "RYX process finished" in log
    assert "Registering VOB service for autoVerification" in out
    settings = document(SETTINGS)
    assert (rc, settings["RequestStatus"], settings["MessageID"]) == (0, "InstalledPendingReboot", "Success")
    inventory = document(AGENT + "systeminventory/")
    assert [(r["ComponentFileName"], r["DeploymentResult"]) for r in inventory["ComponentInventory"]] == [
        ("fw_a.rpm", "SuccessRebootRequired")]
    agent = document(AGENT)
    assert (agent["YXRYXPID"], agent["IsSelfUpdate"]) == (0, False)


def test_a_deployment_manager_still_running_past_the_limit_fails_the_deployment():
    pid = manager_left_running(hang=True)
    installation_saved(pid)
    # The agent's clocks jump six hours and more ahead once it waits.
    clock = pathlib.Path("/var/tmp/faketime")
    clock.write_text("+0\n")
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    env.update({"LD_PRELOAD": FAKETIME_LIB, "FAKETIME_TIMESTAMP_FILE": str(clock), "FAKETIME_NO_CACHE": "1",
                "ASAN_OPTIONS": env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"})
    clear_work()
    try:
        finish = subprocess.Popen([str(INSTALLED["vob"]), "/deployfinish"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=env)
        wait_for(lambda: "Waiting for RYX to exit" in logs(), 300)
        clock.write_text("+7h\n")
        out = finish.communicate(timeout=300)[0].decode()
        assert finish.returncode == 1
        assert "RYX process is still running after 6 hour; timeout happened" in out
        assert running(pid), "the deployment manager is left alone"
        settings = document(SETTINGS)
        assert (settings["RequestStatus"], settings["MessageID"]) == ("InstallFailed", "RYXDeploymentFailed")
        assert document(AGENT)["YXRYXPID"] == 0
    finally:
        os.kill(pid, signal.SIGTERM)

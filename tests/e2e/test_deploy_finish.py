"""DEPLOYFINISH with the installed vob: the installation's initialisation
(the recovery file, the saved settings imported and removed, a failed import
kept) and the wait for a recorded deployment-manager process."""

import os
import pathlib
import shutil
import subprocess
import time

import pytest

WORK = pathlib.Path("/var/tmp/vob")
LOCAL = pathlib.Path("/usr/local/vob")
RECOVERY = LOCAL / "vob_recovery.dat"
BACKUP = LOCAL / "vob_cfg_bkp.dat"
USER = LOCAL / "vob_cfg.dat"
AGENT = "/redfish/v1/systems/1/yxvob/"
SETTINGS = AGENT + "settings/"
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


def run(args):
    if WORK.is_dir():
        shutil.rmtree(WORK)
    INSTALLED["moxsim"].call("redfish_requests", clear=True)
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    p = subprocess.run([str(INSTALLED["vob"])] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, timeout=300)
    log = "".join(f.read_text(errors="replace") for f in WORK.glob("*.log")) if WORK.is_dir() else ""
    return p.returncode, p.stdout.decode(), log.replace("\n", "")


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
    sleeper = subprocess.Popen(["sleep", "600"])
    try:
        # The registration puts the namespaces anew; the installation's saved
        # settings bring the request and the recorded process back.
        RECOVERY.write_text("")
        BACKUP.write_text("[<ISSELFUPDATE>]\ntrue\n[<YXRYXPID>]\n%d\n[<REQUESTSTATUS>]\nInstalling\n" % sleeper.pid)
        started = time.monotonic()
        rc, out, log = run(["/deployfinish"])
        assert time.monotonic() - started < 120
        assert "not the deployment manager; taken as ended" in log, out + log[-3000:]
        # The process is not waited for any more, whatever the outcome step met.
        agent = document(AGENT)
        assert agent["YXRYXPID"] == 0
        assert agent["IsSelfUpdate"] is False
    finally:
        sleeper.kill()
        sleeper.wait()

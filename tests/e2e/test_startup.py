"""Start-up of the installed vob: run mode from the first argument, the
platform and installer-lock gates, exit status and the first log records."""

import os
import pathlib
import shutil
import sqlite3
import subprocess

import pytest

from conftest import assert_no_secret_below

WORK = pathlib.Path("/var/tmp/vob")
LOCK = pathlib.Path("/tmp/installer.lock")
KNOBS = pathlib.Path("/var/run/testbed/lspci")
INSTALLED = {}  # "vob": the installed program, set by the fixture below

PRE_BRY10 = "VOB is not supported on pre-Bry10(Bry9/Bry8) systems."
INSTALLING = "VOB installation is in progress, please retry the command later."
INVALID = "Command or parameter(s) is invalid or out-of-range. Use vob /help to get available commands and syntax."
# Without the agent's namespaces the service cannot publish its state and ends.
SERVICE_FAILED = "Service started\n"
VERSION = 'Integrated Vob Tools version 2.4.0.0 "33"'


def place_lock(form):
    if LOCK.is_symlink() or LOCK.exists():
        LOCK.unlink()
    if form is None:
        return
    if form == "link":
        # A link to a file of root's: only the link itself may count.
        target = pathlib.Path("/var/lib/root-owned")
        target.write_text("")
        LOCK.symlink_to(target)
        return
    LOCK.write_text("")
    if form == "user":
        os.chown(LOCK, 1000, 1000)


def run(args, preset="bry10", lock=None, env=None, work_file=False):
    """Runs the installed vob from a clean working folder (or with a plain
    file in its place); returns the exit status, the console lines and the
    text of each log file by name."""
    KNOBS.mkdir(parents=True, exist_ok=True)
    (KNOBS / "preset").write_text(preset)
    place_lock(lock)
    if WORK.is_dir():
        shutil.rmtree(WORK)
    elif WORK.exists():
        WORK.unlink()
    if work_file:
        WORK.write_text("not a folder")
    full_env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    full_env.update(env or {})
    p = subprocess.run([str(INSTALLED["vob"])] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=full_env, timeout=120)
    logs = {}
    if WORK.is_dir():
        for f in WORK.glob("*.log"):
            logs[f.name] = f.read_text(errors="replace")
    return p.returncode, p.stdout.decode().splitlines(), logs


@pytest.fixture(autouse=True)
def vob(installed_vob, moxsim):
    INSTALLED["vob"] = installed_vob
    yield installed_vob
    place_lock(None)


# (arguments, lspci preset, installer lock) -> (console, status, main log or None, records in it, records not in it)
CASES = [
    pytest.param(["/status"], "bry9", None, [PRE_BRY10], 1, None, [], [], id="pre-bry10"),
    pytest.param(["/svc"], "bry9", None, [PRE_BRY10], 1, None, [], [], id="pre-bry10-service"),
    pytest.param(["/status"], "fail", None, [PRE_BRY10], 1, None, [], [], id="probe-fails"),
    pytest.param(["/status"], "bry10", "root", [INSTALLING], 1, "vob_1.log",
                 ["VOB installation is in progress, please retry the command later\n"], ["Arguments="],
                 id="lock-refuses"),
    pytest.param(["/status", "-installer"], "bry10", "root", [INSTALLING], 1, "vob_1.log", [], ["Arguments="],
                 id="installer-word-in-second-argument"),
    pytest.param(["-installer"], "bry10", "root", [INVALID], 1, "vob_1.log", ["Arguments=-installer"], [],
                 id="installer-word-passes-lock"),
    pytest.param(["/version"], "bry10", "link", [VERSION], 0, "vob_1.log", ["Arguments=/version"], [],
                 id="linked-lock-ignored"),
    pytest.param(["/version"], "bry10", "user", [VERSION], 0, "vob_1.log", ["Arguments=/version"], [],
                 id="non-root-lock-ignored"),
    pytest.param(["/waitforupgrade"], "bry10", None, [], 1, "vob_1.log", [], ["Arguments="], id="waitforupgrade"),
    pytest.param(["/status", "/svc"], "bry10", None, [INVALID], 1, "vob_1.log", ["Arguments=/status\n"], [],
                 id="svc-in-second-argument"),
    pytest.param(["/SVC"], "bry10", None, [], 1, "vobservice_1.log", ["Arguments=/SVC", SERVICE_FAILED],
                 ["Starting polling loop"], id="service-any-case"),
    pytest.param(["x/svcx"], "bry10", "root", [], 1, "vobservice_1.log", ["Arguments=x/svcx", SERVICE_FAILED],
                 ["Starting polling loop"], id="service-substring-ignores-lock"),
    pytest.param([], "bry10", None, [INVALID], 1, "vob_1.log", ["Arguments=\n"], [], id="no-argument"),
    pytest.param(["-migratedb"], "bry10", "root", [], 1, "vob_1.log",
                 ["Arguments=-migratedb", "No previous version of VOB detected to migrate"],
                 ["Error While migrating database", "Executing OnDemand mode command"], id="migratedb-passes-lock"),
]


@pytest.mark.parametrize("args,preset,lock,console,status,log,present,absent", CASES)
def test_startup_table(args, preset, lock, console, status, log, present, absent):
    rc, lines, logs = run(args, preset, lock)
    assert lines == console
    assert rc == status
    if log is None:
        assert logs == {}
        assert not WORK.exists()
        return
    assert log in logs, sorted(logs)
    other = "vobservice_1.log" if log == "vob_1.log" else "vob_1.log"
    assert other not in logs
    for text in present:
        assert text in logs[log]
    for text in absent:
        assert text not in logs[log]


def test_arguments_record_masks_the_password():
    secret = "canary-7d1f"
    rc, lines, logs = run(["/set MOXUSERNAME=admin MOXPASSWORD=%s POLLINGINTERVALINMINUTES=5" % secret])
    assert rc == 1
    assert "Arguments=/set MOXUSERNAME=admin MOXPASSWORD=<********> POLLINGINTERVALINMINUTES=5" in logs["vob_1.log"]
    assert_no_secret_below(WORK, secret)


def old_installation(folder, rows):
    """An older installation's database beside the installed program."""
    d = pathlib.Path("/opt/vob") / folder
    d.mkdir(parents=True)
    db = sqlite3.connect(str(d / "vob.pdb"))
    cols = ['"h_id_h_LONGLONG" INTEGER PRIMARY KEY AUTOINCREMENT', '"attachable_id_h_LONGLONG" INTEGER',
            '"attachable_type_h_STRING" TEXT', '"created_at_h_STRING" TEXT', '"moxname_h_STRING" TEXT',
            '"passphrase_h_STRING" TEXT', '"password_h_STRING" TEXT', '"providertype_h_LONGLONG" INTEGER',
            '"update_at_h_STRING" TEXT', '"username_h_STRING" TEXT']
    db.execute('CREATE TABLE "CVOBMoxDetails" (%s)' % ",".join(cols))
    db.execute('CREATE TABLE "CVOBMoxDetails_polymorphic" (h_id INTEGER PRIMARY KEY AUTOINCREMENT, '
               'parent_id INTEGER NOT NULL, child_id INTEGER NOT NULL, child_type TEXT NOT NULL, '
               'child_name TEXT NOT NULL)')
    for i, user in enumerate(rows, 1):
        db.execute("INSERT INTO CVOBMoxDetails (h_id_h_LONGLONG, attachable_id_h_LONGLONG, attachable_type_h_STRING, "
                   "created_at_h_STRING, update_at_h_STRING, moxname_h_STRING, passphrase_h_STRING, "
                   "username_h_STRING, password_h_STRING, providertype_h_LONGLONG) "
                   "VALUES (?, 5, 'Parent', 'Jan-01-2020 01:02:03:004 am', 'Jan-01-2020 01:02:03:004 am', "
                   "'localmox', 'phrase', ?, 'pw', 0)", (i, user))
    db.commit()
    db.close()
    return d


def test_migratedb_carries_the_records_and_still_ends_with_1():
    old = old_installation("2_3_0_0", ["alice", "bob"])
    try:
        rc, lines, logs = run(["-migratedb"], lock="root")
        assert (rc, lines) == (1, [])
        log = logs["vob_1.log"]
        assert "Migration will be done from 2.3.0.0 to 2.4.0.0" in log
        assert "Error While migrating database" not in log
        db = sqlite3.connect(str(WORK / "2_4_0_0" / "vob.pdb"))
        users = [r[0] for r in db.execute("SELECT username_h_STRING FROM CVOBMoxDetails ORDER BY h_id_h_LONGLONG")]
        db.close()
        assert users == ["alice", "bob"]
    finally:
        shutil.rmtree(old, ignore_errors=True)
        shutil.rmtree(str(old) + "_old", ignore_errors=True)


def test_failed_migration_is_logged_and_ends_with_1():
    old = pathlib.Path("/opt/vob/2_3_0_0")
    old.mkdir(parents=True)
    (old / "vob.pdb").write_bytes(b"x" * 4096)
    try:
        rc, lines, logs = run(["-migratedb"])
        assert rc == 1
        assert "Error While migrating database" in logs["vob_1.log"]
    finally:
        shutil.rmtree(old, ignore_errors=True)


@pytest.mark.parametrize("args,mode,status", [(["/version"], VERSION, 0), (["/svc"], None, 1)])
def test_runs_without_a_logger_when_the_working_folder_is_refused(args, mode, status):
    rc, lines, logs = run(args, work_file=True)
    assert rc == status
    assert lines[0] == "ERROR :: The VOB directory /var/tmp/vob is refused: it is not a folder"
    if mode:
        assert lines[-1] == mode
    assert WORK.is_file() and not list(pathlib.Path("/var/tmp").glob("*.log"))

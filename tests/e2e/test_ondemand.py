"""One command per run of the installed vob: the help text, the gates ahead
of the executor factory, provider restore and migration, the update-mode gate,
and the processor credentials given on the command line."""

import os
import pathlib
import re
import shutil
import subprocess
import time

import pytest

from conftest import assert_no_secret_below, stored_rows

WORK = pathlib.Path("/var/tmp/vob")
MARKER = pathlib.Path("/usr/local/vob/vob_recovery.dat")
HELP = pathlib.Path("/opt/vob/doc/OnDemandHelp.txt")
INSTALLED = {}

BANNER = b"VOB on-demand commands:\n"
VERSION = 'Integrated Vob Tools version 2.4.0.0 "33"'
# A command with its executor that ends at once outside offline mode.
ONLINE_CONFIGURE = ["/configure", "OPTIONS=BIOS"]
ONLINE = "Configure Command, Mode is recognised as Online. Will not continue"
INVALID = "Command or parameter(s) is invalid or out-of-range. Use vob /help to get available commands and syntax."
IN_PROGRESS = "VOB initialization is in progress, please retry the command later."
SAVED = "Successfully saved Mox credentials. Use the command vob -clearmoxcreds to clear stored Mox credentials."
REFUSED = "Mox cannot be accessed with the username and password supplied."
PROMPT = "Provide Mox password for Mox username: "
# Where a command that reads the agent's namespaces stops on this processor without a login.
NO_MOX = ("Communication to Mox failed. If Mox is configured in any of the higher security modes, then use vob -set "
          "moxusername=<username> moxpassword=<password> to set the Mox credentials.")
VERIFY_REFUSED = "Current deploy status is Idle. Verify command is not allowed"
DEPLOY_REFUSED = "Current deploy status is Idle. Deployment not allowed"
NO_ACTION = "No action needed, firmware deployment request and Mox task queue both are empty."
NOT_SUPPORTED = "Firmware update request is not supported"
INSTALLING_BACKUP = pathlib.Path("/opt/vob/config/backup_cfg_installing.dat")


@pytest.fixture(autouse=True)
def vob(installed_vob, moxsim):
    INSTALLED["vob"] = installed_vob
    INSTALLED["moxsim"] = moxsim
    yield installed_vob
    if MARKER.exists():
        MARKER.unlink()


def run(args, stdin=b"", env=None):
    """Runs vob from a clean working folder, with env added; exit status, console bytes, log texts."""
    if WORK.is_dir():
        shutil.rmtree(WORK)
    INSTALLED["moxsim"].call("redfish_requests", clear=True)
    env = dict({k: v for k, v in os.environ.items() if k != "TALVEX"}, **(env or {}))
    p = subprocess.run([str(INSTALLED["vob"])] + list(args), input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env, timeout=120)
    logs = {f.name: f.read_text(errors="replace") for f in WORK.glob("*.log")} if WORK.is_dir() else {}
    return p.returncode, p.stdout, logs


def writes():
    """The processor's requests that would change something."""
    return [(r["method"], r["path"]) for r in INSTALLED["moxsim"].call("redfish_requests")["requests"]
            if r["method"] not in ("GET",) and "sessions" not in r["path"].lower()]


@pytest.mark.parametrize("word", ["-help", "/?", "-HELP", "/Help"])
def test_help_prints_the_file_unchanged_and_logs_none_of_it(word):
    text = HELP.read_bytes()
    rc, out, logs = run([word])
    assert rc == 0
    assert out == BANNER + text + b"\n"
    log = logs["vob_1.log"]
    for line in text.decode().splitlines():
        if line.strip():
            assert line.strip() not in log
    assert INSTALLED["moxsim"].call("redfish_requests")["requests"] == []


def test_help_without_its_file_tells_so_and_ends_with_1():
    aside = HELP.with_suffix(".aside")
    HELP.rename(aside)
    try:
        rc, out, logs = run(["-help"])
    finally:
        aside.rename(HELP)
    assert rc == 1
    assert out.decode().splitlines() == [BANNER.decode().strip(), "Failed to read the ../doc/OnDemandHelp.txt content"]
    assert "Failed to read the ../doc/OnDemandHelp.txt content" in logs["vob_1.log"]


def test_help_shows_the_short_version_as_printed_and_names_the_log_written():
    rc, out, logs = run(["-version", "short"])
    assert rc == 0
    text = HELP.read_text()
    assert out.decode().strip() in text
    # Every numbered log the run wrote matches a name the help gives, N for the number.
    named = [re.escape(n).replace("N", r"\d+") for n in re.findall(r"/var/tmp/vob/\w+_N\.log", text)]
    written = [str(WORK / n) for n in logs if re.search(r"_\d+\.log$", n)]
    assert written and named
    for path in written:
        assert any(re.fullmatch(n, path) for n in named), (path, named)


@pytest.fixture
def service():
    """A process that the instance check counts as the running service."""
    d = pathlib.Path("/tmp/fakesvc")
    d.mkdir(exist_ok=True)
    script = d / "vob"
    script.write_text("#!/bin/sh\nsleep 60\n")
    script.chmod(0o755)
    p = subprocess.Popen([str(script), "/svc"])
    for _ in range(50):
        if b"/svc" in subprocess.run(["ps", "-C", "vob", "-ww", "-o", "args="], stdout=subprocess.PIPE).stdout:
            break
        time.sleep(0.1)
    yield p
    p.kill()
    p.wait()


# (arguments, recovery marker, running service) -> (console lines, exit status, records in the log)
GATES = [
    pytest.param(["/version"], False, False, [VERSION], 0, ["Executing command 15", "Recover Successful"],
                 id="version-direct"),
    pytest.param(["/version"], True, True, [VERSION], 0, [], id="version-passes-marker"),
    pytest.param(["-help"], True, True, None, 0, [], id="help-passes-marker"),
    pytest.param(["/status"], True, True, [IN_PROGRESS], 1, [IN_PROGRESS], id="marker-with-service"),
    # The recovery's deploy-finish registers the provider again, which this
    # processor refuses without a login.
    pytest.param(["/status"], True, False, [NO_MOX], 1, ["In CYXTOOLSApplication::recoverInitialisation()",
                                                         "Performing provider registration"],
                 id="marker-without-service-recovers"),
    # No install state in the appliance's settings: nothing shown, status 0.
    pytest.param(["/status", "serversettings"], True, True, [], 0, ["Recover Successful"],
                 id="bypass-token-skips-gates"),
    # The high-security deploy refuses outside offline mode, in the log only.
    pytest.param(["/deploy", "OFFLINEHIGHSECURITY"], True, True, [], 1,
                 ["Executing command 4", "This command is not supported; it is supported only in offline mode"],
                 id="bypass-token-any-case"),
    # Straight to its executor, past the reload and the update-mode check.
    pytest.param(["/register"], False, False, [NO_MOX], 1, ["Recover Successful"], id="register-direct"),
    pytest.param(["/version", "--silent"], False, False, [VERSION], 0, [], id="silent-removed"),
    pytest.param(["/version", "--SILENT"], False, False, [INVALID], 1, [], id="silent-other-case-reaches-parser"),
    pytest.param(["/version", "-installer"], False, False, [VERSION], 0,
                 ["Detected Installer parameter, truncating it to /version"], id="installer-removed"),
    pytest.param(["/bogus"], False, False, [INVALID], 1, [], id="unknown-word"),
]


@pytest.mark.parametrize("args,marker,running,console,status,records", GATES)
def test_on_demand_gates(request, args, marker, running, console, status, records):
    if running:
        request.getfixturevalue("service")
    MARKER.parent.mkdir(parents=True, exist_ok=True)
    if marker:
        MARKER.write_text("")
    rc, out, logs = run(args)
    lines = out.decode().splitlines()
    if console is None:
        assert lines[0] == BANNER.decode().strip()
    else:
        assert lines == console
    assert rc == status
    for text in records:
        assert text in logs["vob_1.log"]
    # Nothing is written to the processor: no Verify, no state. The recovery
    # only tries to register the provider again (refused here without a login).
    if "Performing provider registration" in records:
        assert set(writes()) == {("POST", "/redfish/v1/Providers/")}
    else:
        assert writes() == []


# DEPLOYFINISH passes the initialisation gate with the recovery file present:
# it neither gives way to a running service nor hands over to the recovery,
# and runs its own initialisation (its registration is refused here without
# a login, so the file stays and the result is 1).
@pytest.mark.parametrize("running", [True, False], ids=["service-running", "no-service"])
def test_deployfinish_passes_the_initialisation_gate(request, running):
    if running:
        request.getfixturevalue("service")
    MARKER.parent.mkdir(parents=True, exist_ok=True)
    MARKER.write_text("")
    rc, out, logs = run(["/deployfinish"])
    log = logs["vob_1.log"].replace("\n", "")
    assert IN_PROGRESS not in out.decode() and IN_PROGRESS not in log
    assert "In CYXTOOLSApplication::recoverInitialisation()" not in log
    assert "Object creation successfull, executing the command 16" in log
    assert "Performing the initialization related to installation" in log
    assert "Performing provider registration" in log
    assert rc == 1
    assert MARKER.exists()
    assert set(writes()) == {("POST", "/redfish/v1/Providers/")}


SECRET = "pw-5c3e1a"


# The run's login decides whether the SET itself gets through; the backup
# it writes then lies in the working folder, which must not hold the secret.
# A SET of the account alone succeeds only when the account is stored.
POLL = ["POLLINGINTERVALINMINUTES=5"]


@pytest.mark.parametrize("given,others,accepted,message,rows,status", [
    pytest.param(["MOXUSERNAME=admin", "MOXPASSWORD=" + SECRET], POLL, SECRET, [SAVED], 1, 0, id="right"),
    pytest.param(["moxusername=admin", "moxpassword=" + SECRET], POLL, "other", [REFUSED], 0, 1, id="wrong"),
    pytest.param(["MOXUSERNAME=admin"], POLL, SECRET, [PROMPT, "", SAVED], 1, 0, id="prompted-from-pipe"),
    pytest.param(["MOXPASSWORD=" + SECRET], POLL, SECRET, [], 0, 1, id="password-alone-dropped"),
    pytest.param(["MOXUSERNAME=admin", "MOXPASSWORD=" + SECRET], [], SECRET, [SAVED], 1, 0, id="right-alone"),
    pytest.param(["MOXUSERNAME=admin", "MOXPASSWORD=" + SECRET], [], "other", [REFUSED], 0, 1, id="wrong-alone"),
])
def test_set_with_credentials(given, others, accepted, message, rows, status):
    INSTALLED["moxsim"].call("preset", name="ondemand-refused-credentials", password=accepted)
    rc, out, logs = run(["/set"] + given + others, stdin=(SECRET + "\n").encode())
    lines = out.decode().splitlines()
    assert lines[:len(message)] == message
    assert rc == status
    assert stored_rows() == rows
    assert SECRET not in out.decode()
    if status == 0 and others:
        assert "Set PollingIntervalInMinutes : 5" in lines
        assert (WORK / "backup_cfg.dat").is_file()
    assert_no_secret_below(WORK, SECRET)


OFFLINE_DEFAULTS = [("PUT", "/redfish/v1/systems/1/yxvob/"), ("PUT", "/redfish/v1/systems/1/yxvob/settings/")]

# (moxsim preset with its fields, installation backup present, TALVEX) -> (console, the processor's writes,
# records in the log)
MIGRATION = [
    pytest.param(("ondemand-mode-81", {}), False, None, [ONLINE], [], [], id="current-provider"),
    pytest.param(("ondemand-old-provider", {}), False, None, [ONLINE], [("DELETE", "/redfish/v1/Providers/vob")],
                 ["Self Update flag on HOX is 0", "Successfully removed VOB external Provider",
                  "Importing settings from backup"], id="old-provider-removed-then-import"),
    pytest.param(("ondemand-offline-agent", {}), False, None, [ONLINE], OFFLINE_DEFAULTS, [],
                 id="offline-agent-without-backup-gets-defaults"),
    # Both spellings of the schema version count as current: the offline agent is restored, nothing removed.
    pytest.param(("ondemand-offline-agent", {"type": "#VOB.v2_4_0.VOB"}), False, None, [ONLINE],
                 OFFLINE_DEFAULTS, [], id="underscore-version-is-current"),
    pytest.param(("ondemand-offline-agent", {"type": "#VOB.2.4.0.VOB"}), False, None, [ONLINE],
                 OFFLINE_DEFAULTS, [], id="dotted-version-is-current"),
    pytest.param(("ondemand-offline-agent", {"type": "#VOB.v2_4_1.VOB"}), False, None, [ONLINE],
                 [("DELETE", "/redfish/v1/Providers/vob")], ["Successfully removed VOB external Provider"],
                 id="next-version-is-old"),
    pytest.param(("ondemand-offline-agent", {"type": ""}), False, None, [ONLINE], [],
                 ["Could not read provider type from MOX"], id="empty-type-changes-nothing"),
    # In the appliance's task-settings mode an offline agent of the current schema is left alone.
    # (Configure runs offline there and ends 1 without a line: no floppy is inserted.)
    pytest.param(("ondemand-offline-agent", {}), False, "1", [], [], [], id="appliance-mode-offline-kept"),
    pytest.param(("ondemand-mode-81", {}), True, None, [ONLINE], [], [], id="installing-backup-deleted-namespace-there"),
]


@pytest.mark.parametrize("preset,backup,talvex,console,changes,records", MIGRATION)
def test_provider_restore_and_migration_before_the_update_mode(preset, backup, talvex, console, changes, records):
    m = INSTALLED["moxsim"]
    m.call("preset", name=preset[0], **preset[1])
    m.call("knob", name="redfish_require_session", value=False)
    if backup:
        INSTALLING_BACKUP.write_text("settings")
    rc, out, logs = run(ONLINE_CONFIGURE, env={"TALVEX": talvex} if talvex else None)
    assert (rc, out.decode().splitlines()) == (1, console)
    # What a migration or restore changes: the provider removed, the root and settings written. (In the
    # appliance's mode the task settings are also copied, which registers them on this processor.)
    assert [w for w in writes() if w[0] == "DELETE" or w in OFFLINE_DEFAULTS] == changes
    if not talvex:
        assert writes() == changes
    for text in records:
        assert text in logs["vob_1.log"]
    assert ("Could not read provider type from MOX" in logs["vob_1.log"]) == (preset[1].get("type") == "")
    assert not INSTALLING_BACKUP.exists()


def test_installer_record_masks_the_password():
    rc, out, logs = run(["/status", "MOXUSERNAME=admin", "MOXPASSWORD=" + SECRET, "-installer"])
    assert rc == 1
    assert ("Detected Installer parameter, truncating it to /status MOXUSERNAME=admin MOXPASSWORD=<********>"
            in logs["vob_1.log"])
    assert_no_secret_below(WORK, SECRET)



# (command, update-mode preset with its fields) -> (the mode logged, console, the processor's writes).
# In task-queue mode STATUS has its executor, so a command without one shows the gate there;
# DEPLOY and DEPLOYREBOOT going on in modes 83 to 85 are shown by test_taskqueue_road.
YXLUMET = {"requestor": "YXLumet"}
QUEUE_FAILS = {"queue_status": 500}
EXPANDED_FAILS = {"expanded_status": 500}
MODES = [
    pytest.param(ONLINE_CONFIGURE, "81", {}, 81, [ONLINE], [], id="status-81"),
    pytest.param(ONLINE_CONFIGURE, "82", {}, 82, [ONLINE], [], id="status-82"),
    pytest.param(["/verify"], "83", {}, 83, [VERIFY_REFUSED], [("PATCH", "/redfish/v1/systems/1/yxvob/settings/")] * 2,
                 id="status-83-administrator-clears-the-old-request"),
    pytest.param(["/verify"], "83", YXLUMET, 83, [VERIFY_REFUSED], [], id="status-83-appliance-keeps-it"),
    pytest.param(["/verify"], "84", {}, 84, [VERIFY_REFUSED], [], id="status-84"),
    pytest.param(["/verify"], "85", {}, 85, [VERIFY_REFUSED], [], id="status-85"),
    pytest.param(["/verify"], "86", {}, 86, [VERIFY_REFUSED], [], id="status-86"),
    # The expanded queue answers "{}": the mode is undetermined and the gate lets everything on.
    pytest.param(ONLINE_CONFIGURE, "1", {}, 1, [ONLINE], [], id="status-undetermined"),
    pytest.param(["/deploy"], "81", {}, 81, [NO_ACTION], [], id="deploy-81-refused"),
    pytest.param(["/stage"], "82", {}, 82, [NOT_SUPPORTED], [], id="stage-82-refused"),
    pytest.param(["/deploy"], "1", {}, 1, [DEPLOY_REFUSED], [], id="deploy-undetermined-goes-on"),
    # A queue that cannot be read counts as empty: a baseline request stays refused.
    pytest.param(["/deploy"], "82", QUEUE_FAILS, 82, [NOT_SUPPORTED], [], id="deploy-queue-500-queued-off-refused"),
    pytest.param(["/stage"], "81", QUEUE_FAILS, 81, [NO_ACTION], [], id="stage-queue-500-queued-on-refused"),
    # An expanded queue that fails otherwise holds nothing waiting or running.
    pytest.param(["/verify"], "83", EXPANDED_FAILS, 84, [VERIFY_REFUSED], [], id="expanded-500-reboot-required"),
]


@pytest.mark.parametrize("args,preset,fields,mode,console,changes", MODES)
def test_update_mode_gate(args, preset, fields, mode, console, changes):
    m = INSTALLED["moxsim"]
    m.call("preset", name="ondemand-mode-" + preset, **fields)
    m.call("knob", name="redfish_require_session", value=False)
    rc, out, logs = run(args)
    # Refused (27) and a refusal of the executor alike end with status 1.
    assert (rc, out.decode().splitlines()) == (1, console)
    assert writes() == changes
    log = logs["vob_1.log"]
    assert "Mode of update is detected as %d." % mode in log
    # Only a refused command stops before the factory.
    assert ("Recover Successful" in log) == (console not in ([NO_ACTION], [NOT_SUPPORTED]))


def test_deployreboot_goes_on_while_an_entry_runs():
    """DEPLOYREBOOT passes the gate while another's entry runs: the queue walk waits
    for the entry, which turns Complete half a minute after it was placed (time
    enough for the agent's start), and ends well."""
    m = INSTALLED["moxsim"]
    m.call("preset", name="ondemand-mode-85")
    m.call("knob", name="redfish_require_session", value=False)
    m.call("taskqueue_place", entries=[{"Id": "1", "Name": "task 1", "State": "InProgress",
                                        "@moxsim.final_after": 30}])
    rc, out, logs = run(["/deployreboot"])
    assert (rc, out.decode().splitlines()) == (
        0, ["Wait for the component to be updated", "Component [] deployment completed"])
    log = "".join(logs.values())
    assert "Mode of update is detected as 85." in log
    assert "Recover Successful" in log

"""CLEARSTAGING and ACTIVATE through the installed vob against the simulated
processor and the host's esxcli stand-in: the request-state gates, the folder
emptied or refused, the reboot options, the operator's answer and the reboot."""

import datetime
import json
import os
import pathlib
import subprocess

import pytest

from conftest import ESXCLI, esxcli_calls, fresh_host, working_folder

WORK = pathlib.Path("/var/tmp/vob")
STAGING = WORK / "stagingdirectory"
OLD_STAGING = pathlib.Path("/opt/yx/yxvob/stagingdirectory")
SETTINGS = "/redfish/v1/systems/1/yxvob/settings/"
BASELINE = "/redfish/v1/systems/1/yxserversettings/firmwaredriverbaselinesettings/"
CTX = {}

UPTIME_US = 86400 * 1000000
PROMPT = "Ready to activate need to reboot the server proceed with reboot?[yes/no]:"
SCHEDULED = "System is going to be rebooted in 60 seconds"
MANUAL = "Manual reboot is required as Operation requestor requested a manual reboot"
DETECTED = "Reboot detected. Use -verify command to move the state to activated"


@pytest.fixture(autouse=True)
def ready(installed_vob, moxsim):
    CTX["vob"] = installed_vob
    CTX["moxsim"] = moxsim
    fresh_host(UPTIME_US)
    yield


def preset(name, settings=None, agent=None):
    m = CTX["moxsim"]
    m.call("preset", name=name)
    m.call("knob", name="redfish_require_session", value=False)
    if settings:
        m.call("agent_members", namespace="Settings", members=settings)
    if agent:
        m.call("agent_members", namespace="YXVOB", members=agent)


def run(args, stdin=b""):
    CTX["moxsim"].call("redfish_requests", clear=True)
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    p = subprocess.run([str(CTX["vob"])] + list(args), input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env, timeout=120)
    return p.returncode, p.stdout.decode(errors="replace")


def member(ns, name):
    return CTX["moxsim"].call("agent_members", namespace=ns)["document"].get(name)


def settings_writes(start):
    """How the writes to the agent's settings moved (RequestStatus, MessageID)
    from start, one entry per change, and the number of writes."""
    now, seen, count = start, [], 0
    for r in CTX["moxsim"].call("redfish_requests")["requests"]:
        if r["method"] in ("PATCH", "PUT") and r["path"].lower().rstrip("/") == SETTINGS.rstrip("/"):
            count += 1
            body = json.loads(bytes.fromhex(r["body_hex"]) or b"{}")
            moved = (body.get("RequestStatus", now[0]), body.get("MessageID", now[1]))
            if moved != now:
                seen.append(moved)
                now = moved
    return seen, count


def plant(folder):
    working_folder()
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    (folder / "a.zip").write_text("a")
    (folder / "x64").mkdir(exist_ok=True)
    (folder / "x64" / "b.bin").write_text("b")


# ---- CLEARSTAGING ---------------------------------------------------------------

REFUSED_STATE = "Current deploy status is {}. Staging directory cannot be cleared in this state"


@pytest.mark.parametrize("state,cleared", [
    ("Staged", False), ("staging", False), ("Installing", False), ("InstalledPendingReboot", False),
    ("Idle", True), ("StageFailed", True), ("Activated", True),
])
def test_clearstaging_over_the_request_states(state, cleared):
    preset("ondemand-mode-82", settings={"RequestStatus": state})
    plant(STAGING)
    rc, out = run(["-clearstaging"])
    if cleared:
        assert (rc, out) == (0, "Cleared Staging directory\n")
        assert STAGING.is_dir() and list(STAGING.iterdir()) == []
    else:
        assert (rc, out) == (1, REFUSED_STATE.format(state) + "\n")
        assert (STAGING / "x64" / "b.bin").exists()
    # It reports no request state.
    assert member("Settings", "RequestStatus") == state


def test_clearstaging_missing_folder_and_the_old_layout_rewritten():
    preset("ondemand-mode-82")
    rc, out = run(["-clearstaging"])
    assert (rc, out) == (0, "Clear staging: Staging directory %s does not exist\n" % STAGING)

    # The old layout's folder, in other letter case, is moved to the working folder and stored.
    plant(OLD_STAGING)
    plant(STAGING)
    preset("ondemand-mode-82", agent={"StagingDirectory": "/OPT/yx/YXVOB/stagingdirectory"})
    rc, out = run(["-clearstaging"])
    assert (rc, out) == (0, "Cleared Staging directory\n")
    assert member("YXVOB", "StagingDirectory") == str(STAGING)
    assert list(STAGING.iterdir()) == []
    assert (OLD_STAGING / "x64" / "b.bin").exists()


@pytest.mark.parametrize("folder,setup,reason,probe", [
    ("/var/tmp/vob/link", "ln -s /srv/target /var/tmp/vob/link", "", "/srv/target/a.zip"),
    ("/var/tmp/vob/group", "mkdir -m 770 /var/tmp/vob/group && touch /var/tmp/vob/group/a", "",
     "/var/tmp/vob/group/a"),
    ("/var/tmp/vob/other", "mkdir -m 700 /var/tmp/vob/other && touch /var/tmp/vob/other/a && "
     "chown 1000:1000 /var/tmp/vob/other", "not owned by root", "/var/tmp/vob/other/a"),
    ("/", "", "system folder", "/srv/target/a.zip"),
])
def test_clearstaging_refuses_unsafe_folders_removing_nothing(folder, setup, reason, probe):
    plant(pathlib.Path("/srv/target"))
    plant(STAGING)
    if setup:
        subprocess.run(setup, shell=True, check=True)
    preset("ondemand-mode-82", agent={"StagingDirectory": folder})
    rc, out = run(["-clearstaging"])
    assert rc == 1
    assert out.startswith("Clear staging: Staging directory %s is refused: " % folder), out
    assert reason in out
    assert pathlib.Path(probe).exists()
    assert len(list(STAGING.iterdir())) == 2


# ---- ACTIVATE -------------------------------------------------------------------

def boot_record(offset):
    """LastBootUptime for the host's boot time (now minus the stand-in's uptime) plus offset seconds.

    The stand-in's uptime stays while the clock runs, so the host's boot time
    moves on during a run: "the same boot" is a recorded time ahead of it."""
    boot = datetime.datetime.now() - datetime.timedelta(microseconds=UPTIME_US) + datetime.timedelta(seconds=offset)
    return boot.strftime("%Y%m%d%H%M%S")


SAME = 120
RESTARTED = -600
PENDING = "InstalledPendingReboot"
OK_CALL = ["system", "shutdown", "reboot", "-d", "60", "-r", "Server restarts for updates"]
# MessageID is written before RequestStatus.
ACTIVATING = [(PENDING, "Success"), ("Activating", "Success")]
FAILED = ACTIVATING + [("Activating", "SystemNotInMaintenanceMode"), ("Activating", "RebootError"),
                       ("ActivateFailed", "RebootError")]

# (args, mode, RequestStatus, recorded boot offset, Action, stdin, reboot status)
#   -> (console, final RequestStatus/MessageID, how the settings writes moved them, esxcli reboot call,
#       exit status)
ACTIVATE = [
    pytest.param(["-activate"], "82", PENDING, SAME, "IfNeeded", b"yes\n", 0,
                 PROMPT + SCHEDULED + "\n", ("Activating", "Success"), ACTIVATING, OK_CALL, 0,
                 id="confirmed"),
    pytest.param(["-activate"], "82", PENDING, SAME, "Always", b"I said YES\n", 0,
                 PROMPT + SCHEDULED + "\n", ("Activating", "Success"), ACTIVATING, OK_CALL, 0,
                 id="yes-anywhere-any-case"),
    pytest.param(["-activate"], "82", PENDING, SAME, "No", b"no\n", 0,
                 PROMPT + "Activate aborted\n", (PENDING, ""), [], None, 1, id="declined"),
    pytest.param(["-activate"], "82", PENDING, SAME, "Yes", b"n\0yes\n", 0,
                 PROMPT + "Activate aborted\n", (PENDING, ""), [], None, 1, id="answer-ends-at-nul"),
    pytest.param(["-activate", "force"], "82", PENDING, SAME, "No", b"", 0,
                 SCHEDULED + "\n", ("Activating", "Success"), ACTIVATING, OK_CALL, 0, id="force-no-prompt"),
    pytest.param(["-activate", "FORCE"], "82", PENDING, SAME, "Never", b"", 0,
                 MANUAL + "\n", (PENDING, ""), [], None, 1, id="never-is-manual"),
    pytest.param(["-activate", "force"], "82", PENDING, SAME, "always", b"", 0,
                 MANUAL + "\n", (PENDING, ""), [], None, 1, id="action-case-matters"),
    pytest.param(["-activate", "force"], "82", "Staged", SAME, "Always", b"", 0,
                 "Current deploy status is Staged. Activation cannot be performed.\n", ("Staged", ""), [], None, 1,
                 id="wrong-state"),
    pytest.param(["-activate", "force"], "82", PENDING, RESTARTED, "Always", b"", 0,
                 DETECTED + "\n", (PENDING, ""), [], None, 1, id="host-restarted-since"),
    pytest.param(["-activate", "force"], "82", PENDING, SAME, "Always", b"", 1,
                 "Reboot Failed\n", ("ActivateFailed", "RebootError"), FAILED, OK_CALL, 1, id="reboot-refused"),
    # Task-queue mode: the processor's administrator asked; any state passes, nothing is written.
    pytest.param(["-activate", "force"], "81", "Staged", RESTARTED, "Always", b"", 0,
                 SCHEDULED + "\n", ("Staged", ""), [], OK_CALL, 0, id="task-queue-any-state"),
    pytest.param(["-activate", "force"], "81", "Idle", SAME, "IfNeeded", b"", 1,
                 "Reboot Failed\n", ("Idle", "SystemNotInMaintenanceMode"),
                 [("Idle", "SystemNotInMaintenanceMode")], OK_CALL, 1,
                 id="task-queue-refused-keeps-maintenance-id"),
]


@pytest.mark.parametrize("args,mode,state,offset,action,stdin,reboot,console,final,writes,call,status", ACTIVATE)
def test_activate(args, mode, state, offset, action, stdin, reboot, console, final, writes, call, status):
    preset("ondemand-mode-" + mode, settings={
        "RequestStatus": state,
        "RebootOptions": {"Action": action, "DelaySeconds": 60, "RebootMessage": "Server restarts for updates"}},
        agent={"LastBootUptime": boot_record(offset), "StagingDirectory": str(STAGING)})
    working_folder()
    STAGING.mkdir(mode=0o700)
    (ESXCLI / "reboot_status").write_text(str(reboot))
    rc, out = run(args, stdin)
    assert out == console
    assert rc == status
    assert (member("Settings", "RequestStatus"), member("Settings", "MessageID")) == final
    moved, count = settings_writes((state, ""))
    assert moved == writes
    if call is None:
        assert count == 0  # refused before anything is reported
    reboots = [c for c in esxcli_calls() if c[:3] == ["system", "shutdown", "reboot"]]
    assert reboots == ([call] if call else [])
    if reboot != 0 and call:
        assert ["system", "maintenanceMode", "get"] in esxcli_calls()
        assert "Unable to reboot the host" in (STAGING / "vobsystemreboot.log").read_text()
        assert "Disabled" in (STAGING / "vobmaintenancemode.log").read_text()


def test_activate_after_a_changed_request_reports_16():
    """The appliance changes its request while the agent writes "Activating"."""
    preset("ondemand-request-changed", settings={
        "RequestStatus": PENDING,
        "RebootOptions": {"Action": "Always", "DelaySeconds": 60, "RebootMessage": "m"}},
        agent={"LastBootUptime": boot_record(SAME)})
    rc, out = run(["-activate", "force"])
    assert out == "Operation request was changed unexpectedly while processing previous request\n"
    assert rc == 1
    assert esxcli_calls() == [] or all(c[:3] != ["system", "shutdown", "reboot"] for c in esxcli_calls())
    assert CTX["moxsim"].call("redfish_get", path=BASELINE)["resource"]["InstallState"]["State"] == "Pending"




QUOTED = 'Back at 5: "planned" it\'s $HOME ${X} `id` $(reboot)'
NO_MOX = ("Communication to Mox failed. If Mox is configured in any of the higher security modes, then use vob -set "
          "moxusername=<username> moxpassword=<password> to set the Mox credentials.")


# The processor's "RebootOptions" as stored -> (console, the rule the settings read logs when it refuses them).
# moxsim replaces an object member whole, so a case gives all three options: one missing or a message past
# 256 characters makes the settings document invalid, and the agent then cannot read its settings at all.
@pytest.mark.parametrize("options,console,rule", [
    pytest.param({"Action": "Always", "DelaySeconds": 90, "RebootMessage": QUOTED},
                 "System is going to be rebooted in 90 seconds\n", None, id="quotes-blanks-dollar"),
    pytest.param({"Action": "Always", "DelaySeconds": 90, "RebootMessage": (QUOTED * 10)[:256]},
                 "System is going to be rebooted in 90 seconds\n", None, id="256-characters"),
    pytest.param({"Action": "Always", "DelaySeconds": 90, "RebootMessage": (QUOTED * 10)[:257]},
                 "Invalid options: Maximum allowed length for rebootmessage is 256 characters\n" + NO_MOX + "\n",
                 "Reboot message value", id="257-characters"),
    pytest.param({"Action": "Always", "RebootMessage": QUOTED}, NO_MOX + "\n",
                 "Unable to find reboot delay in vob settings namespace", id="delay-missing"),
])
def test_activate_reboot_message(options, console, rule):
    preset("ondemand-mode-82", settings={"RequestStatus": PENDING, "RebootOptions": options},
           agent={"LastBootUptime": boot_record(SAME), "StagingDirectory": str(STAGING)})
    working_folder()
    STAGING.mkdir(mode=0o700)
    rc, out = run(["-activate", "force"])
    assert out == console
    reboots = [c for c in esxcli_calls() if c[:3] == ["system", "shutdown", "reboot"]]
    if rule is None:
        assert rc == 0
        assert reboots == [["system", "shutdown", "reboot", "-d", "90", "-r", options["RebootMessage"]]]
    else:
        assert rc == 1
        assert reboots == []
        assert rule in (WORK / "vob_1.log").read_text(errors="replace")
        assert settings_writes((PENDING, ""))[1] == 0


def test_activate_reboots_although_the_appliance_refuses_the_mirrored_state():
    preset("ondemand-mode-82", settings={
        "RequestStatus": PENDING,
        "RebootOptions": {"Action": "Always", "DelaySeconds": 60, "RebootMessage": "Server restarts for updates"}},
        agent={"LastBootUptime": boot_record(SAME), "StagingDirectory": str(STAGING), "OperationRequestor": "YXLumet"})
    m = CTX["moxsim"]
    m.call("appliance_scenario", name="staged-scheduled")
    m.call("knob", name="refuse_writes", value=[{"path": BASELINE}])
    working_folder()
    STAGING.mkdir(mode=0o700)
    (ESXCLI / "reboot_status").write_text("0")
    rc, out = run(["-activate", "force"])
    assert (rc, out) == (0, SCHEDULED + "\n")
    assert (member("Settings", "RequestStatus"), member("Settings", "MessageID")) == ("Activating", "Success")
    # "Activating" was offered to the appliance, which kept its own state
    mirrored = [json.loads(bytes.fromhex(r["body_hex"]))["InstallState"].get("State")
                for r in m.call("redfish_requests")["requests"] if "refused" in r and r["method"] == "PATCH"]
    assert mirrored == ["Activating"] * 3
    assert m.call("redfish_get", path=BASELINE)["resource"]["InstallState"]["State"] == "Staged"
    reboots = [c for c in esxcli_calls() if c[:3] == ["system", "shutdown", "reboot"]]
    assert reboots == [OK_CALL]

"""SET and EXPORTCONFIG of the installed vob against the simulated processor:
the gates and value checks, the writes in order, the settings backup, the
staging-directory move, and the configuration file with its listing."""

import json
import os
import pathlib
import shutil
import subprocess

import pytest

WORK = pathlib.Path("/var/tmp/vob")
BACKUP = WORK / "backup_cfg.dat"
GOLDEN = pathlib.Path(__file__).resolve().parent / "golden"
AGENT = "/redfish/v1/systems/1/yxvob/"
SETTINGS = AGENT + "settings/"
INSTALLED = {}


@pytest.fixture(autouse=True)
def vob(installed_vob, moxsim):
    INSTALLED["vob"] = installed_vob
    INSTALLED["moxsim"] = moxsim
    yield installed_vob


def preset(name, **fields):
    m = INSTALLED["moxsim"]
    m.call("preset", name=name, **fields)
    m.call("knob", name="redfish_require_session", value=False)


def run(args, clean=True, prefix=(), env_extra=None):
    """Runs vob (from a clean working folder unless told); status, console text, main log."""
    if clean and WORK.is_dir():
        shutil.rmtree(WORK)
    INSTALLED["moxsim"].call("redfish_requests", clear=True)
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    env.update(env_extra or {})
    p = subprocess.run(list(prefix) + [str(INSTALLED["vob"])] + list(args), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env, timeout=120)
    log = (WORK / "vob_1.log").read_text(errors="replace") if (WORK / "vob_1.log").exists() else ""
    return p.returncode, p.stdout.decode(), log


def writes():
    """The agent's writes into its own namespaces, in order, with their bodies."""
    out = []
    for r in INSTALLED["moxsim"].call("redfish_requests")["requests"]:
        path = (r.get("path") or "").lower()
        if r.get("method") in ("PUT", "PATCH") and path.startswith(AGENT):
            body = bytes.fromhex(r.get("body_hex") or "")
            out.append((r["method"], path, json.loads(body) if body else None))
    return out


def document(path):
    return INSTALLED["moxsim"].call("redfish_get", path=path)["resource"]


def fail_puts(path):
    # The request path tries three times.
    INSTALLED["moxsim"].call("redfish_script", method="PUT", path=path,
                             replies=[{"status": 500, "json": {"error": {"code": "Base.1.0.InternalError"}}}] * 3)


# (preset fields, SET arguments, namespace whose PUTs fail) ->
# (console lines, exit status, (method, path) of the writes in order, backup written)
SET_TABLE = [
    pytest.param({}, ["POLLINGINTERVALINMINUTES=45"], None,
                 ["Set PollingIntervalInMinutes : 45"], 0, [("PUT", AGENT)], True, id="interval"),
    pytest.param({"requeststatus": "Staging"}, ["FORCE=ALL"], None,
                 ["Failed to set ForceOptions: ForceOptions cannot be set in the Staging state"], 1, [], False,
                 id="gate-refusal"),
    # A refusal gives way to the result of the write made after it.
    pytest.param({"requeststatus": "Staging"}, ["FORCE=ALL", "SAVELOGS=true"], None,
                 ["Failed to set ForceOptions: ForceOptions cannot be set in the Staging state", "Set SaveLogs: True"],
                 0, [("PUT", SETTINGS)], True, id="refusal-gives-way-to-a-good-write"),
    pytest.param({"requestor": "YXLumet"}, ["BASELINEURI=http://depot.example.test/b.iso"], None,
                 ["Failed to set Baseline URI: Server is under Lumet control, Baseline URI cannot be changed. Contact "
                  "your Lumet administrator to change baseline"], 1, [], False, id="baseline-under-lumet"),
    pytest.param({"queued": True}, ["BASELINEURI=http://depot.example.test/b.iso"], None,
                 ["Set baselineuri can be set only when Mox task queue is empty"], 1,
                 # the update-mode gate's own clean-up of the old request, before SET runs
                 [("PATCH", SETTINGS)] * 2, False, id="baseline-with-a-queued-task"),
    pytest.param({"mode": "AutoDeploy", "requeststatus": "Staged"}, ["MODE=ondemand"], None,
                 ["Mode cannot be set from AutoDeploy to ondemand in the Staged state"], 1, [], False,
                 id="mode-refused"),
    pytest.param({}, ["REBOOTMESSAGE=two\nlines", "SAVELOGS=true"], None,
                 ["Argument value provided is invalid 8", "Set SaveLogs: True"], 0, [("PUT", SETTINGS)], True,
                 id="line-break-refused"),
    pytest.param({"requestor": "Mox Corbex Pack"}, ["BASELINEURI=http://depot.example.test/b.iso", "MODE=autostage"],
                 "settings",
                 ["Set Baseline URI: http://depot.example.test/b.iso",
                  "Issue stage/deploy/deployreboot command for the new baseline setting to take effect", "",
                  "Set Mode: autostage", "Service will be registered and started",
                  "Failed to write into VOB settings namespace"], 1, [("PUT", SETTINGS)] * 3 + [("PATCH", AGENT)],
                 False, id="failed-settings-write-skips-the-agent-not-the-requestor"),
    pytest.param({}, ["MODE=autostage"], "agent",
                 ["Set Mode: autostage", "Service will be registered and started", "Failed to write into VOB namespace"],
                 1, [("PUT", AGENT)] * 3, False, id="failed-agent-write"),
    pytest.param({"requestor": "Mox Corbex Pack"}, ["BASELINEURI=https://u1:pw-77@depot.example.test/b.iso"], None,
                 ["Set Baseline URI: https://<********>depot.example.test/b.iso",
                  "Issue stage/deploy/deployreboot command for the new baseline setting to take effect"], 0,
                 [("PUT", SETTINGS), ("PATCH", SETTINGS), ("PATCH", AGENT)], True, id="new-baseline-request"),
]


@pytest.mark.parametrize("fields,args,failing,console,status,changes,backup", SET_TABLE)
def test_set_table(fields, args, failing, console, status, changes, backup):
    preset("settings-gate", **fields)
    if failing:
        fail_puts(SETTINGS if failing == "settings" else AGENT)
    rc, out, log = run(["/set"] + args)
    assert [line for line in out.splitlines()][:len(console)] == console, out
    assert rc == status
    assert [(m, p) for m, p, _ in writes()] == [(m, p.lower()) for m, p in changes]
    assert BACKUP.is_file() == backup


def test_new_baseline_request_writes_pending_then_the_requestor():
    preset("settings-gate", requestor="Mox Corbex Pack")
    rc, out, log = run(["/set", "BASELINEURI=https://u1:pw-77@depot.example.test/b.iso"])
    assert rc == 0
    (_, _, put), (_, _, pending), (_, _, requestor) = writes()
    assert put["UriBaseline"] == "https://u1:pw-77@depot.example.test/b.iso"
    assert put["UriBaselineVersion"] == ""
    assert pending == {"RequestStatus": "Pending"}
    assert requestor == {"OperationRequestor": "OS Administrator"}
    assert "pw-77" not in out and "pw-77" not in log
    assert "pw-77" not in BACKUP.read_text()


def test_write_answered_401_is_repeated_once_on_a_new_login():
    # The new login drops the transport, whose start of the host channel module
    # was the only one, under the health-log channel the audit trail holds.
    preset("settings-gate")
    INSTALLED["moxsim"].call("redfish_script", method="PUT", path=AGENT, replies=[{"status": 401, "json": {}}])
    rc, out, log = run(["/set", "POLLINGINTERVALINMINUTES=45"])
    assert (rc, out.splitlines()[:1]) == (0, ["Set PollingIntervalInMinutes : 45"]), out
    assert "Request answered 21; logging in to Mox again" in log
    assert [(m, p, b["PollingIntervalInMinutes"]) for m, p, b in writes()] == [("PUT", AGENT, 45)] * 2
    assert document(AGENT)["PollingIntervalInMinutes"] == 45
    assert INSTALLED["moxsim"].call("kyd_decoded")["records"], "the audit trail held its channel before the 401"


def test_a_link_planted_at_the_backup_is_replaced():
    preset("settings-gate")
    rc, _, _ = run(["/set", "SAVELOGS=true"])
    assert rc == 0
    victim = pathlib.Path("/var/tmp/victim")
    victim.write_text("untouched")
    BACKUP.unlink()
    BACKUP.symlink_to(victim)
    rc, _, _ = run(["/set", "SAVELOGS=false"], clean=False)
    assert rc == 0
    assert not BACKUP.is_symlink()
    assert "[<SAVELOGS>]\nfalse\n" in BACKUP.read_text()
    assert victim.read_text() == "untouched"
    assert BACKUP.stat().st_mode & 0o777 == 0o600


def staging_setup(old, state):
    for d in ("/var/tmp/stage-old", "/var/tmp/stage-new", "/var/tmp/stage-full", "/var/tmp/stage-foreign",
              "/var/tmp/stage-real", "/var/tmp/stage-link", "/var/tmp/stage-shared"):
        p = pathlib.Path(d)
        if p.is_symlink():
            p.unlink()
        elif p.exists():
            shutil.rmtree(p)
    old.mkdir(mode=0o700)
    (old / "bundle").mkdir()
    (old / "bundle" / "comp.zip").write_bytes(b"staged component")
    preset("settings-gate", requeststatus=state, agent={"StagingDirectory": str(old)})


def test_staging_moves_in_staged_with_its_content():
    old = pathlib.Path("/var/tmp/stage-old")
    staging_setup(old, "Staged")
    rc, out, _ = run(["/set", "STAGINGDIRECTORY=/var/tmp/stage-new"])
    assert rc == 0
    assert out.splitlines() == ["Staged components moved to /var/tmp/stage-new",
                                "Set StagingDirectory: /var/tmp/stage-new", "",
                                "Previous staging directory /var/tmp/stage-old deleted"]
    assert pathlib.Path("/var/tmp/stage-new/bundle/comp.zip").read_bytes() == b"staged component"
    assert not old.exists()
    assert pathlib.Path("/var/tmp/stage-new").stat().st_mode & 0o777 == 0o700
    assert document(AGENT)["StagingDirectory"] == "/var/tmp/stage-new"


def test_staging_moves_below_a_datastore_name():
    """A datastore's name is root's link to its volume's folder: the folder is made in the volume."""
    old = pathlib.Path("/var/tmp/stage-old")
    staging_setup(old, "Staged")
    target = "/vmfs/volumes/datastore1/vob"
    rc, out, _ = run(["/set", "STAGINGDIRECTORY=" + target])
    assert rc == 0
    assert out.splitlines() == ["Staged components moved to " + target, "Set StagingDirectory: " + target, "",
                                "Previous staging directory /var/tmp/stage-old deleted"]
    real = pathlib.Path("/vmfs/volumes/5f3c1a2e-0d4b7c10-9a3e-000c29aa0001/vob")
    assert (real / "bundle" / "comp.zip").read_bytes() == b"staged component"
    assert real.stat().st_mode & 0o777 == 0o700
    assert document(AGENT)["StagingDirectory"] == target


@pytest.mark.parametrize("target", ["/var/tmp/STAGE-OLD", "/VAR/TMP/Stage-Old/"])
def test_staging_same_folder_in_another_case(target):
    """The folder in use, spelt in another letter case: its line at once, the stored name and
    the staged content kept, no folder made, and the agent document still counts as changed."""
    old = pathlib.Path("/var/tmp/stage-old")
    staging_setup(old, "Staged")
    rc, out, _ = run(["/set", "STAGINGDIRECTORY=" + target])
    assert (rc, out.splitlines()) == (0, ["Set StagingDirectory: " + target])
    assert [(m, p) for m, p, _ in writes()] == [("PUT", AGENT)]
    assert document(AGENT)["StagingDirectory"] == str(old)
    assert (old / "bundle" / "comp.zip").exists()
    assert not pathlib.Path("/var/tmp/STAGE-OLD").exists()


@pytest.mark.parametrize("target,reason", [
    ("/var/tmp/stage-old/inner", "Target directory lies inside the previous staging directory"),
    ("/var/tmp", "Target directory holds the previous staging directory"),
    ("/", "Target directory holds the previous staging directory"),
    ("/var/tmp/stage-link", "it is a symbolic link"),
    ("/var/tmp/stage-foreign", "it is not owned by root"),
    ("/var/tmp/stage-full", "Target directory is not empty"),
    ("/var/tmp/stage-full/file/below", "Target directory could not be created"),
    # Below a folder others may write to: the check's cause, made or not.
    ("/var/tmp/stage-shared/new", "the folder /var/tmp/stage-shared above it is writable by group or others"),
    ("/var/tmp/stage-shared/there", "the folder /var/tmp/stage-shared above it is writable by group or others"),
])
def test_staging_refusals(target, reason):
    old = pathlib.Path("/var/tmp/stage-old")
    staging_setup(old, "Staged")
    pathlib.Path("/var/tmp/stage-real").mkdir()
    pathlib.Path("/var/tmp/stage-link").symlink_to("/var/tmp/stage-real")
    pathlib.Path("/var/tmp/stage-foreign").mkdir()
    os.chown("/var/tmp/stage-foreign", 65534, 65534)
    pathlib.Path("/var/tmp/stage-full").mkdir()
    pathlib.Path("/var/tmp/stage-full/file").write_text("x")
    pathlib.Path("/var/tmp/stage-shared/there").mkdir(mode=0o700, parents=True)
    os.chmod("/var/tmp/stage-shared", 0o777)
    rc, out, _ = run(["/set", "STAGINGDIRECTORY=" + target])
    assert out.splitlines() == ["Failed to set StagingDirectory: " + reason, ""]
    assert rc == 0  # the setter's failure is a report line, not a result
    assert writes() == []
    assert (old / "bundle" / "comp.zip").exists()
    assert document(AGENT)["StagingDirectory"] == str(old)
    assert not pathlib.Path("/var/tmp/stage-shared/new").exists()


def golden(name, actual=None):
    """The golden text; VOB_GOLDEN_UPDATE=1 writes what the run gave instead (to be read before committing)."""
    if actual is not None and os.environ.get("VOB_GOLDEN_UPDATE") == "1":
        (GOLDEN / name).write_text(actual)
    return (GOLDEN / name).read_text()


# (preset, preset fields, golden file of the export, ERROR record expected)
EXPORTS = [
    pytest.param("settings-gate", {}, "export_ondemand.dat", None, id="partial"),
    pytest.param("settings-version-235", {}, "export_version_235.dat", None, id="version-2.3.5"),
    pytest.param("settings-multiline", {}, "export_multiline.dat",
                 'The value of REBOOTMESSAGE is left out of the configuration file: it holds a line break or '
                 'begins with "[<"', id="line-break-left-out"),
    pytest.param("settings-credentials", {"agent": {"IsSelfUpdate": True, "SelfUpdateStatus": "Installing",
                                                    "StagingDirectory": "/var/tmp/stage-export"}},
                 "export_full.dat", None, id="full-with-masked-uri"),
]


@pytest.mark.parametrize("name,fields,expected,error", EXPORTS)
def test_export_files(name, fields, expected, error):
    preset(name, **fields)
    target = pathlib.Path("/var/tmp/exports/cfg.dat")
    if target.exists():
        target.unlink()
    staging = pathlib.Path("/var/tmp/stage-export")
    if staging.exists():
        shutil.rmtree(staging)
    staging.mkdir(mode=0o700)
    rc, out, log = run(["/exportconfig", str(target)])
    assert rc == 0
    assert target.read_text() == golden(expected, target.read_text())
    assert out.endswith("Exported to %s successfully\n" % target)
    if error:
        assert "[ERROR]" in log and error in log.replace("\n", "")
    inventory = staging / "ExportedSystemInventoryData.json"
    assert inventory.exists() == (name == "settings-credentials")
    if inventory.exists():
        data = json.loads(inventory.read_text())
        assert "Type" not in data and "@odata.type" not in data
        assert data["@odata.id"].lower() == "/redfish/v1/systems/1/yxvob/systeminventory/"
    assert "depot-pw-9b1" not in target.read_text() + out + log


def test_settings_without_reboot_options_are_refused_before_any_export():
    preset("settings-no-reboot")
    target = pathlib.Path("/var/tmp/exports/refused.dat")
    rc, out, log = run(["/exportconfig", str(target)])
    assert rc == 1
    assert "Unable to find reboot options in vob settings namespace" in log
    assert not target.exists()


def test_export_listing():
    preset("settings-gate")
    rc, out, _ = run(["/exportconfig", "/var/tmp/exports/cfg.dat"])
    assert rc == 0
    assert out == golden("listing.txt", out)


def test_backup_after_set():
    preset("settings-gate")
    rc, _, _ = run(["/set", "POLLINGINTERVALINMINUTES=45", "REBOOTDELAY=120"])
    assert rc == 0
    assert BACKUP.read_text() == golden("backup_after_set.dat", BACKUP.read_text())


def test_export_default_name_under_faketime():
    preset("settings-gate")
    for old in pathlib.Path("/opt/vob/bin").glob("VobToolsConfiguration_*"):
        old.unlink()
    # The wall clock stands still; the monotonic one that the waits use runs on.
    rc, out, _ = run(["/exportconfig"], prefix=["faketime", "-f", "2024-03-05 14:07:09"],
                     env_extra={"ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=0",
                                "FAKETIME_DONT_FAKE_MONOTONIC": "1"})
    assert rc == 0, out
    written = pathlib.Path("/opt/vob/bin/VobToolsConfiguration_05-03-2024_14-07-09.dat")
    assert written.read_text() == golden("export_ondemand.dat")
    assert out.splitlines()[-1] == "Exported to %s successfully" % written


def test_export_to_a_place_that_cannot_be_created():
    preset("settings-gate")
    pathlib.Path("/var/tmp/blocker").write_text("a file, not a folder")
    rc, out, _ = run(["/exportconfig", "/var/tmp/blocker/cfg.dat"])
    assert rc == 1
    assert "Exported to" not in out

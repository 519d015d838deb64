"""IMPORTCONFIG with the installed vob: a configuration file exported by the
agent read back through SET, the inventory it left beside it restored, the
state gate, and files that are refused apply nothing."""

import os
import pathlib
import shutil
import subprocess

import pytest

WORK = pathlib.Path("/var/tmp/vob")
AGENT = "/redfish/v1/systems/1/yxvob/"
SETTINGS = AGENT + "settings/"
INVENTORY = AGENT + "systeminventory/"
EXPORT = pathlib.Path("/var/tmp/exports/cfg.dat")
STAGING = pathlib.Path("/var/tmp/stage-export")
INSTALLED = {}
# What a round trip must give back as it was.
AGENT_MEMBERS = ["Mode", "PollingIntervalInMinutes", "StagingDirectory"]
SETTINGS_MEMBERS = ["RebootOptions", "SaveLogs", "StageRetryCount", "IgnoreWarnings", "UriBaseline",
                    "OptionalComponents", "TpmByPassFlag", "EnableMoxQueuedUpdates"]


@pytest.fixture(autouse=True)
def vob(installed_vob, moxsim):
    INSTALLED["vob"] = installed_vob
    INSTALLED["moxsim"] = moxsim
    yield installed_vob


def preset(name, **fields):
    m = INSTALLED["moxsim"]
    m.call("preset", name=name, **fields)
    m.call("knob", name="redfish_require_session", value=False)


def run(args):
    if WORK.is_dir():
        shutil.rmtree(WORK)
    INSTALLED["moxsim"].call("redfish_requests", clear=True)
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    p = subprocess.run([str(INSTALLED["vob"])] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, timeout=120)
    log = (WORK / "vob_1.log").read_text(errors="replace") if (WORK / "vob_1.log").exists() else ""
    return p.returncode, p.stdout.decode(), log


def document(path):
    return INSTALLED["moxsim"].call("redfish_get", path=path)["resource"]


def put(path, doc):
    INSTALLED["moxsim"].call("redfish_put", path=path, resource=doc)


def picked(doc, members):
    return {m: doc.get(m) for m in members}


def agent_writes():
    return [(r["method"], r["path"].lower()) for r in INSTALLED["moxsim"].call("redfish_requests")["requests"]
            if r["method"] in ("PUT", "PATCH") and r["path"].lower().startswith(AGENT)]


def fresh_staging():
    if STAGING.exists():
        shutil.rmtree(STAGING)
    STAGING.mkdir(mode=0o700)


def export():
    if EXPORT.exists():
        EXPORT.unlink()
    rc, out, _ = run(["/exportconfig", str(EXPORT)])
    assert rc == 0, out
    return EXPORT.read_text()


def disturb():
    """Settings changed after the export, as a user would."""
    agent = document(AGENT)
    agent["PollingIntervalInMinutes"] = 1439
    put(AGENT, agent)
    settings = document(SETTINGS)
    settings["SaveLogs"] = not settings.get("SaveLogs", False)
    settings["StageRetryCount"] = 9
    settings["RebootOptions"] = dict(settings["RebootOptions"], DelaySeconds=3599)
    put(SETTINGS, settings)


def test_partial_round_trip_restores_the_settings():
    preset("settings-gate", agent={"StagingDirectory": str(STAGING)})
    fresh_staging()
    export()
    before = picked(document(AGENT), AGENT_MEMBERS), picked(document(SETTINGS), SETTINGS_MEMBERS)
    disturb()
    assert (picked(document(AGENT), AGENT_MEMBERS), picked(document(SETTINGS), SETTINGS_MEMBERS)) != before
    rc, out, log = run(["/importconfig", str(EXPORT)])
    assert rc == 0, out + log[-3000:]
    assert "Configuration settings imported successfully and will take effect during stage/deploy operation" in out
    assert (picked(document(AGENT), AGENT_MEMBERS), picked(document(SETTINGS), SETTINGS_MEMBERS)) == before
    assert not (STAGING / "ExportedSystemInventoryData.json").exists()


def test_full_round_trip_keeps_the_stored_uri_and_restores_the_inventory():
    # A self-update is marked: the export writes the inventory beside the
    # staging folder's content and the import reads it back.
    preset("settings-credentials", agent={"IsSelfUpdate": True, "SelfUpdateStatus": "Installing",
                                          "StagingDirectory": str(STAGING)})
    fresh_staging()
    text = export()
    assert "depot-pw-9b1" not in text and "<********>" in text
    stored_uri = document(SETTINGS)["UriBaseline"]
    inventory = document(INVENTORY)
    changed = dict(inventory, HasFailedDependencies=True, Extra="left by someone")
    put(INVENTORY, changed)
    disturb()
    rc, out, log = run(["/importconfig", str(EXPORT)])
    assert rc == 0, out + log[-3000:]
    # The masked entry is dropped with a warning naming it; the stored value stays.
    assert document(SETTINGS)["UriBaseline"] == stored_uri
    assert "BASELINEURI" in log and "depot-pw-9b1" not in out + log
    restored = document(INVENTORY)
    assert "Extra" not in restored
    assert restored.get("HasFailedDependencies") == inventory.get("HasFailedDependencies")
    assert "Successfully imported system inventory name space content" in log.replace("\n", "")
    assert document(SETTINGS)["StageRetryCount"] != 9


def status_line(label, value):
    return "%s: %s" % (label.ljust(40, "."), value.ljust(40))


def test_optional_component_viz_round_trip():
    """VIZ through SET, EXPORTCONFIG, IMPORTCONFIG and STATUS: the one member
    of that name is set, written to the file, read back and shown."""
    preset("settings-gate", agent={"StagingDirectory": str(STAGING)})
    fresh_staging()
    rc, out, _ = run(["/set", "OPTIONALCOMPONENTS=VIZ"])
    assert (rc, out.splitlines()[0]) == (0, "Set OptionalComponents: VIZ"), out
    assert document(SETTINGS)["OptionalComponents"] == {"VIZ": True, "SNMP": False, "WBEM": False}
    assert "[<OPTIONALCOMPONENTS>]\nVIZ\n" in export()

    rc, out, _ = run(["/set", "OPTIONALCOMPONENTS=SNMP,None"])
    assert rc == 0, out
    assert document(SETTINGS)["OptionalComponents"] == {"VIZ": False, "SNMP": False, "WBEM": False}
    rc, out, log = run(["/importconfig", str(EXPORT)])
    assert rc == 0, out + log[-3000:]
    assert document(SETTINGS)["OptionalComponents"] == {"VIZ": True, "SNMP": False, "WBEM": False}

    rc, out, _ = run(["/status"])
    assert rc == 0, out
    assert status_line("Optional Components", "VIZ") in out.splitlines(), out


# (request state, self-update marked) -> allowed
@pytest.mark.parametrize("state,selfupdate,allowed", [
    ("Idle", False, True), ("InstallFailed", False, True), ("Staged", False, False), ("Staged", True, True),
    ("Staging", True, False), ("Activating", False, False),
])
def test_gate(state, selfupdate, allowed):
    preset("settings-gate", requeststatus=state, selfupdate=selfupdate, agent={"StagingDirectory": str(STAGING)})
    fresh_staging()
    path = pathlib.Path("/var/tmp/exports/gate.dat")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("[<SAVELOGS>]\ntrue\n[<STAGERETRYCOUNT>]\n7\n")
    rc, out, log = run(["/importconfig", str(path)])
    if allowed:
        assert rc == 0, out
        assert document(SETTINGS)["StageRetryCount"] == 7
    else:
        assert rc == 1
        assert out.splitlines()[-1] == "Current deploy status is %s. ImportConfig command is not allowed" % state
        assert agent_writes() == []


@pytest.mark.parametrize("text", [
    "[<SAVELOGS>]\ntrue\n[<NOSUCHNAME>]\nx\n",
    "[<SAVELOGS>]\ntrue\nfalse\n",
    "[<REBOOTDELAY>]\n59\n[<SAVELOGS>]\ntrue\n",
], ids=["unknown-name", "two-values", "refused-value"])
def test_a_refused_file_applies_nothing(text):
    preset("settings-gate", agent={"StagingDirectory": str(STAGING)})
    fresh_staging()
    path = pathlib.Path("/var/tmp/exports/refused.dat")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    rc, out, log = run(["/importconfig", str(path)])
    assert rc == 1
    assert "Error while reading config file %s" % path in out
    assert agent_writes() == []


def test_self_update_migration_restores_a_staging_folder_that_holds_files():
    """An old provider during a self-update: the settings are exported with
    the self-update state, the provider is removed and registered anew, and
    the agent's own backup restores them, the staged bundle's folder included."""
    m = INSTALLED["moxsim"]
    m.call("preset", name="ondemand-old-provider", selfupdate=True)
    m.call("knob", name="redfish_require_session", value=False)
    staging = pathlib.Path("/var/tmp/stage-su")
    if staging.exists():
        shutil.rmtree(staging)
    staging.mkdir(mode=0o700)
    (staging / "bundle.xml").write_text("<bundle/>")
    agent = document(AGENT)
    agent["StagingDirectory"] = str(staging)
    agent["PollingIntervalInMinutes"] = 77
    agent["VOBCompName"] = "yxvob-1.0.1-9.linux.x86_64.rpm"
    agent["SelfUpdateStatus"] = "Installing"
    agent["ServiceVersion"] = "2.4.0"
    put(AGENT, agent)
    rc, out, log = run(["/configure", "OPTIONS=BIOS"])
    flat = log.replace("\n", "")
    assert "Successfully removed VOB external Provider" in flat, out + log[-4000:]
    restored = document(AGENT)
    assert restored["StagingDirectory"] == str(staging), log[-4000:]
    assert restored["PollingIntervalInMinutes"] == 77
    assert restored["IsSelfUpdate"] is False
    assert (staging / "bundle.xml").read_text() == "<bundle/>"
    # Set aside once imported, so that a later migration takes the ordinary backup.
    assert (WORK / "backup_cfg_selfupdate.dat.imported").exists()
    assert not (WORK / "backup_cfg_selfupdate.dat").exists()


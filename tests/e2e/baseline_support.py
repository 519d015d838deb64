"""What the end-to-end tests of the baseline road share: the installed vob
with the processor's update mode undetermined (queued updates on, one entry in
the task queue, its expanded read answered with an empty object: moxsim's
preset "baseline-mode-1"), bundle images made by testbed/bundle, the
deployment-manager stand-in (testbed/ryx) and the host's esxcli stand-in; and
readers of what the processor saw: the request states, the progress message
ids, the virtual-media calls and the stand-in's runs."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

import pytest

import conftest
from conftest import SERVICE_FILES, SOURCE_DIR, MoxsimError, booted_at, fresh_host, operator_key_folder

sys.path.insert(0, str(SOURCE_DIR / "testbed" / "bundle"))
import build  # noqa: E402

WORK = pathlib.Path("/var/tmp/vob")
STAGING = WORK / "stagingdirectory"
IMAGES = pathlib.Path("/var/tmp/stage-images")
RYX = pathlib.Path("/var/run/testbed/ryx")
RYX_SOURCE = SOURCE_DIR / "testbed" / "ryx"
MOUNTS = pathlib.Path("/var/run/testbed/mounts")
MOUNT_POINT = pathlib.Path("/media/yxvobvmediaiso")
LOCAL = pathlib.Path("/usr/local/vob")
URI = "http://depot/bundle.iso"
# The bundle version its XML carries, and the text the agent makes of it.
BUNDLE_XML = {"bp001234.xml": "<bundle><version value=\"2026.12.0\" revision=\"B\"/></bundle>\n"}
BUNDLE_VERSION = "2026.12.0 B"
DAY = 86400
CTX = {}


def component(filename, name, kind, reboot="No", version="2.0", installed="1.0"):
    """A component as a dry run lists it."""
    return {"filename": filename, "name": name, "version": version, "installedversion": installed,
            "reboot_required": reboot, "type": kind}


FIRMWARE = component("fw_a.rpm", "Firmware A", "Firmware", reboot="Yes")
TOOL = component("sw_b.rpm", "Tool B", "Software")
DEBRANDED = {"layout": "debranded", "components": [{"file": "fw_a.rpm"}, {"file": "sw_b.rpm"}, {"file": "drv_c.rpm"}],
             "files": BUNDLE_XML}
# Branded: the bundle database selects two components for this server by their
# keys and not the third; the firmware is on the built-in list of unsigned
# components, the package signed by a known key.
ALPHA = component("fw_alpha.scexe", "Alpha firmware", "Firmware", reboot="Yes")
PACKAGE = component("sw_tool-1.0-1.noarch.rpm", "Tool package", "Software")
FOR_THIS_SERVER = ["pci:sd:1000"]
BRANDED = {"release": "7.5", "files": BUNDLE_XML, "components": [
    {"file": "fw_alpha.scexe", "fixture": "listed/fw_alpha.scexe", "keys": FOR_THIS_SERVER},
    {"file": "sw_tool-1.0-1.noarch.rpm", "rpmbuild": True, "signer": "known-1", "keys": ["firmware:NIC:8086"]},
    {"file": "nic_other.scexe", "fixture": "listed/fw_alpha.scexe", "keys": ["pci:lan:8086"]}]}


@pytest.fixture(autouse=True)
def ready(installed_vob, moxsim):
    CTX["vob"] = installed_vob
    CTX["moxsim"] = moxsim
    fresh_host(DAY * 1000000)
    booted_at(int(time.time()) - DAY)
    for folder in (RYX, IMAGES):
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir(parents=True)
    for f in SERVICE_FILES + [LOCAL / n for n in ("vob_recovery.dat", "vob_cfg_bkp.dat", "vob_cfg.dat")]:
        if f.exists():
            f.unlink()
    LOCAL.mkdir(parents=True, exist_ok=True)
    yield


def bundle(description, preset="baseline-mode-1", **request):
    """A bundle image of the description behind URI, and the processor's
    request to stage it, in update mode 1 unless another preset is named
    (request: the fields of moxsim's stage-request preset)."""
    image = IMAGES / "bundle.iso"
    build.build(description, str(image))
    m = CTX["moxsim"]
    m.call("preset", name=preset, uri=URI, **request)
    m.call("knob", name="redfish_require_session", value=False)
    m.call("knob", name="vmedia_images", value={URI: str(image)})
    m.call("knob", name="vmedia_host", value="drive")


def scenario(**keys):
    """The deployment-manager stand-in's knob for its next runs."""
    (RYX / "scenario.json").write_text(json.dumps(keys))


def record(c):
    """The inventory record the agent makes of a dry run's component."""
    return {"ComponentFileName": c["filename"], "ComponentName": c["name"], "VersionInBaseline": c["version"],
            "InstalledVersion": c["installedversion"], "RebootRequired": c["reboot_required"],
            "ComponentType": c["type"]}


def installed(c, code=0, result="Success"):
    """A deploy run's result for a component of the dry run."""
    return {"name": c["filename"], "description": c["name"], "installed": c["version"],
            "previous": c["installedversion"], "result_code": code, "return_code": result}


def run(*args, stdin=b"", env=None):
    """vob with the arguments; exit status and console text. The processor's
    request log and the stand-in's runs start afresh."""
    runs = RYX / "runs.jsonl"
    if runs.exists():
        runs.unlink()
    try:
        CTX["before"] = member("Settings", "RequestStatus")
    except MoxsimError:
        CTX["before"] = None
    CTX["moxsim"].call("redfish_requests", clear=True)
    env = dict({k: v for k, v in os.environ.items() if k != "TALVEX"}, **(env or {}))
    p = subprocess.run([str(CTX["vob"])] + list(args), input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, timeout=600)
    return p.returncode, p.stdout.decode(errors="replace")


def log_text():
    """The agent's logs of the working folder, line cuts taken out."""
    return "".join(f.read_text(errors="replace") for f in sorted(WORK.glob("*.log"))).replace("\n", "")


def document(ns):
    return CTX["moxsim"].call("agent_members", namespace=ns)["document"]


def member(ns, name):
    return conftest.member(CTX["moxsim"], ns, name)


def results():
    return conftest.results(CTX["moxsim"])


def states():
    """The request states the settings writes of the last run moved through
    (writes that repeat the state it found are no move)."""
    seen = [CTX.get("before")]
    for body in conftest.settings_bodies(CTX["moxsim"], ("PATCH", "PUT")):
        state = body.get("RequestStatus")
        if state and seen[-1] != state:
            seen.append(state)
    return seen[1:]


def progress():
    """The first additional message id of every one written, its registry prefix taken off."""
    out = []
    for body in conftest.settings_bodies(CTX["moxsim"], ("PATCH",)):
        ids = body.get("AdditionalMessageIDs") or []
        if ids and ids[0].get("MessageID"):
            out.append(ids[0]["MessageID"].rsplit(".", 1)[-1])
    return out


def media_calls():
    """Inserts and ejects of the DVD, in order."""
    out = []
    for r in CTX["moxsim"].call("redfish_requests")["requests"]:
        if "VirtualMedia" in r["path"] and r["method"] in ("PATCH", "POST"):
            body = json.loads(bytes.fromhex(r["body_hex"]) or b"{}")
            out.append("eject" if body.get("Image") is None else "insert")
    return out


def mounted():
    """Mount points the host's mount stand-in holds."""
    return [line.split()[1] for line in MOUNTS.read_text().splitlines() if line.strip()] if MOUNTS.exists() else []


def ryx_runs():
    """The stand-in's runs, one record each ("kind" absent for a version query)."""
    f = RYX / "runs.jsonl"
    return [json.loads(line) for line in f.read_text().splitlines() if line.strip()] if f.exists() else []


def ryx_kinds():
    return [r.get("kind") or "-v" for r in ryx_runs()]


def staged():
    """Paths in the staging folder, relative to it."""
    return sorted(str(p.relative_to(STAGING)) for p in STAGING.rglob("*")) if STAGING.exists() else []


def import_operator_keys():
    """The operator's key import, which starts the record of known signers."""
    rc, out = run("-importkeys", "dir=%s" % operator_key_folder())
    assert rc == 0, out


def manager_version(description):
    """The deployment manager's version a bundle's layout carries here."""
    return "7.5.0" if description.get("layout", "branded") == "branded" else "8.2.0"


def stage(description, components, **request):
    """A bundle staged in update mode 1, its dry run listing the components.
    A branded one is staged as on a machine whose operator imported keys."""
    bundle(description, **request)
    if manager_version(description).startswith("7."):
        import_operator_keys()
    scenario(version=manager_version(description), dry_run={"needs_install": components})
    rc, out = run("-stage")
    assert (rc, member("Settings", "RequestStatus")) == (0, "Staged"), out
    return out

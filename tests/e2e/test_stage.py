"""STAGE through the installed vob and the on-demand gate: what the command
line reaches on this platform. The staging runs themselves are driven in
tests/src/staging/sandbox/StageRun_test.cpp over the same images."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("VOB_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "testbed" / "bundle"))
import build  # noqa: E402

WORK = pathlib.Path("/var/tmp/vob")
STAGING = WORK / "stagingdirectory"
IMAGES = pathlib.Path("/var/tmp/stage-images")
RYX = pathlib.Path("/var/run/testbed/ryx")
URI = "http://depot/bundle.iso"
SETTINGS = "/redfish/v1/systems/1/yxvob/settings/"
CTX = {}


@pytest.fixture(autouse=True)
def ready(installed_vob, moxsim):
    CTX["vob"] = installed_vob
    CTX["moxsim"] = moxsim
    if WORK.exists():
        shutil.rmtree(WORK)
    WORK.mkdir(mode=0o700, parents=True)
    os.chmod(WORK, 0o700)
    if RYX.exists():
        shutil.rmtree(RYX)
    RYX.mkdir(parents=True)
    IMAGES.mkdir(parents=True, exist_ok=True)
    yield


def prepare(description, scenario=None, **request):
    image = IMAGES / "bundle.iso"
    if image.exists():
        image.unlink()
    build.build(description, str(image))
    m = CTX["moxsim"]
    m.call("preset", name="stage-request", uri=URI, **request)
    m.call("knob", name="redfish_require_session", value=False)
    m.call("knob", name="vmedia_images", value={URI: str(image)})
    m.call("knob", name="vmedia_host", value="drive")
    if scenario is not None:
        (RYX / "scenario.json").write_text(json.dumps(scenario))


def run(args):
    CTX["moxsim"].call("redfish_requests", clear=True)
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    p = subprocess.run([str(CTX["vob"])] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                       timeout=600)
    return p.returncode, p.stdout.decode(errors="replace")


def states():
    """The request states the settings writes moved through, in order."""
    seen = []
    for r in CTX["moxsim"].call("redfish_requests")["requests"]:
        if r["method"] in ("PATCH", "PUT") and r["path"].lower().rstrip("/") == SETTINGS.rstrip("/"):
            body = json.loads(bytes.fromhex(r["body_hex"]) or b"{}")
            state = body.get("RequestStatus")
            if state and (not seen or seen[-1] != state):
                seen.append(state)
    return seen


def media_calls():
    """Inserts and ejects of the DVD, in order."""
    out = []
    for r in CTX["moxsim"].call("redfish_requests")["requests"]:
        if "VirtualMedia" in r["path"] and r["method"] in ("PATCH", "POST"):
            body = json.loads(bytes.fromhex(r["body_hex"]) or b"{}")
            out.append("eject" if body.get("Image") is None else "insert")
    return out


def ryx_runs():
    f = RYX / "runs.jsonl"
    if not f.exists():
        return []
    return [json.loads(line).get("kind") or "-v" for line in f.read_text().splitlines() if line.strip()]


def needs(*files):
    return {"dry_run": {"needs_install": [
        {"filename": f, "name": f + " name", "version": "2.0", "installedversion": "1.0",
         "reboot_required": "No", "type": "Firmware"} for f in files]}}


DEBRANDED = {"layout": "debranded", "components": [{"file": "a.rpm"}, {"file": "b.rpm"}]}


def test_queued_updates_mode_skips_staging_after_clearing():
    """In task-queue mode the factory's stage graph only clears the folder."""
    prepare(DEBRANDED, scenario=needs("b.rpm"))
    # The queue's entry waiting makes the run's mode 83.
    CTX["moxsim"].call("redfish_put", path="/redfish/v1/updateService/updatetaskqueue/", resource={
        "@odata.id": "/redfish/v1/updateService/updatetaskqueue/", "Name": "Update task queue",
        "Members": [{"@odata.id": "/redfish/v1/updateService/updatetaskqueue/1", "Id": "1", "State": "Pending"}],
        "Members@odata.count": 1})
    CTX["moxsim"].call("agent_members", namespace="Settings", members={"EnableMoxQueuedUpdates": True})
    STAGING.mkdir(mode=0o700, parents=True, exist_ok=True)
    (STAGING / "old.rpm").write_text("old")
    rc, out = run(["-stage"])
    assert rc == 1, out
    assert "Mox queued updates mode is enabled, staging operation is not required" in out
    assert "Staging in progress" not in out
    assert "Staging" not in states() and "StageFailed" not in states()
    assert not (STAGING / "old.rpm").exists()
    assert media_calls() == [] and ryx_runs() == []


def test_a_baseline_request_on_this_platform_is_not_staged():
    prepare(DEBRANDED, scenario=needs("b.rpm"), retries=2, delay=30, reboot={"Action": "Always"},
            install_set=["b.rpm"], direct_deploy=True, save_logs=True)
    settings = CTX["moxsim"].call("agent_members", namespace="Settings")["document"]
    assert settings["UriBaseline"] == URI and settings["StageRetryCount"] == 2
    assert settings["InstallSet"] == [{"InstallComponent": "b.rpm"}] and settings["DirectDeploy"] is True
    rc, out = run(["-stage"])
    assert rc == 1, out
    assert "Firmware update request is not supported" in out
    assert states() == [] and media_calls() == [] and ryx_runs() == []

"""DEPLOY in task-queue mode through the installed vob: a queue component that
the built-in list names by name and digest goes to the installer; any other is
removed unrun and its entry ends in Exception with UpdateInvalidFile."""

import json
import os
import pathlib
import shutil
import subprocess

import pytest

from conftest import SOURCE_DIR

WORK = pathlib.Path("/var/tmp/vob")
STAGING = WORK / "stagingdirectory"
QUEUE = "/redfish/v1/UpdateService/UpdateTaskQueue"
COMPONENTS = "/redfish/v1/UpdateService/ComponentRepository"
FIXTURES = SOURCE_DIR / "testbed" / "components"
CTX = {}


@pytest.fixture(autouse=True)
def ready(installed_vob, moxsim):
    CTX["vob"] = installed_vob
    CTX["moxsim"] = moxsim
    if WORK.exists():
        shutil.rmtree(WORK)
    WORK.mkdir(mode=0o700, parents=True)
    yield


def queue_one(name, fixture):
    m = CTX["moxsim"]
    m.call("preset", name="ondemand-mode-81")
    m.call("knob", name="redfish_require_session", value=False)
    m.call("repo_put", name=name, hex=(FIXTURES / fixture).read_bytes().hex())
    m.call("components", records=[{"Id": "1", "Name": "Fixture NIC firmware", "Filename": name, "Version": "1.0",
                                   "UpdatableBy": ["RuntimeAgent"], "ComponentType": "Firmware",
                                   "Activates": "Immediately", "Locked": False}])
    m.call("taskqueue", entries=[{"Id": "1", "Name": "Apply %s" % name, "State": "Pending",
                                  "Command": "ApplyUpdate", "UpdatableBy": ["RuntimeAgent"],
                                  "Component": COMPONENTS + "/1", "Filename": name}])


def entry():
    return CTX["moxsim"].call("redfish_get", path=QUEUE + "/1")["resource"]


def deploy():
    CTX["moxsim"].call("redfish_requests", clear=True)
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    p = subprocess.run([str(CTX["vob"]), "-deploy"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                       timeout=240)
    return p.returncode, p.stdout.decode(errors="replace")


def test_unlisted_queue_component_is_removed_unrun():
    queue_one("road_unlisted.zip", "unlisted/road_unlisted.zip")
    rc, out = deploy()
    e = entry()
    assert e["State"] == "Exception", (out, json.dumps(e))
    assert e["Result"]["MessageId"] == "UpdateInvalidFile"
    assert "The component road_unlisted.zip could not be verified; it is removed" in out
    assert "Deploying component (road_unlisted.zip)" not in out
    assert not (STAGING / "road_unlisted.zip").exists()


def test_listed_queue_component_goes_to_the_installer():
    queue_one("road_listed.zip", "listed/road_listed.zip")
    rc, out = deploy()
    e = entry()
    assert "Deploying component (road_listed.zip)" in out, (out, json.dumps(e))
    assert e.get("Result", {}).get("MessageId") != "UpdateInvalidFile"

"""What the end-to-end tests of the task-queue road share: the installed vob
against the simulated processor's task queue and component repository, the
host's stand-ins, component zips, and readers of the PATCHes, the settings
writes and the installer's calls."""

import base64
import importlib.util
import json
import os
import pathlib

import pytest

import conftest
import waits_support
from conftest import SOURCE_DIR, fresh_host

WORK = pathlib.Path("/var/tmp/vob")
STAGING = WORK / "stagingdirectory"
FIRMWARE_CALLS = pathlib.Path("/var/run/testbed/firmware/calls.jsonl")
COMPONENT_LOG = pathlib.Path("/var/kwo/Component.log")
CTX = {}
DAY_US = 86400 * 1000000

_spec = importlib.util.spec_from_file_location("make_component", SOURCE_DIR / "tests/src/sandbox/make_component.py")
make_component = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(make_component)


@pytest.fixture(autouse=True)
def ready(installed_vob, moxsim):
    CTX["vob"] = installed_vob
    CTX["moxsim"] = moxsim
    fresh_host(DAY_US)
    for f in (FIRMWARE_CALLS, COMPONENT_LOG):
        if f.exists():
            f.unlink()
    moxsim.call("preset", name="ondemand-mode-83")
    moxsim.call("knob", name="redfish_require_session", value=False)
    yield


# Components made here, at test time: no list anywhere names them.
def firmware_zip(stem, status=0, log="flashed\n", sleep=0, leave="", until=""):
    firmware = {"status": status, "log": log, "sleep": sleep, "leave": leave, "until": until}
    return make_component.build([{"name": stem + ".vmexe", "firmware": firmware},
                                 {"name": "readme.txt", "text": "notes"}])


def bundle_zip():
    return make_component.build([{"name": "offline-bundle.zip", "zip": [
        {"name": "metadata.zip", "zip": [{"name": "vmware.xml", "text": "<vendor/>"}]},
        {"name": "index.xml", "text": "<index/>"}, {"name": "vib20/fw/YX_bootbank_fw.vib", "text": "vib"}]}])


def record(filename, data, **extra):
    r = {"Filename": filename, "Name": extra.pop("Name", "Component " + filename), "Version": "1.0.0",
         "UpdatableBy": ["RuntimeAgent"], "@moxsim.file": {"b64": base64.b64encode(data).decode()}}
    r.update(extra)
    return r


def entry(command="ApplyUpdate", component=None, state="Pending", updatable=("RuntimeAgent",), **extra):
    e = {"Name": "task " + command, "Command": command, "State": state, "UpdatableBy": list(updatable),
         "Filename": extra.pop("Filename", "entry.zip")}
    if component is not None:
        e["@moxsim.component"] = component
    e.update(extra)
    return e


def place(entries, components=()):
    CTX["moxsim"].call("taskqueue_place", entries=list(entries), components=list(components))
    CTX["moxsim"].call("taskqueue_patches", clear=True)
    CTX["moxsim"].call("repo_log", clear=True)


def agent(**members):
    CTX["moxsim"].call("agent_members", namespace="YXVOB", members=members)


def member(ns, name):
    return conftest.member(CTX["moxsim"], ns, name)


def run(*args, timeout=None, waits=None):
    """vob with args: its exit status ("still running" when it had to be stopped)
    and console. With waits, the waits of its own process (tests/e2e/waits_support.py)
    are recorded in that file and kept in CTX["waits"]."""
    CTX["moxsim"].call("redfish_requests", clear=True)
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    status, out, CTX["waits"] = waits_support.run([str(CTX["vob"])] + list(args), env,
                                                  timeout or int(os.environ.get("VOB_RUN_TIMEOUT", "240")), waits)
    return status, out.decode(errors="replace")


def patches():
    """(entry id, State, ResultLog, MessageId) of every PATCH in order."""
    out = []
    for p in CTX["moxsim"].call("taskqueue_patches")["patches"]:
        b = p["body"] or {}
        out.append((p["path"].rstrip("/").rsplit("/", 1)[1], b.get("State"), b.get("ResultLog"),
                    (b.get("Result") or {}).get("MessageId")))
    return out


def settings_values(name):
    """The values written into a settings member, in order."""
    return [body[name] for body in conftest.settings_bodies(CTX["moxsim"], ("PATCH", "PUT")) if name in body]


def firmware_calls():
    return [json.loads(line) for line in FIRMWARE_CALLS.read_text().splitlines()] if FIRMWARE_CALLS.exists() else []


def transfers():
    return [r["name"] for r in CTX["moxsim"].call("repo_log")["requests"] if r["name"]]

"""STATUS outside task-queue mode, VERSION and ISSELFUPDATE with the installed
vob against the simulated processor: console text and exit status."""

import os
import pathlib
import shutil
import subprocess
import urllib.request
import json

import pytest

from conftest import SOURCE_DIR

ACTUATOR = SOURCE_DIR / "testbed" / "configure" / "actuator.py"
VERSION = 'Integrated Vob Tools version 2.4.0.0 "33"'
INSTALLED = {}


@pytest.fixture(autouse=True)
def processor(installed_vob, moxsim):
    INSTALLED["vob"], INSTALLED["moxsim"] = installed_vob, moxsim
    yield moxsim


def ondemand(preset="ondemand-mode-82", **fields):
    m = INSTALLED["moxsim"]
    m.call("preset", name=preset, **fields)
    m.call("knob", name="redfish_require_session", value=False)


def run(args, offline=False):
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    if offline:
        env["TALVEX"] = "1"
    INSTALLED["moxsim"].call("redfish_requests", clear=True)
    p = subprocess.run([str(INSTALLED["vob"])] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                       timeout=300)
    return p.returncode, p.stdout.decode().splitlines()


def line(label, value):
    return "%s: %s" % (label.ljust(40, "."), value.ljust(40))


def no_writes():
    return [(r["method"], r["path"]) for r in INSTALLED["moxsim"].call("redfish_requests")["requests"]
            if r["method"] not in ("GET",) and "sessions" not in (r["path"] or "").lower()] == []


@pytest.mark.parametrize("args,console", [
    (["/version"], [VERSION]),
    (["-version", "short"], ['2.4.0.0 "33"']),
    (["/VERSION", "SHORT"], ['2.4.0.0 "33"']),
])
def test_version(args, console):
    assert run(args) == (0, console)
    assert INSTALLED["moxsim"].call("redfish_requests")["requests"] == []


@pytest.mark.parametrize("flag,word", [(True, "yes"), (False, "no")])
def test_isselfupdate_prints_the_word_and_ends_with_1(flag, word):
    ondemand()
    INSTALLED["moxsim"].call("agent_members", namespace="YXVOB", members={"IsSelfUpdate": flag})
    assert run(["/isselfupdate"]) == (1, [word])
    assert no_writes()


def appliance(state=None, uri="https://depot.example/bundle.iso", tasks=None):
    INSTALLED["moxsim"].call("offline_appliance", state=state, baseline_uri=uri, tasks=tasks or [])


def task(kind, state):
    return {"Properties": {"BaselineSettings": {"Type": kind, "Order": 1}, "TaskResults": {"TaskState": state}}}


def six(task_status, uri="https://depot.example/bundle.iso"):
    return [line("Update Manager URL", "https://appliance.example.test"), line("Deploy Type", "FirmwareOnly"),
            line("Task Status", task_status), line("Baseline URI", uri), line("Force Deploy", "No"),
            line("Mox Security Mode", "Production")]


SERVER_SETTINGS = [
    pytest.param({}, 0, [], id="no-install-state"),
    pytest.param({"state": "Staged"}, 0, six("Bios:N/A; LocalStorage:N/A; Deploy:Pending"), id="bry10-staged"),
    pytest.param({"state": "Idle", "tasks": [task("BIOS", "Failed"), task("bios", "Pending")]}, 0,
                 six("Bios:Pending; LocalStorage:N/A; Deploy:Idle"), id="two-bios-entries"),
    pytest.param({"state": "Idle", "tasks": [task("BIOS", "Failed"), task("STORAGE", "Pending")]}, 0,
                 six("Bios:Failed; LocalStorage:Pending; Deploy:Idle"), id="only-local-storage-pending"),
    pytest.param({"state": "Idle", "tasks": [task("STORAGE", "Activated")]}, 1,
                 six("Bios:N/A; LocalStorage:Activated; Deploy:Idle"), id="nothing-pending"),
    pytest.param({"state": "Pending", "uri": "https://admin:pw-77aa@depot.example/bundle.iso"}, 0,
                 six("Bios:N/A; LocalStorage:N/A; Deploy:Pending", "https://<********>depot.example/bundle.iso"),
                 id="uri-with-user-and-password"),
]


@pytest.mark.parametrize("setup,status,console", SERVER_SETTINGS)
def test_status_serversettings(setup, status, console):
    ondemand()
    appliance(**setup)
    rc, out = run(["/status", "SERVERSETTINGS"], offline=True)
    assert (rc, out) == (status, console)
    assert all("pw-77aa" not in f.read_text(errors="replace") for f in pathlib.Path("/var/tmp/vob").glob("*.log"))
    assert no_writes()


def floppy_with(tmp_path, names):
    tree = tmp_path / "tree"
    tree.mkdir()
    for n in names:
        (tree / n).write_text("{}")
    image = tmp_path / "floppy.iso"
    subprocess.run(["/usr/bin/python3", str(ACTUATOR), "image", str(image)] + [str(p) for p in tree.iterdir()],
                   check=True)
    m = INSTALLED["moxsim"]
    m.call("knob", name="vmedia_images", value={"http://depot.example/offline.img": str(image)})
    m.call("knob", name="vmedia_host", value="host-mount")
    m.call("knob", name="redfish_require_session", value=False)
    body = json.dumps({"Image": "http://depot.example/offline.img"}).encode()
    req = urllib.request.Request("http://127.0.0.1:8000/redfish/v1/Managers/1/VirtualMedia/1", data=body,
                                 method="PATCH", headers={"Content-Type": "application/json"})
    assert urllib.request.urlopen(req, timeout=30).status == 200


MOUNTS = pathlib.Path("/var/run/testbed/mounts")
STICK_LINE = "/dev/sdz /media/usb-stick vfat rw\n"


@pytest.fixture
def stick_with():
    """A USB stick the host mounted by itself, not the processor's floppy;
    taken away again after the test."""
    stick = pathlib.Path("/media/usb-stick")

    def place(names):
        stick.mkdir(parents=True, exist_ok=True)
        for n in names:
            (stick / n).write_text("{}")
        with open(MOUNTS, "a") as table:
            table.write(STICK_LINE)

    yield place
    if MOUNTS.exists():
        MOUNTS.write_text(MOUNTS.read_text().replace(STICK_LINE, ""))
    shutil.rmtree(stick, ignore_errors=True)


@pytest.mark.parametrize("names,stick,deploy", [
    (["installset.json"], [], "Pending"), (["other.json"], [], "Uninitialized"), (None, [], "Uninitialized"),
    (None, ["installset.json"], "Pending"), (["other.json"], ["installset.json"], "Pending"),
    (None, ["other.json"], "Uninitialized"),
])
def test_status_serversettings_in_fips(tmp_path, stick_with, names, stick, deploy):
    INSTALLED["moxsim"].call("preset", name="gen5-rsa", state=5)
    if names:
        floppy_with(tmp_path, names)
    if stick:
        stick_with(stick)
    rc, out = run(["/status", "serversettings"], offline=True)
    assert (rc, out) == (0, [line("Task Status", "Bios:NA; LocalStorage:NA; Deploy:" + deploy),
                             line("Mox Security Mode", "High Security")])


def report(schedule_status):
    action = ("To perform the firmware updates import the server to Lumet or use Mox Corbex Pack. If imported into "
              "Lumet create a server profile with a firmware baseline and apply the profile to the server.")
    return [line("System Update Manager", "OS Administrator"),
            line("Task Status", "Bios:N/A; LocalStorage:N/A; Deploy:Idle"),
            line("Staging Directory", "/var/tmp/vob/stagingdirectory"),
            line("Baseline URI", "http://repo.example.test/b.iso"),
            line("Baseline Version", "Unknown"),
            line("Mode of Operation", "OnDemand"),
            line("Polling Interval In Minutes", "30"),
            line("Force Deploy", "No"),
            line("Optional Components", "None")] + schedule_status + [
            line("EnableMoxQueuedUpdates", "false"),
            line("User Action Needed", action),
            line("Mox Security Mode", "Production")]


# The plain form's golden output; a schedule time or processor time that
# cannot be read gives the schedule status without the minutes.
PLAIN = [
    pytest.param(None, None, [], id="no-schedule"),
    pytest.param("2027-01-01T10:30:00Z", "2027-01-01T10:00:00Z",
                 [line("Scheduled Status", "Waiting (30 minutes remaining until deployment)"),
                  line("Scheduled Time in UTC", "2027-01-01T10:30:00Z(+15 minutes window to execute the schedule)"),
                  line("Current Mox Time in UTC", "2027-01-01T10:00:00Z")], id="waiting"),
    pytest.param("later today", "2027-01-01T10:00:00Z",
                 [line("Scheduled Status", "Waiting"),
                  line("Scheduled Time in UTC", "later today(+15 minutes window to execute the schedule)"),
                  line("Current Mox Time in UTC", "2027-01-01T10:00:00Z")], id="schedule-time-unreadable"),
]


@pytest.mark.parametrize("at,clock,schedule_lines", PLAIN)
def test_status_plain_form(at, clock, schedule_lines):
    ondemand()
    m = INSTALLED["moxsim"]
    if clock:
        m.call("knob", name="mox_clock_fixed", value=clock)
    if at:
        m.call("agent_members", namespace="Settings",
               members={"Schedule": {"DateTime": at, "ScheduleOptions": "", "ScheduleStatus": "Waiting"}})
    assert run(["/status"]) == (0, report(schedule_lines))
    assert no_writes()

"""CONFIGURE with the installed vob in offline mode (TALVEX=1) against the
simulated processor: STAGE fills the signature folder from a mount that
already holds the signature files, or else from the floppy it inserted itself
and ejects; OPTIONS walks the task settings, joins each script from the blob
store, checks it against the built-in keys, runs it and writes the entries
back into both task-settings namespaces."""

import json
import os
import pathlib
import shutil
import signal
import subprocess

import pytest

from conftest import SOURCE_DIR, pid_of, redfish_request, working_folder
from service_support import wait_for

ACTUATOR = SOURCE_DIR / "testbed" / "configure" / "actuator.py"
KEYS = SOURCE_DIR / "testbed" / "keys"
SIG = pathlib.Path("/opt/vob/signature_files")
SCRIPTS = pathlib.Path("/var/tmp/vob/stagingdirectory/configure")
RUNS = pathlib.Path("/var/run/testbed/actuators.jsonl")
EXITS = pathlib.Path("/var/run/testbed/actuator-exits")
MATERIAL = pathlib.Path("/var/tmp/configure-e2e")
XJ = "/redfish/v1/systems/1/yxserversettings/tasksettings/"
FLOPPY_URL = "http://depot.example/config.IMG"
ONLINE = "Configure Command, Mode is recognised as Online. Will not continue"
INSTALLED = {}


@pytest.fixture(autouse=True)
def processor(installed_vob, moxsim):
    INSTALLED["vob"], INSTALLED["moxsim"] = installed_vob, moxsim
    moxsim.call("preset", name="ondemand-mode-81")
    moxsim.call("knob", name="redfish_require_session", value=False)
    moxsim.call("offline_appliance")
    RUNS.parent.mkdir(parents=True, exist_ok=True)
    for p in (RUNS, EXITS):
        if p.exists():
            p.unlink()
    yield moxsim


def tool(*args):
    subprocess.run(["/usr/bin/python3", str(ACTUATOR)] + [str(a) for a in args], check=True)


def script(name, key="configure", chunks=10, sleep=0):
    """A signed script cut into chunks, its signature placed in the signature folder."""
    out = MATERIAL / ("%s-%d-%s" % (key, chunks, sleep))
    tool("script", out, "--name", name, "--key", key, "--chunks", chunks, "--sleep", sleep)
    SIG.mkdir(parents=True, exist_ok=True)
    shutil.copy(out / (name + ".sig"), SIG / (name + ".sig"))
    return out


def chunks(folder, name, keys):
    """Piece i of the script as blob keys[i]."""
    return {k: (folder / "chunks" / ("%s%d" % (name, i + 1))).read_bytes().hex() for i, k in enumerate(keys)}


def entry(kind, order, state="Pending", program=None, uri=FLOPPY_URL):
    program = program or "/blob/cfg/" + ("biosActuatorZIP" if kind.upper() == "BIOS" else "localStorageActuatorZIP")
    return {"Id": "task-%s-%s" % (kind, order), "Name": "configure task",
            "Properties": {"BaselineSettings": {"Type": kind, "Order": order, "ProgramName": program,
                                                "SourceUri": uri},
                           "TaskResults": {"TaskState": state, "MessageID": ""}}}


def place_tasks(entries):
    INSTALLED["moxsim"].call("offline_appliance", tasks=entries)


def states(document):
    return ["%s/%s" % (e["Properties"]["TaskResults"].get("TaskState"), e["Properties"]["TaskResults"].get("MessageID"))
            for e in document.get("TaskSettings", [])]


def appliance_states():
    return states(INSTALLED["moxsim"].call("redfish_get", path=XJ)["resource"])


def agent_states():
    return states(INSTALLED["moxsim"].call("agent_members", namespace="tasksettings")["document"])


def run(args, offline=True, prefix=()):
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    if offline:
        env["TALVEX"] = "1"
    if prefix:
        # A sanitizer build must let the preloaded library come first.
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0"
    p = subprocess.run(list(prefix) + [str(INSTALLED["vob"])] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                       timeout=600)
    INSTALLED["stderr"] = p.stderr.decode(errors="replace")
    log = "".join(f.read_text(errors="replace") for f in pathlib.Path("/var/tmp/vob").glob("*.log"))
    return p.returncode, p.stdout.decode().splitlines(), log


def runs():
    return [json.loads(l)["exit"] for l in RUNS.read_text().splitlines()] if RUNS.exists() else []


def floppy_inserted():
    return [d["Inserted"] for d in INSTALLED["moxsim"].call("vmedia")["devices"] if "Floppy" in d["MediaTypes"]][0]


def test_online_mode_stops_at_once():
    place_tasks([entry("BIOS", 1)])
    rc, out, _ = run(["/configure", "OPTIONS=BIOS"], offline=False)
    assert (rc, out) == (1, [ONLINE])
    assert appliance_states() == ["Pending/"]


def floppy_image(url, name, files):
    """An image of the files (name: text, or a path to copy) served at url."""
    tree = MATERIAL / name
    if tree.exists():
        shutil.rmtree(tree)
    tree.mkdir(parents=True)
    for file, content in files.items():
        if isinstance(content, pathlib.Path):
            shutil.copy(content, tree / file)
        else:
            (tree / file).write_text(content)
    tool("image", MATERIAL / (name + ".iso"), *sorted(tree.iterdir()))
    images = INSTALLED["moxsim"].call("knob", name="vmedia_images")["value"] or {}
    images[url] = str(MATERIAL / (name + ".iso"))
    INSTALLED["moxsim"].call("knob", name="vmedia_images", value=images)
    INSTALLED["moxsim"].call("knob", name="vmedia_host", value="host-mount")


def vmedia_patches():
    return [r for r in INSTALLED["moxsim"].call("redfish_requests")["requests"]
            if r["method"] == "PATCH" and "virtualmedia" in r["path"].lower()]


def test_stage_inserts_the_task_image_and_ejects_it():
    floppy_image(FLOPPY_URL, "floppy", {n: "floppy:" + n for n in
                                        ("biosActuatorZIP.sig", "localStorageActuatorZIP.sig", "configure.pub")})
    # A USB stick of the host without signature files is passed over.
    stick = pathlib.Path("/media/usb-stick")
    stick.mkdir(parents=True, exist_ok=True)
    (stick / "notes.txt").write_text("stick")
    with open("/var/run/testbed/mounts", "a") as table:
        table.write("/dev/sdz /media/usb-stick vfat rw\n")
    SIG.mkdir(parents=True, exist_ok=True)
    (SIG / "left-over.sig").write_text("old")
    place_tasks([entry("BIOS", 1, uri=""), entry("STORAGE", 2)])

    rc, out, log = run(["/configure", "STAGE", "OPTIONS=BIOS"])
    assert rc == 0, log[-3000:]
    assert sorted(p.name for p in SIG.iterdir()) == ["biosActuatorZIP.sig", "configure.pub",
                                                     "localStorageActuatorZIP.sig"]
    assert (SIG / "biosActuatorZIP.sig").read_text() == "floppy:biosActuatorZIP.sig"
    assert not floppy_inserted()
    assert "Floppy dismounted successfully" in log
    # STAGE writes no state.
    assert appliance_states() == ["Pending/", "Pending/"]


def test_stage_uses_a_present_mount_and_its_foreign_script_is_still_refused():
    """A floppy already in the drive with the signature files is used as it is: nothing
    inserted or ejected. Its signature and key are foreign, so the script fails its check
    against the built-in keys."""
    present = "http://depot.example/present.img"
    foreign = script(BIOS, key="configure-foreign")
    floppy_image(present, "present", {BIOS + ".sig": foreign / (BIOS + ".sig"),
                                      "configure-foreign.pub": KEYS / "configure-foreign.pub"})
    floppy_image(FLOPPY_URL, "floppy", {BIOS + ".sig": "floppy"})
    status, _, _ = redfish_request("PATCH", "/redfish/v1/Managers/1/VirtualMedia/1", body={"Image": present},
                                   headers={"Content-Type": "application/json"})
    assert status == 200
    assert floppy_inserted()
    INSTALLED["moxsim"].call("offline_appliance", tasks=[entry("BIOS", 1)],
                             chunks={"cfg": chunks(foreign, BIOS, [BIOS + str(i) for i in range(1, 11)])})
    INSTALLED["moxsim"].call("redfish_requests", clear=True)
    for old in pathlib.Path("/var/tmp/vob").glob("*.log"):
        old.unlink()

    rc, out, log = run(["/configure", "STAGE"])
    assert rc == 0, log[-3000:]
    assert sorted(p.name for p in SIG.iterdir()) == ["biosActuatorZIP.sig", "configure-foreign.pub"]
    assert (SIG / (BIOS + ".sig")).read_bytes() == (foreign / (BIOS + ".sig")).read_bytes()
    assert vmedia_patches() == []
    assert floppy_inserted()
    assert "Floppy dismounted successfully" not in log

    rc, out, log = run(["/configure", "OPTIONS=BIOS"])
    assert rc == 1
    assert appliance_states() == ["Failed/SignatureValidationFailed"]
    assert runs() == []


def test_stage_without_usable_url_mounts_nothing():
    place_tasks([entry("BIOS", 1, uri="ftp://depot.example/config.img")])
    rc, out, log = run(["/configure", "STAGE"])
    assert rc == 1
    assert "Staging for configuration operation failed. The discovered floppy path is incorrect" in log
    assert not floppy_inserted()


BIOS, STORAGE = "biosActuatorZIP", "localStorageActuatorZIP"

# (entries, options, exit codes the scripts give in turn, blob keys) -> (exit status, final states, scripts run)
TASKS = [
    pytest.param([entry("BIOS", 5), entry("STORAGE", 1), entry("BIOS", 3)], "BIOS,LOCALSTORAGE", "16 0 0", None,
                 0, ["Activated/Success"] * 3, 3, id="orders-5-1-3"),
    pytest.param([entry("BIOS", 2), entry("bios", 2)], "BIOS", "0", None,
                 0, ["Pending/", "Activated/Success"], 1, id="equal-orders-the-later"),
    pytest.param([entry("BIOS", 1)], "LOCALSTORAGE", "", None, 0, ["Pending/"], 0, id="type-not-requested"),
    pytest.param([entry("BIOS", 1, state="Activated"), entry("STORAGE", 2)], "BIOS,LOCALSTORAGE", "0", None,
                 0, ["Activated/", "Activated/Success"], 1, id="activated-skipped"),
    pytest.param([entry("BIOS", 1), entry("BIOS", 2), entry("BIOS", 3)], "BIOS", "0 201", None,
                 1, ["Activated/Success", "Failed/BiosWriteResultToBlobFailed", "Pending/"], 2,
                 id="failing-second-stops"),
    pytest.param([entry("BIOS", 1)], "BIOS", "0", [BIOS + "1", BIOS + "2", BIOS + "10"],
                 0, ["Activated/Success"], 1, id="chunks-1-2-10-join-by-number"),
    pytest.param([entry("BIOS", 1, program="/blob/empty/biosActuatorZIP")], "BIOS", "0", None,
                 1, ["Failed/ScriptReadFromBlobFailed"], 0, id="stale-joined-file-never-run"),
    pytest.param([entry("BIOS", 1, program="/blob/cfg/../biosActuatorZIP.py")], "BIOS", "0", None,
                 1, ["Failed/InvalidConfigureScript"], 0, id="name-refused"),
    pytest.param([entry("BIOS", 1, program="/blob/c f/biosActuatorZIP")], "BIOS", "0", None,
                 1, ["Failed/InvalidConfigureScript"], 0, id="namespace-refused"),
    pytest.param([entry("STORAGE", 1), entry("STORAGE", 2), entry("BIOS", 3)], "BIOS,LOCALSTORAGE", "16 12", None,
                 1, ["Activated/Success", "Failed/IncorrectExitCodeForConfigure", "Pending/"], 2,
                 id="exit-16-and-12-of-storage"),
    pytest.param([entry("BIOS", 1)], "BIOS", "16", None,
                 1, ["Failed/IncorrectExitCodeForConfigure"], 1, id="exit-16-of-bios"),
]


@pytest.mark.parametrize("entries,options,codes,keys,status,final,ran", TASKS)
@pytest.mark.parametrize("serversettings", [False, True], ids=["agent", "appliance"])
def test_configure_task_table(entries, options, codes, keys, status, final, ran, serversettings):
    bios, storage = script(BIOS, chunks=len(keys) if keys else 10), script(STORAGE)
    cfg = chunks(bios, BIOS, keys or [BIOS + str(i) for i in range(1, 11)])
    cfg.update(chunks(storage, STORAGE, [STORAGE + str(i) for i in range(1, 11)]))
    # Listed in "cfg", where the blobs are empty; the bytes are read from "tmp".
    INSTALLED["moxsim"].call("offline_appliance", tasks=entries, chunks={"cfg": cfg, "empty": {"unrelated": "00"}})
    SCRIPTS.mkdir(parents=True, exist_ok=True)
    shutil.copy(bios / BIOS, SCRIPTS / BIOS)  # a joined script left by an earlier run
    EXITS.write_text(codes)
    args = ["/configure", "OPTIONS=" + options] + (["SERVERSETTINGS"] if serversettings else [])
    rc, out, log = run(args)
    assert rc == status, log[-3000:]
    assert appliance_states() == final
    if not serversettings:
        assert agent_states() == final
    assert len(runs()) == ran


def test_foreign_key_image_is_refused():
    folder = script(BIOS, key="configure-foreign")
    shutil.copy(KEYS / "configure-foreign.pub", SIG / "configure-foreign.pub")
    INSTALLED["moxsim"].call("offline_appliance", tasks=[entry("BIOS", 1)],
                             chunks={"cfg": chunks(folder, BIOS, [BIOS + str(i) for i in range(1, 11)])})
    rc, out, log = run(["/configure", "OPTIONS=BIOS"])
    assert rc == 1
    assert appliance_states() == ["Failed/SignatureValidationFailed"]
    assert "SignatureValidationFailed" in out
    assert runs() == []


# Under faketime at a thousand times the speed, the 75 minutes a script may
# run pass in 4.5 s: one that sleeps 120 minutes is cut off, one of 15 is not.
@pytest.mark.parametrize("minutes,final", [(120, "Failed/UnableToRunScript"), (15, "Activated/Success")])
def test_script_time_limit_under_faketime(minutes, final):
    folder = script(BIOS, sleep=minutes * 60)
    INSTALLED["moxsim"].call("offline_appliance", tasks=[entry("BIOS", 1)],
                             chunks={"cfg": chunks(folder, BIOS, [BIOS + str(i) for i in range(1, 11)])})
    rc, out, log = run(["/configure", "OPTIONS=BIOS"], prefix=["faketime", "-f", "+0 x1000"])
    assert appliance_states() == [final], log[-3000:]
    assert rc == (0 if final.startswith("Activated") else 1)
    # The script cut off is killed and reaped by the agent: the console holds only the agent's own texts.
    assert not [line for line in out + INSTALLED["stderr"].splitlines() if "QProcess" in line]
    assert not script_pid()


def script_pid():
    """The configure script that runs now, if one does (not its holder, which is the agent forked)."""
    return pid_of(lambda comm, cmdline: b"/configure/" + BIOS.encode() in cmdline and comm.startswith("python"))


def holder_pid():
    return pid_of(lambda comm, cmdline: comm == "configlock")


def configure_in_background(options):
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    env["TALVEX"] = "1"
    return subprocess.Popen([str(INSTALLED["vob"]), "/configure", "OPTIONS=" + options], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)


def running_script(options, runs_before=0):
    """A CONFIGURE started in the background, once its entry is "Running" and its script runs."""
    agent = configure_in_background(options)
    assert wait_for(lambda: len(runs()) > runs_before and script_pid() or agent.poll() is not None, 120)
    assert agent.poll() is None, "the run ended before its script"
    return agent


def end(pid):
    os.kill(pid, signal.SIGKILL)
    assert wait_for(lambda: not (pathlib.Path("/proc") / str(pid)).exists() or
                 (pathlib.Path("/proc") / str(pid) / "stat").read_text().rsplit(")", 1)[1].split()[0] == "Z", 30)


# A run killed after "Running": its entry waits while the run or its script still lives, is closed
# as a script that ended without one of its exit codes once neither does, and is never run again.
def test_an_entry_left_running_is_closed_once_neither_its_run_nor_its_script_lives():
    folder = script(BIOS, sleep=3600)
    INSTALLED["moxsim"].call("offline_appliance", tasks=[entry("BIOS", 1)],
                             chunks={"cfg": chunks(folder, BIOS, [BIOS + str(i) for i in range(1, 11)])})
    agent = running_script("BIOS")
    try:
        assert appliance_states() == ["Running/"]
        # Beside the live run and its script.
        rc, out, log = run(["/configure", "OPTIONS=BIOS"])
        assert (rc, appliance_states(), len(runs())) == (0, ["Running/"], 1), log[-3000:]
        # The run killed, its script still going on below its holder.
        agent.send_signal(signal.SIGKILL)
        agent.wait()
        assert script_pid() and holder_pid()
        rc, out, log = run(["/configure", "OPTIONS=BIOS"])
        assert (rc, appliance_states(), len(runs())) == (0, ["Running/"], 1), log[-3000:]
        end(script_pid())
        assert wait_for(lambda: not holder_pid(), 30)
    finally:
        if agent.poll() is None:
            agent.kill()
        for pid in (script_pid(), holder_pid()):
            if pid:
                os.kill(pid, signal.SIGKILL)
    rc, out, log = run(["/configure", "OPTIONS=BIOS"])
    assert (rc, appliance_states(), agent_states(), len(runs())) == (
        0, ["Failed/IncorrectExitCodeForConfigure"], ["Failed/IncorrectExitCodeForConfigure"], 1), log[-3000:]
    assert "was left Running by a run that ended" in log
    rc, out, log = run(["/configure", "OPTIONS=BIOS"])
    assert (rc, appliance_states(), len(runs())) == (0, ["Failed/IncorrectExitCodeForConfigure"], 1)


def test_only_entries_of_the_requested_types_left_running_are_closed():
    bios, storage = script(BIOS, sleep=3600), script(STORAGE)
    cfg = chunks(bios, BIOS, [BIOS + str(i) for i in range(1, 11)])
    cfg.update(chunks(storage, STORAGE, [STORAGE + str(i) for i in range(1, 11)]))
    INSTALLED["moxsim"].call("offline_appliance", tasks=[entry("BIOS", 1), entry("STORAGE", 2)], chunks={"cfg": cfg})
    agent = running_script("BIOS,LOCALSTORAGE")
    try:
        agent.send_signal(signal.SIGKILL)
        agent.wait()
        end(script_pid())
        assert wait_for(lambda: not holder_pid(), 30)
    finally:
        if agent.poll() is None:
            agent.kill()
    assert appliance_states() == ["Running/", "Pending/"]
    rc, out, log = run(["/configure", "OPTIONS=LOCALSTORAGE"])
    assert (rc, appliance_states(), len(runs())) == (0, ["Running/", "Activated/Success"], 2), log[-3000:]
    rc, out, log = run(["/configure", "OPTIONS=BIOS"])
    assert (rc, appliance_states(), len(runs())) == (0, ["Failed/IncorrectExitCodeForConfigure", "Activated/Success"],
                                                     2), log[-3000:]


def test_a_configure_lock_that_is_no_regular_file_refuses_the_walk():
    place_tasks([entry("BIOS", 1)])
    lock = working_folder() / "configure.lock"
    if lock.exists():
        lock.unlink()
    os.mkfifo(str(lock))
    try:
        rc, out, log = run(["/configure", "OPTIONS=BIOS"])
    finally:
        lock.unlink()
    assert (rc, out) == (1, ["The lock file %s is refused: it is a FIFO" % lock])
    assert appliance_states() == ["Pending/"]


def test_failed_chunk_read_fails_the_entry():
    folder = script(BIOS)
    m = INSTALLED["moxsim"]
    m.call("offline_appliance", tasks=[entry("BIOS", 1), entry("BIOS", 2)],
           chunks={"cfg": chunks(folder, BIOS, [BIOS + str(i) for i in range(1, 11)])})
    # The fourth chunk's read, and its retries, fail.
    m.call("blob_fail", namespace="tmp", kind="read", n=4, times=3)
    rc, out, log = run(["/configure", "OPTIONS=BIOS"])
    assert rc == 1
    assert appliance_states() == ["Failed/ScriptReadFromBlobFailed", "Pending/"]
    assert "ScriptReadFromBlobFailed" in out
    assert runs() == []

"""Fixtures for the end-to-end tests, which run inside testbed/sandbox with
moxsim started (see tests/e2e/CMakeLists.txt)."""

import http.client
import json
import os
import pathlib
import shutil
import socket
import sqlite3
import subprocess
import sys

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("VOB_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "testbed" / "moxsim"))

from control import MoxsimControl, MoxsimError  # noqa: E402,F401

DEVICE_DIR = pathlib.Path("/vmfs/devices/char/vmkdriver")
ESXCLI = pathlib.Path("/var/run/testbed/esxcli")
SETTINGS = "/redfish/v1/systems/1/yxvob/settings/"
SERVICE_FILES = [pathlib.Path("/etc/init.d/vobd"), pathlib.Path("/usr/lib/systemd/scripts/vobd")]
OPERATOR_KEYS = pathlib.Path("/var/tmp/operator-keys")
# What a run that would change the deployment state beside another is told.
ONDEMAND_REFUSAL = ("Another Instance of iVob ondemand instance is running already / update through iVob is happening "
                    "in background. Please retry the command later")


def device_path(n):
    return DEVICE_DIR / ("yxmox-d0ccb%d" % n)


def missing_place():
    """What a run of these files lacks that their ctest tests give them: the
    private root and the simulator started in it; None when nothing is."""
    if socket.gethostname() != "vobhost":
        return "not inside testbed/sandbox"
    control = os.environ.get("MOXSIM_CONTROL")
    if not control or not os.path.exists(control):
        return "moxsim is not running (testbed/sandbox --moxsim starts it)"
    return None


def pytest_collection_modifyitems(config, items):
    # Looked at once, before any test: a simulator lost halfway still fails
    # the tests it breaks.
    missing = missing_place()
    if missing:
        for item in items:
            item.add_marker(pytest.mark.skip(
                reason="%s; ctest -R '^e2e\\.%s$' in the build folder runs the file there" % (missing, item.path.stem)))


@pytest.fixture
def moxsim():
    """A control client, with the simulator reset to its defaults first."""
    with MoxsimControl() as c:
        c.call("reset")
        c.call("traffic", clear=True)
        yield c


@pytest.fixture(scope="session")
def build_dir():
    d = os.environ.get("VOB_BUILD_DIR")
    if not d:
        pytest.skip("VOB_BUILD_DIR is not set: it names the build folder whose programs the tests run "
                    "(ctest sets it; by hand: VOB_BUILD_DIR=$PWD/build testbed/sandbox --moxsim -- ...)")
    return pathlib.Path(d)


@pytest.fixture(scope="session")
def programs(build_dir):
    """Paths of the build's programs (which may not all be built yet)."""
    return {
        "vob": build_dir / "src" / "vob",
        "ryx_drop_table_x64": build_dir / "droptable" / "ryx_drop_table_x64",
    }


INSTALL_DIR = pathlib.Path("/opt/vob")


@pytest.fixture(scope="session")
def installed_vob(build_dir):
    """The build installed into the sandbox's /opt/vob; the path of bin/vob.

    Every test file runs in its own private root, so each gets a fresh install."""
    import socket
    import subprocess

    if socket.gethostname() != "vobhost":
        pytest.fail("installed_vob only installs inside testbed/sandbox")
    if not (build_dir / "src" / "vob").exists():
        pytest.skip("vob is not built: no %s" % (build_dir / "src" / "vob"))
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(INSTALL_DIR)],
                   check=True, stdout=subprocess.DEVNULL)
    vob = INSTALL_DIR / "bin" / "vob"
    assert vob.is_file()
    return vob


WORK = pathlib.Path("/var/tmp/vob")


def fresh_host(uptime_us):
    """The esxcli stand-in's knobs emptied (its uptime set) and no working
    folder, as on a fresh installation: the agent makes its own."""
    if ESXCLI.exists():
        shutil.rmtree(ESXCLI)
    ESXCLI.mkdir(parents=True)
    (ESXCLI / "uptime").write_text(str(uptime_us))
    if WORK.exists():
        shutil.rmtree(WORK)


def working_folder():
    """The working folder as the agent makes it (root's alone), for a test
    that lays out state in it before the agent first runs."""
    WORK.mkdir(mode=0o700, exist_ok=True)
    os.chmod(WORK, 0o700)
    return WORK


def stored_rows():
    """Rows of stored processor credentials in the agent's database (0 without one)."""
    dbs = list(pathlib.Path("/var/tmp/vob").rglob("vob.pdb"))
    if not dbs:
        return 0
    db = sqlite3.connect(str(dbs[0]))
    try:
        return db.execute("SELECT count(*) FROM CVOBMoxDetails").fetchone()[0]
    except sqlite3.OperationalError:
        return 0
    finally:
        db.close()


def assert_no_secret_below(folder, secret):
    """No file below folder holds secret, also across the logs' line cuts."""
    needle = secret.encode()
    for path in pathlib.Path(folder).rglob("*"):
        if path.is_file():
            data = path.read_bytes()
            assert needle not in data and needle not in data.replace(b"\n", b""), path


def key_short_id(key):
    """An OpenPGP public key file's short id in upper case: the name IMPORTKEYS
    looks a key up by in rpm's key ring."""
    p = subprocess.run(["gpg", "--batch", "--with-colons", "--show-keys", str(key)], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, check=True)
    return p.stdout.decode().splitlines()[0].split(":")[4][-8:].upper()


def operator_key_folder():
    """The operator's key folder, made afresh, holding the stranger key."""
    if OPERATOR_KEYS.exists():
        shutil.rmtree(OPERATOR_KEYS)
    OPERATOR_KEYS.mkdir(parents=True)
    stranger = SOURCE_DIR / "testbed" / "keys" / "stranger.pub"
    # Named after its short id, as the import looks a key up.
    shutil.copyfile(stranger, OPERATOR_KEYS / ("%s.pub" % key_short_id(stranger)))
    return OPERATOR_KEYS


def redfish_request(method, path, body=None, headers=None):
    """One request to the simulated processor's Redfish service, a JSON value
    or bytes as its body; status, headers and the raw reply."""
    c = http.client.HTTPConnection("127.0.0.1", 8000, timeout=10)
    h = dict(headers or {})
    data = body if body is None or isinstance(body, bytes) else json.dumps(body).encode()
    c.request(method, path, body=data, headers=h)
    r = c.getresponse()
    raw = r.read()
    c.close()
    return r.status, r.headers, raw


# ---- Readers of what the processor and the host's stand-ins saw ----------------------------------------------

def member(moxsim, ns, name):
    return moxsim.call("agent_members", namespace=ns)["document"].get(name)


def results(moxsim):
    """Each inventory component's deployment result."""
    return {r["ComponentFileName"]: r.get("DeploymentResult")
            for r in member(moxsim, "SystemInventory", "ComponentInventory")}


def settings_bodies(moxsim, methods):
    """The bodies of the recorded requests of these methods on the agent's settings, in order."""
    for r in moxsim.call("redfish_requests")["requests"]:
        if r["method"] in methods and r["path"].lower().rstrip("/") == SETTINGS.rstrip("/"):
            yield json.loads(bytes.fromhex(r["body_hex"]) or b"{}")


def booted_at(epoch):
    (ESXCLI / "boot_epoch").write_text(str(epoch))


def esxcli_calls():
    f = ESXCLI / "calls.jsonl"
    return [json.loads(line)["args"] for line in f.read_text().splitlines() if line.strip()] if f.exists() else []


def service_installed():
    return any(f.exists() for f in SERVICE_FILES)


def pid_of(match):
    """The id of a process for which match(its comm, its command line's bytes) holds; None without one."""
    for proc in pathlib.Path("/proc").iterdir():
        try:
            if proc.name.isdigit() and match((proc / "comm").read_text().strip(), (proc / "cmdline").read_bytes()):
                return int(proc.name)
        except OSError:
            pass
    return None

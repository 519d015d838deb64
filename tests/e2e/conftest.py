"""Fixtures for the end-to-end tests, which run inside testbed/sandbox with
moxsim started (see tests/e2e/CMakeLists.txt)."""

import os
import pathlib
import sqlite3
import subprocess
import sys

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("VOB_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "testbed" / "moxsim"))

from control import MoxsimControl, MoxsimError  # noqa: E402,F401

DEVICE_DIR = pathlib.Path("/vmfs/devices/char/vmkdriver")


def device_path(n):
    return DEVICE_DIR / ("yxmox-d0ccb%d" % n)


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
        pytest.skip("VOB_BUILD_DIR is not set")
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
        pytest.skip("vob is not built")
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(INSTALL_DIR)],
                   check=True, stdout=subprocess.DEVNULL)
    vob = INSTALL_DIR / "bin" / "vob"
    assert vob.is_file()
    return vob


def fresh_host(uptime_us):
    """The esxcli stand-in's knobs emptied (its uptime set) and an empty
    working folder for root alone."""
    import shutil

    esxcli = pathlib.Path("/var/run/testbed/esxcli")
    work = pathlib.Path("/var/tmp/vob")
    if esxcli.exists():
        shutil.rmtree(esxcli)
    esxcli.mkdir(parents=True)
    (esxcli / "uptime").write_text(str(uptime_us))
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(mode=0o700, parents=True)
    os.chmod(work, 0o700)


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

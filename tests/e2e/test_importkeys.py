"""IMPORTKEYS through the installed vob against the simulated processor: the
keys of a folder go into rpm's key ring and the bookkeeping file, except while
an installation runs."""

import os
import pathlib
import shutil
import subprocess

import pytest

from conftest import OPERATOR_KEYS, SOURCE_DIR, key_short_id, operator_key_folder

KEYS = OPERATOR_KEYS
BOOKKEEPING = pathlib.Path("/opt/vob/.GPGimportkeys")
KNOWN = sorted((SOURCE_DIR / "resources").glob("*.pub"))
INSTALLING = "The Import of public keys has failed since the status is Installing."
MALFORMED = "The Import of public keys has failed. The command was not structured correctly."
CTX = {}


@pytest.fixture(autouse=True)
def ready(installed_vob, moxsim):
    CTX["vob"] = installed_vob
    CTX["moxsim"] = moxsim
    operator_key_folder()
    yield


def key_ring():
    p = subprocess.run(["rpm", "-q", "gpg-pubkey"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return set(p.stdout.decode().split()) if p.returncode == 0 else set()


def run(state, *args):
    m = CTX["moxsim"]
    m.call("preset", name="ondemand-mode-82")
    m.call("knob", name="redfish_require_session", value=False)
    m.call("agent_members", namespace="Settings", members={"RequestStatus": state})
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    p = subprocess.run([str(CTX["vob"])] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                       timeout=300)
    return p.returncode, p.stdout.decode(errors="replace")


@pytest.mark.parametrize("state", ["installing", "INSTALLING"])
def test_refused_while_installing(state):
    before = key_ring()
    rc, out = run(state, "-importkeys", "dir=%s" % KEYS)
    assert (rc, out) == (1, INSTALLING + "\n" + MALFORMED + "\n")
    assert key_ring() == before
    assert not BOOKKEEPING.exists()


def test_idle_imports_and_records_the_key():
    before = key_ring()
    # The last folder named wins: the first holds nothing to import.
    empty = pathlib.Path("/var/tmp/empty-keys")
    empty.mkdir(exist_ok=True)
    rc, out = run("Idle", "-importkeys", "dir=%s" % empty, "dir=%s" % KEYS)
    assert (rc, out) == (0, "The Import of the public keys has been successfully done.\n")
    added = key_ring() - before
    assert len(added) == 1
    # A missing bookkeeping file is not seeded; the first record creates it.
    assert BOOKKEEPING.read_bytes() == ("%s;" % added.pop()).encode("latin-1")

    # Again: the recorded key is filtered out, nothing new to import.
    rc, out = run("Idle", "-importkeys", "dir=%s" % KEYS)
    assert (rc, out) == (0, "The Import of the public keys has been successfully done.\n")
    records = BOOKKEEPING.read_text(encoding="latin-1").split(";")
    assert len([r for r in records if r]) == 5, "seeded with the four built-in key packages on read"


def test_a_key_already_in_the_ring_is_recorded():
    known = KNOWN[0]
    subprocess.run(["rpm", "--import", str(known)], check=True)
    package = [k for k in key_ring() if k.startswith("gpg-pubkey-%s-" % key_short_id(known).lower())]
    assert len(package) == 1, key_ring()
    for f in KEYS.iterdir():
        f.unlink()
    if BOOKKEEPING.exists():
        BOOKKEEPING.unlink()
    shutil.copyfile(known, KEYS / known.name)
    rc, out = run("Idle", "-importkeys", "dir=%s" % KEYS)
    assert (rc, out) == (0, "The Import of the public keys has been successfully done.\n")
    assert BOOKKEEPING.read_bytes() == ("%s;" % package[0]).encode("latin-1")

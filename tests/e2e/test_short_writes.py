"""A disk that fills up part-way through the AES key file or the settings
backup, through the installed vob: the run fails or leaves that file out, the
file in place keeps what it held, and no short copy is left beside it. The
preloaded short_writes library lets the writes to that one file reach a given
number of bytes and then fails them with ENOSPC, as a full disk does."""

import os
import pathlib
import subprocess

import pytest

from conftest import fresh_host, stored_rows

WORK = pathlib.Path("/var/tmp/vob")
KEY = WORK / "2_4_0_0" / "vob_aes"
BACKUP = WORK / "backup_cfg.dat"
SHORT_WRITES = pathlib.Path(os.environ.get("VOB_BUILD_DIR", "/nonexistent")) / "tests/testsupport/libshort_writes.so"
SECRET = "pw-5e0c93"
CTX = {}


@pytest.fixture(autouse=True)
def ready(installed_vob, moxsim):
    CTX["vob"] = installed_vob
    CTX["moxsim"] = moxsim
    fresh_host(86400 * 1000000)
    yield


def run(args, full=None):
    """vob with args; with full=(file, bytes) the disk fills once that file holds that many bytes."""
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    if full:
        assert SHORT_WRITES.is_file(), SHORT_WRITES
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        env["LD_PRELOAD"] = str(SHORT_WRITES)
        # The fresh file beside the target: its name and six letters.
        env["VOB_SHORT_WRITES"] = "%s.:%d" % (full[0], full[1])
    p = subprocess.run([str(CTX["vob"])] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                       timeout=240)
    return p.returncode, p.stdout.decode(errors="replace")


TARGETS = {"key": KEY, "backup": BACKUP}


def target_bytes(case):
    return TARGETS[case].read_bytes() if TARGETS[case].exists() else None


def errors():
    """The texts of the ERROR records of the agent's main logs."""
    texts = []
    for f in sorted(WORK.glob("vob_*.log")):
        for record in f.read_text(errors="replace").split("\n\n"):
            if record.lstrip("\n").startswith("[ERROR] :: "):
                texts.append(record.strip().split(" :: ", 3)[-1].replace("\n", ""))
    return texts


def beside(target):
    return sorted(p.name for p in target.parent.iterdir() if p.name.startswith(target.name + "."))


CREDENTIALS = ["-set", "MOXUSERNAME=admin", "MOXPASSWORD=" + SECRET]
SAVED = "Successfully saved Mox credentials. Use the command vob -clearmoxcreds to clear stored Mox credentials."
# file: (the processor, runs before, the run on the full disk, its console with room
# and without, the ERROR it logs without, the exit status without)
CASES = {
    # A fresh installation's first credentials make the key; a SET that could
    # not store them fails, though it has nothing else to set.
    "key": ({"name": "ondemand-refused-credentials", "password": SECRET}, [], CREDENTIALS,
            SAVED + "\n", "Error while saving credentials to database.\n", "Failed to write AES key to file", 1),
    # Each SET writes the backup after its change, whose result it keeps.
    "backup": ({"name": "settings-gate"}, [["-set", "POLLINGINTERVALINMINUTES=30"]],
               ["-set", "POLLINGINTERVALINMINUTES=45"], "Set PollingIntervalInMinutes : 45\n\n",
               "Set PollingIntervalInMinutes : 45\n\n", "Failed to export: Unable to create %s file" % BACKUP, 0),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_a_file_the_disk_cannot_hold_whole_is_never_put_in_place(case):
    processor, first, args, whole, full, error, status = CASES[case]
    CTX["moxsim"].call("preset", **processor)
    if case == "backup":
        CTX["moxsim"].call("knob", name="redfish_require_session", value=False)
    for a in first:
        rc, out = run(a)
        assert rc == 0, out
    before = target_bytes(case)
    rows = stored_rows()
    logged = errors().count(error)
    rc, out = run(args, full=(TARGETS[case], 16))
    assert target_bytes(case) == before
    assert beside(TARGETS[case]) == []
    assert stored_rows() == rows
    assert (rc, out) == (status, full)
    assert errors().count(error) == logged + 1
    # With room again the same run writes the file whole.
    rc, out = run(args)
    assert (rc, out) == (0, whole)
    assert target_bytes(case) not in (None, before)
    if case == "key":
        # The stored account opens with the key in place.
        rc, out = run(["-status"])
        assert rc == 0, out
    else:
        assert "[<POLLINGINTERVALINMINUTES>]\n45\n" in BACKUP.read_text()

"""Refusals of the task-queue road: a component name that is not a plain name,
a downloaded file that is not the one the repository names, a failed transfer
and its cause; nothing is fetched, run or written outside the staging folder."""

import ctypes
import hashlib
import os
import pathlib
import time

import pytest

from taskqueue_helpers import ready  # noqa: F401 (the autouse fixture)
from conftest import working_folder
from taskqueue_helpers import (CTX, STAGING, WORK, entry, firmware_calls, firmware_zip, patches, place, record, run,
                               transfers)


@pytest.mark.parametrize("name", ["../escape.zip", "sub/inner.zip", "..", ".zip", "back\\slash.zip"])
def test_component_name_must_be_a_plain_name(name):
    place([entry(component=1)], [record(name, firmware_zip("escape"))])
    rc, out = run("-deploy")
    assert rc == 1
    assert patches() == [("1", "InProgress", "!VOB!", None), ("1", "Exception", "!VOB!", "UpdateBadParameter")]
    assert transfers() == []
    assert firmware_calls() == []
    assert not pathlib.Path("/var/tmp/escape.zip").exists()
    assert list(STAGING.iterdir()) == []


def one_digit_changed(digest):
    last = digest[-1]
    return digest[:-1] + ("0" if last != "0" else "1")


FW_SIZE = firmware_zip("fw-size")


# Each refusal at its edge: one byte short of the record's size, a size one byte
# larger than the file, the digest with its last digit changed.
@pytest.mark.parametrize("extra", [{"@moxsim.short_by": 1}, {"SizeBytes": len(FW_SIZE) + 1},
                                   {"Sha256": one_digit_changed(hashlib.sha256(FW_SIZE).hexdigest())}])
def test_downloaded_file_must_be_the_one_the_repository_names(extra):
    place([entry(component=1)], [record("fw-size.zip", FW_SIZE, **extra)])
    rc, out = run("-deploy")
    assert rc == 1
    assert patches() == [("1", "InProgress", "!VOB!", None), ("1", "Exception", "!VOB!", "UpdateInvalidFile")]
    assert "The downloaded component fw-size.zip is refused" in out
    assert firmware_calls() == []
    assert not (STAGING / "fw-size.zip").exists()


# The exact size and the digest in either letter case are installed.
@pytest.mark.parametrize("case", [str.upper, str.lower])
def test_matching_digest_and_size_are_installed(case):
    place([entry(component=1)], [record("fw-size.zip", FW_SIZE, SizeBytes=len(FW_SIZE),
                                        Sha256=case(hashlib.sha256(FW_SIZE).hexdigest()))])
    rc, out = run("-deploy")
    assert rc == 0, out
    assert patches()[-1][1::2] == ("Complete", "Success")
    assert len(firmware_calls()) == 1


def test_failed_transfer_leaves_no_file():
    place([entry(component=1)], [record("fw-gone.zip", firmware_zip("fw-gone"), **{"@moxsim.no_transfer": True})])
    rc, out = run("-deploy")
    assert rc == 1
    assert patches()[-1] == ("1", "Exception", "!VOB!", "UpdateRepositoryUnavailable")
    assert not (STAGING / "fw-gone.zip").exists()
    # Each failure tells that the processor refused, not that the disk failed.
    log = agent_log()
    assert log.count("Error while downloading component fw-gone.zip from repository") == 3
    assert log.count("Cause of the failed download of fw-gone.zip: the processor refused the transfer with status") == 3


def _libc_call(name, *args):
    libc = ctypes.CDLL(None, use_errno=True)
    if getattr(libc, name)(*args) != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e))


def agent_log():
    """The agent's logs, line cuts taken out."""
    return "".join(f.read_text(errors="replace") for f in sorted(WORK.glob("*.log"))).replace("\n", "")


# A staging folder on a file system with room for less than the component: the
# entry ends as a failed transfer, and every failure logged gives the system's reason.
def test_full_disk_download_logs_the_systems_reason_with_each_failure():
    working_folder()
    STAGING.mkdir(mode=0o700)
    _libc_call("mount", b"tmpfs", bytes(STAGING), b"tmpfs", 0, b"size=64k,mode=0700")
    try:
        place([entry(component=1)], [record("fw-full.zip", os.urandom(256 * 1024))])
        began = time.monotonic()
        rc, out = run("-deploy")
        took = time.monotonic() - began
        log = agent_log()
        left = list(STAGING.iterdir())
    finally:
        _libc_call("umount2", bytes(STAGING), 0)
    print("full-disk deploy: rc %d in %.1f s" % (rc, took))
    assert rc == 1
    assert patches() == [("1", "InProgress", "!VOB!", None), ("1", "Exception", "!VOB!", "UpdateRepositoryUnavailable")]
    assert left == [], "the partial file is removed"
    assert log.count("Error while downloading component fw-full.zip from repository") == 3
    assert log.count("Cause of the failed download of fw-full.zip: the local file %s could not be written: "
                     "No space left on device (errno 28)" % (STAGING / "fw-full.zip")) == 3


QUEUE = "/redfish/v1/UpdateService/UpdateTaskQueue/"


# The processor refuses to set an entry "InProgress": the walk ends there, that
# entry is never downloaded nor installed, nor is any after it, and each stays
# Pending for a later walk; the entries before it are done as usual. Nothing the
# run carried out failed: it ends with status 0.
@pytest.mark.parametrize("refused", [1, 2])
def test_an_entry_the_processor_will_not_set_in_progress_is_not_run(refused):
    place([entry(component=1), entry(component=2)],
          [record("fw-one.zip", firmware_zip("fw-one")), record("fw-two.zip", firmware_zip("fw-two"))])
    m = CTX["moxsim"]
    m.call("knob", name="refuse_writes", value=[{"path": QUEUE + str(refused), "method": "PATCH", "member": "State",
                                                 "value": "InProgress"}])
    rc, out = run("-deploy")
    assert rc == 0, out
    done = [str(n) for n in range(1, refused)]
    assert [g[:2] for g in patches()] == [(n, s) for n in done for s in ("InProgress", "Complete")]
    assert len(firmware_calls()) == len(done)
    assert transfers() == ["fw-%s.zip" % ("one", "two")[int(n) - 1] for n in done]
    states = [m.call("redfish_get", path=QUEUE + str(n))["resource"]["State"] for n in (1, 2)]
    assert states == ["Complete"] * len(done) + ["Pending"] * (2 - len(done))
    tried = [r for r in m.call("redfish_requests")["requests"] if r.get("refused")]
    assert tried and all(r["method"] == "PATCH" and r["path"].rstrip("/") == QUEUE + str(refused) for r in tried)
    assert "Updating task queue item failed with return code" in agent_log()

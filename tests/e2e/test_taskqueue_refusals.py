"""Refusals of the task-queue road: a component name that is not a plain name,
a downloaded file that is not the one the repository names, a failed transfer;
nothing is fetched, run or written outside the staging folder."""

import hashlib
import pathlib

import pytest

from taskqueue_helpers import ready  # noqa: F401 (the autouse fixture)
from taskqueue_helpers import STAGING, entry, firmware_calls, firmware_zip, patches, place, record, run, transfers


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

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


@pytest.mark.parametrize("extra", [{"@moxsim.short_by": 1}, {"SizeBytes": 10 ** 10},
                                   {"Sha256": "00" * 32}])
def test_downloaded_file_must_be_the_one_the_repository_names(extra):
    data = firmware_zip("fw-size")
    place([entry(component=1)], [record("fw-size.zip", data, **extra)])
    rc, out = run("-deploy")
    assert rc == 1
    assert patches()[-1] == ("1", "Exception", "!VOB!", "UpdateInvalidFile")
    assert firmware_calls() == []
    assert not (STAGING / "fw-size.zip").exists()


def test_matching_digest_and_size_are_installed():
    data = firmware_zip("fw-digest")
    place([entry(component=1)], [record("fw-digest.zip", data, Sha256=hashlib.sha256(data).hexdigest().upper())])
    rc, out = run("-deploy")
    assert rc == 0, out
    assert len(firmware_calls()) == 1


def test_failed_transfer_leaves_no_file():
    place([entry(component=1)], [record("fw-gone.zip", firmware_zip("fw-gone"), **{"@moxsim.no_transfer": True})])
    rc, out = run("-deploy")
    assert rc == 1
    assert patches()[-1] == ("1", "Exception", "!VOB!", "UpdateRepositoryUnavailable")
    assert not (STAGING / "fw-gone.zip").exists()

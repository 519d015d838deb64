"""The task-queue road's staging folder and component configuration file: a
folder that others could redirect is refused before anything is cleared or
fetched; a configuration file is written only inside the component's own
folder, for root alone, never through a link and never over a megabyte."""

import base64
import json
import os
import pathlib
import subprocess

import pytest

from taskqueue_helpers import ready  # noqa: F401 (the autouse fixture)
from taskqueue_helpers import (STAGING, WORK, agent, entry, firmware_calls, firmware_zip, patches, place, record, run, transfers)


@pytest.mark.parametrize("setup", ["mkdir -m 770 /var/tmp/vob/group", "ln -s /srv /var/tmp/vob/group"])
def test_staging_folder_others_could_redirect_is_refused_before_anything(setup):
    pathlib.Path("/srv").mkdir(exist_ok=True)
    subprocess.run(["/bin/sh", "-c", setup], check=True)
    (pathlib.Path("/var/tmp/vob/group") / "keep.txt").write_text("kept")
    agent(StagingDirectory="/var/tmp/vob/group")
    place([entry(component=1)], [record("fw-r.zip", firmware_zip("fw-r"))])
    rc, out = run("-deploy")
    assert rc == 1
    assert "/var/tmp/vob/group" in out
    assert patches() == []
    assert transfers() == []
    assert (pathlib.Path("/var/tmp/vob/group") / "keep.txt").read_text() == "kept"


def config_of(obj):
    return base64.b64encode(json.dumps(obj).encode()).decode()


@pytest.mark.parametrize("filename,written", [
    ("conf/settings.ini", "fw-c_config/conf/settings.ini"),
    ("settings.ini", "fw-c_config/settings.ini"),
    ("../../../../etc/vob-evil.conf", None),
    ("/etc/vob-evil.conf", None),
    ("conf/../../escape.conf", None),
])
def test_configuration_file_only_inside_the_components_folder(filename, written):
    cfg = config_of({"Type": "file", "FileName": filename, "Content": "key=value\n"})
    place([entry(component=1)], [record("fw-c.zip", firmware_zip("fw-c"), Configuration=cfg)])
    rc, out = run("-deploy")
    assert rc == 0, out
    assert len(firmware_calls()) == 1, "the installation goes on"
    assert not pathlib.Path("/etc/vob-evil.conf").exists()
    assert not (WORK / "escape.conf").exists() and not (STAGING / "escape.conf").exists()
    if written:
        f = STAGING / written
        assert f.read_text() == "key=value\n"
        assert oct(f.stat().st_mode & 0o777) == "0o600"
        assert oct((STAGING / "fw-c_config").stat().st_mode & 0o777) == "0o700"
    else:
        assert not (STAGING / "fw-c_config").exists() or not any((STAGING / "fw-c_config").rglob("*.conf"))


def test_configuration_over_a_megabyte_is_refused_and_a_link_is_not_followed():
    cfg = config_of({"Type": "File", "FileName": "big.ini", "Content": "x" * (1024 * 1024 + 1)})
    place([entry(component=1)], [record("fw-big.zip", firmware_zip("fw-big"), Configuration=cfg)])
    rc, out = run("-deploy")
    assert rc == 0, out
    assert not (STAGING / "fw-big_config" / "big.ini").exists()

    # Exactly a megabyte is written; a link planted in the file's place is not followed.
    (STAGING / "fw-big_config").mkdir(mode=0o700, exist_ok=True)
    target = pathlib.Path("/srv/target.ini")
    target.parent.mkdir(exist_ok=True)
    target.write_text("untouched")
    os.symlink(target, STAGING / "fw-big_config" / "link.ini")
    cfg = config_of({"Type": "File", "FileName": "link.ini", "Content": "y" * (1024 * 1024)})
    place([entry(component=1)], [record("fw-big.zip", firmware_zip("fw-big"), Configuration=cfg)])
    run("-deploy")
    assert target.read_text() == "untouched"
    cfg = config_of({"Type": "File", "FileName": "full.ini", "Content": "y" * (1024 * 1024)})
    place([entry(component=1)], [record("fw-big.zip", firmware_zip("fw-big"), Configuration=cfg)])
    rc, out = run("-deploy")
    assert rc == 0, out
    assert (STAGING / "fw-big_config" / "full.ini").stat().st_size == 1024 * 1024

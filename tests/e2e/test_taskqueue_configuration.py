"""The task-queue road's staging folder and component configuration file: a
folder that others could redirect is refused before anything is cleared or
fetched; a configuration file is written where the processor names it, for
root alone, never through a link and never over a megabyte."""

import base64
import json
import os
import pathlib
import subprocess

import pytest

from taskqueue_helpers import ready  # noqa: F401 (the autouse fixture)
from conftest import working_folder
from taskqueue_helpers import (STAGING, WORK, agent, entry, firmware_calls, firmware_zip, patches, place, record, run, transfers)


@pytest.mark.parametrize("setup", ["mkdir -m 770 /var/tmp/vob/group", "ln -s /srv /var/tmp/vob/group"])
def test_staging_folder_others_could_redirect_is_refused_before_anything(setup):
    pathlib.Path("/srv").mkdir(exist_ok=True)
    working_folder()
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


# The file lands where the processor names it: an absolute path as it is, a
# relative one below the agent's working folder; the folders it makes are root's alone.
@pytest.mark.parametrize("filename,written,made", [
    ("conf/settings.ini", WORK / "conf/settings.ini", WORK / "conf"),
    ("settings.ini", WORK / "settings.ini", None),
    ("../vob-beside.conf", pathlib.Path("/var/tmp/vob-beside.conf"), None),
    ("/opt/fwcfg/deep/settings.ini", pathlib.Path("/opt/fwcfg/deep/settings.ini"), pathlib.Path("/opt/fwcfg")),
])
def test_configuration_file_where_the_processor_names_it(filename, written, made):
    beside = pathlib.Path("/var/tmp/vob-beside.conf")
    if beside.exists():
        beside.unlink()
    subprocess.run(["rm", "-rf", "/opt/fwcfg"], check=True)
    cfg = config_of({"Type": "file", "FileName": filename, "Content": "key=value\n"})
    place([entry(component=1)], [record("fw-c.zip", firmware_zip("fw-c"), Configuration=cfg)])
    rc, out = run("-deploy")
    assert rc == 0, out
    assert len(firmware_calls()) == 1, "the installation goes on"
    assert written.read_text() == "key=value\n"
    assert oct(written.stat().st_mode & 0o777) == "0o600"
    if made:
        for folder in [made] + [p for p in written.parents if made in p.parents]:
            assert oct(folder.stat().st_mode & 0o777) == "0o700", folder
    assert not (STAGING / "fw-c_config").exists()


def test_configuration_over_a_megabyte_is_refused_and_a_link_is_not_followed():
    cfg = config_of({"Type": "File", "FileName": "big.ini", "Content": "x" * (1024 * 1024 + 1)})
    place([entry(component=1)], [record("fw-big.zip", firmware_zip("fw-big"), Configuration=cfg)])
    rc, out = run("-deploy")
    assert rc == 0, out
    assert not (WORK / "big.ini").exists()

    # Exactly a megabyte is written; a link planted in the file's place is not followed.
    target = pathlib.Path("/srv/target.ini")
    target.parent.mkdir(exist_ok=True)
    target.write_text("untouched")
    os.symlink(target, WORK / "link.ini")
    cfg = config_of({"Type": "File", "FileName": "link.ini", "Content": "y" * (1024 * 1024)})
    place([entry(component=1)], [record("fw-big.zip", firmware_zip("fw-big"), Configuration=cfg)])
    run("-deploy")
    assert target.read_text() == "untouched"
    assert (WORK / "link.ini").is_symlink()
    cfg = config_of({"Type": "File", "FileName": "full.ini", "Content": "y" * (1024 * 1024)})
    place([entry(component=1)], [record("fw-big.zip", firmware_zip("fw-big"), Configuration=cfg)])
    rc, out = run("-deploy")
    assert rc == 0, out
    assert (WORK / "full.ini").stat().st_size == 1024 * 1024

"""What the deployment manager leaves behind, read and cleaned by the installed
vob on the baseline road: reports that do not parse fail their reading without
a reader's line on the console, and its database side files below /tmp/YXRYX
stay where a folder on the way is refused, which STAGE and DEPLOY log as a
failed removal."""

import os
import pathlib
import shutil

import pytest

from baseline_support import ready  # noqa: F401 (the autouse fixture)
from baseline_support import (BRANDED, DEBRANDED, FIRMWARE, PACKAGE, bundle, installed, log_text,
                              manager_version, run, ryx_kinds, scenario, stage, staged, states)

READER_LINE = "Error message during xml reading"
SIDE = pathlib.Path("/tmp/YXRYX")
SIDE_FILE = SIDE / "localhost" / "BaselineDB.pdb-wal"
STAGE_LINE = "Unable to remove .pdb-wal and .pdb-shm files"
DEPLOY_LINE = "Unable to remove .db and .shm files"
# A branded bundle whose database lacks the key table: no component list is read
# from it, so the bundle database stays in the staging folder for both commands
# (and only the package, not the firmware, is staged).
UNLISTED = dict(BRANDED, key_table=False)


def test_a_combined_report_that_does_not_parse_fails_the_stage_without_a_reader_line():
    bundle(DEBRANDED)
    scenario(combined_report="<report><updatetobeappliedreport><system>")
    rc, out = run("-stage")
    assert rc == 1, out
    assert ryx_kinds() == ["-v", "stage"]
    assert states() == ["Staging", "StageFailed"]
    assert READER_LINE not in out and READER_LINE not in log_text(), out


def test_an_install_details_report_that_does_not_parse_prints_no_reader_line():
    stage(DEBRANDED, [FIRMWARE])
    scenario(exit=0, install_details="<installdetails><NodeReturnCode>0")
    rc, out = run("-deploy")
    assert ryx_kinds() == ["-v", "deploy"], out
    assert READER_LINE not in out and READER_LINE not in log_text(), out
    assert states()[0] == "Installing"


def plant(refused):
    """A side file two levels below the temporary folder, every folder root's
    own and closed to others but the one named, which group members may write."""
    if SIDE.is_symlink() or SIDE.is_file():
        SIDE.unlink()
    elif SIDE.exists():
        shutil.rmtree(SIDE)
    SIDE_FILE.parent.mkdir(parents=True)
    for folder in (SIDE, SIDE_FILE.parent):
        os.chmod(folder, 0o775 if str(folder) == refused else 0o755)
    SIDE_FILE.write_text("w")


@pytest.mark.parametrize("refused", [str(SIDE), str(SIDE_FILE.parent), None],
                         ids=["temporary-folder", "folder-below", "none"])
def test_side_files_under_a_refused_folder_stay_and_their_removal_fails(refused):
    # STAGE first clears the temporary folder whole, unless that folder itself is refused.
    plant(refused)
    stage(UNLISTED, [PACKAGE])
    assert "db/BaselineDB.pdb" in staged()
    assert (STAGE_LINE in log_text()) == (refused == str(SIDE))
    assert SIDE_FILE.exists() == (refused == str(SIDE))

    plant(refused)
    scenario(version=manager_version(BRANDED), exit=0,
             deploy_details={"components": [installed(PACKAGE)]})
    rc, out = run("-deploy")
    assert rc == 0, out
    assert states() == ["Installing", "Activating", "Activated"]
    assert (DEPLOY_LINE in log_text()) == (refused is not None)
    assert SIDE_FILE.exists() == (refused is not None)

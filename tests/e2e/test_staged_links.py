"""A deployment-manager tree that reaches its library through the library's
version link stages, deploys and verifies through the installed vob; a link
in the tree leading out of it keeps the deployment manager from running."""

import os
import time

from baseline_support import ready  # noqa: F401 (the autouse fixture)
from baseline_support import (BUNDLE_XML, DEBRANDED, FIRMWARE, STAGING, TOOL, bundle, installed, log_text, member, run,
                              ryx_kinds, scenario, stage, states)
from conftest import booted_at

LIBRARY = "x64/dwexdriver/lib/libexample.so"


def with_link(target):
    return dict(DEBRANDED, files=dict(BUNDLE_XML, **{LIBRARY + ".1": "library\n"}), links={LIBRARY: target})


def test_a_version_link_inside_the_tree_stages_deploys_and_verifies():
    stage(with_link("libexample.so.1"), [FIRMWARE, TOOL])
    assert os.readlink(STAGING / LIBRARY) == "libexample.so.1"
    assert (STAGING / LIBRARY).resolve() == STAGING / (LIBRARY + ".1")
    assert ryx_kinds() == ["-v", "stage"]

    scenario(exit=1, deploy_details={"components": [installed(FIRMWARE, 1, "SuccessRebootRequired"), installed(TOOL)]})
    rc, out = run("-deploy")
    assert rc == 0, out
    assert states() == ["Installing", "InstalledPendingReboot"]
    assert ryx_kinds() == ["-v", "deploy"]

    booted_at(int(time.time()) - 10)
    scenario(verify_run={"needs_install": None})
    rc, out = run("-verify")
    assert (rc, out.splitlines()[-1]) == (0, "Verification successful"), out
    assert states() == ["Activated"]
    assert ryx_kinds() == ["-v", "verify"]


def test_a_link_leading_out_of_the_tree_runs_no_deployment_manager():
    bundle(with_link("../../../gatherlogs.sh"))
    scenario(dry_run={"needs_install": [FIRMWARE]})
    rc, out = run("-stage")
    assert rc != 0, out
    assert member("Settings", "RequestStatus") == "StageFailed"
    assert "stage" not in ryx_kinds()
    # The log may break a line where a blank goes.
    line = "%s: it is a symbolic link leading out of %s" % (STAGING / LIBRARY, STAGING / "x64")
    assert line.replace(" ", "") in log_text().replace(" ", "")

"""testbed/bundle builds bundle images that the drive and mount stand-ins
present with the bundle layout."""

import os
import sqlite3
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

sys.path.insert(0, str(SOURCE_DIR / "testbed" / "bundle"))
import build  # noqa: E402

VDRIVE = str(SOURCE_DIR / "testbed" / "vdrive")
MOUNT = str(SOURCE_DIR / "testbed" / "host" / "mount")
UMOUNT = str(SOURCE_DIR / "testbed" / "host" / "umount")
POINT = "/media/bundle-test"

COMPONENTS = [
    {"file": "sd-1.0.rpm", "keys": ["x:sd:y"], "rpmbuild": True, "conf": True},
    {"file": "nic.scexe", "keys": ["/firmware/a:NIC:b"]},
    {"file": "other.rpm", "keys": ["plain"]},
    {"file": "undescribed.rpm", "in_db": False},
    {"file": "absent.rpm", "keys": ["a:sd:"], "present": False},
]


@pytest.fixture
def mounted(tmp_path):
    """Builds an image, inserts it as drive sr0 and mounts it; yields the mount point."""
    state = {}

    def make(description):
        image = str(tmp_path / "bundle.iso")
        build.build(description, image)
        subprocess.run([VDRIVE, "insert", image], check=True)
        os.makedirs(POINT, exist_ok=True)
        subprocess.run([MOUNT, "-o", "ro,nosuid,nodev,noexec", "/dev/sr0", POINT], check=True)
        state["mounted"] = True
        return POINT

    yield make
    if state:
        subprocess.run([UMOUNT, POINT])
        subprocess.run([VDRIVE, "eject"])


@pytest.mark.parametrize("layout,release,packages,program,build_file", [
    ("branded", "7.4", "packages", "x64/yxryx_bin_x64", "yxryx740_b1.txt"),
    ("branded", "7.5", "yx/swpackages", "x64/yxryx_bin_x64", "yxryx750_b1.txt"),
    ("debranded", "8.2", "packages", "x64/ryx_bin_x64", "ryx820_b1.txt"),
])
def test_variants_show_the_bundle_layout(mounted, layout, release, packages, program, build_file):
    root = mounted({"layout": layout, "release": release, "packages": packages, "components": COMPONENTS})
    pkg = os.path.join(root, packages)
    for rel in [program, build_file, "gatherlogs.sh", "zoqi_en.qm", "masterdependency.xml",
                "platformdependency.xml", "assets/RYXRegistryEN.json", "db/BaselineDB.pdb",
                "sd-1.0.compsig", "sd-1.0_conf/settings.txt"]:
        assert os.path.exists(os.path.join(pkg, rel)), rel
    assert [n for n in os.listdir(pkg) if n.startswith("bp") and n.endswith(".xml")] == ["bp001234.xml"]
    assert os.path.isdir(os.path.join(pkg, "x64", "rest")) == (layout == "debranded")
    assert os.path.isdir(os.path.join(pkg, "x64", "dwexdriver")) == (layout == "debranded")
    # The seven files the hash files and built-in lists cover are all there.
    for rel in build.manager_files(layout == "debranded"):
        assert os.path.isfile(os.path.join(pkg, rel)), rel
    # Debranded bundles carry the signed aggregate hash file; branded ones leave it to the built-in lists.
    signed = sorted(os.listdir(os.path.join(pkg, "assets", "signature")))
    assert signed == (["ryx_aggr_linux64.compsig", "ryx_aggr_linux64.hash"] if layout == "debranded" else [])
    with open(os.path.join(pkg, "sd-1.0.rpm"), "rb") as f:
        assert f.read(4) == b"\xed\xab\xee\xdb", "a real rpm package"
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(pkg, "db", "BaselineDB.pdb"), uri=True)
    names = sorted(r[0] for r in db.execute(
        "select distinct [CComponent].component_file_name_h_STRING from [CComponent], [CSWKey] "
        "where [CComponent].h_id_h_LONGLONG = [CSWKey].attachable_id_h_LONGLONG "
        "and [CSWKey].sw_key_expected_path_h_STRING like '%:sd:%'"))
    db.close()
    assert names == ["absent.rpm", "sd-1.0.rpm"]
    assert not os.path.exists(os.path.join(pkg, "absent.rpm"))
    assert os.path.exists(os.path.join(pkg, "undescribed.rpm"))


@pytest.mark.parametrize("tamper,check", [
    ("missing-program", lambda pkg: not os.path.exists(os.path.join(pkg, "x64", "yxryx_bin_x64"))),
    ("no-bundle-xml", lambda pkg: not [n for n in os.listdir(pkg) if n.startswith("bp")]),
    ("program-byte", lambda pkg: open(os.path.join(pkg, "x64", "yxryx_bin_x64"), "rb").read(2) != b"#!"),
])
def test_tampered_bundles(mounted, tamper, check):
    root = mounted({"tamper": [tamper]})
    assert check(os.path.join(root, "packages"))


def test_refused_descriptions(tmp_path):
    for description in ({"layout": "branded", "release": "8.2"}, {"layout": "debranded", "release": "7.5"},
                        {"layout": "branded", "release": "7.6"}, {"hashes": ["other"]}, {"tamper": ["other"]},
                        {"components": [{"file": "a.rpm", "rpmbuild": True, "signer": "nobody"}]}):
        with pytest.raises(ValueError):
            build.build(description, str(tmp_path / "x.iso"))

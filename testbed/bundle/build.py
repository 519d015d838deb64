#!/usr/bin/python3
"""Builds bundle images for tests: an ISO 9660 image (xorriso) laid out as a
firmware and driver bundle, from a short JSON description.

  testbed/bundle/build.py DESCRIPTION.json IMAGE.iso

or build(description, image) from Python. Description keys (all optional):

  layout      "branded" (default) or "debranded"
  release     "7.4" or "7.5" for branded (default "7.5"), "8.x" for debranded
              (default "8.2"): names the stand-in's build file
  packages    "packages" (default) or "yx/swpackages": the package directory
  components  [{"file": "a.rpm", "keys": ["expected path", ...],
                "in_db": true, "present": true, "conf": false,
                "rpmbuild": false}]
              each becomes a file in the package directory (unless present
              is false), a CComponent row (unless in_db is false) with one
              CSWKey row per key, a NAME.compsig companion (placeholder) and,
              with conf, a NAME_conf folder. ".rpm" files are built with
              rpmbuild when rpmbuild is true, else hold a fixed text.
  files       {relative path: text} further files of the package directory
  tamper      list of: "program-byte" (one byte of the deployment manager's
              program changed), "missing-program", "no-bundle-xml"

The deployment manager's files are the stand-in's (testbed/ryx/install.py);
the bundle database db/BaselineDB.pdb uses the data model's table scheme.
Hash files and signatures of the stand-in's files are not made here.
"""

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ryx"))
import install  # noqa: E402

TOP_FILES = ("zoqi_cn.qm", "zoqi_en.qm", "zoqi_ja.qm", "masterdependency.xml", "platformdependency.xml")


def build_file(layout, release):
    if layout == "debranded":
        release = release or "8.2"
        major, _, minor = release.partition(".")
        if major != "8":
            raise ValueError("a debranded bundle carries release 8.x")
        return "ryx%s%s0_b1.txt" % (major, minor or "2")
    release = release or "7.5"
    if release not in ("7.4", "7.5"):
        raise ValueError("a branded bundle carries release 7.4 or 7.5")
    return "yxryx%s0_b1.txt" % release.replace(".", "")


def rpm(path, name):
    """A small unsigned package built with rpmbuild."""
    top = tempfile.mkdtemp(prefix="rpm.")
    try:
        base = os.path.basename(name)[:-4]
        pkg = base.split("-")[0] or "pkg"
        spec = os.path.join(top, "p.spec")
        with open(spec, "w") as f:
            f.write("Name: %s\nVersion: 1.0\nRelease: 1\nSummary: fixture\nLicense: none\nBuildArch: noarch\n"
                    "%%description\nfixture\n%%files\n" % pkg)
        subprocess.run(["rpmbuild", "-bb", "--quiet", "--define", "_topdir " + top, spec], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for root, _, files in os.walk(os.path.join(top, "RPMS")):
            for f in files:
                shutil.copyfile(os.path.join(root, f), path)
                return
        raise RuntimeError("rpmbuild made no package")
    finally:
        shutil.rmtree(top, ignore_errors=True)


def database(path, components):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path)
    db.execute("create table CComponent (h_id_h_LONGLONG INTEGER, component_file_name_h_STRING TEXT)")
    db.execute("create table CSWKey (h_id_h_LONGLONG INTEGER, attachable_id_h_LONGLONG INTEGER, "
               "sw_key_expected_path_h_STRING TEXT)")
    key = 0
    for ident, c in enumerate(components, 1):
        if not c.get("in_db", True):
            continue
        db.execute("insert into CComponent values (?, ?)", (ident, c["file"]))
        for p in c.get("keys", []):
            key += 1
            db.execute("insert into CSWKey values (?, ?, ?)", (key, ident, p))
    db.commit()
    db.close()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def tree(description, root):
    layout = description.get("layout", "branded")
    build = build_file(layout, description.get("release"))
    pkg = os.path.join(root, description.get("packages", "packages"))
    install.install(pkg, layout=layout, build=build)
    if layout == "debranded":
        write(os.path.join(pkg, "x64", "dwexdriver", "dwex.ko"), "driver placeholder\n")
    for name in TOP_FILES:
        write(os.path.join(pkg, name), name + "\n")
    write(os.path.join(pkg, "assets", "RYXRegistryEN.json"),
          json.dumps({"RegistryPrefix": "RYX", "Messages": {}}) + "\n")
    os.makedirs(os.path.join(pkg, "assets", "signature"), exist_ok=True)
    tamper = set(description.get("tamper", []))
    if "no-bundle-xml" not in tamper:
        write(os.path.join(pkg, "bp001234.xml"), "<bundle name=\"fixture\"/>\n")
    components = description.get("components", [])
    for c in components:
        path = os.path.join(pkg, c["file"])
        if c.get("present", True):
            if c["file"].endswith(".rpm") and c.get("rpmbuild"):
                rpm(path, c["file"])
            else:
                write(path, "component %s\n" % c["file"])
            write(path + ".compsig", "signature placeholder\n")
        if c.get("conf"):
            write(os.path.join(pkg, c["file"] + "_conf", "settings.txt"), "conf\n")
    database(os.path.join(pkg, "db", "BaselineDB.pdb"), components)
    for rel, text in description.get("files", {}).items():
        write(os.path.join(pkg, rel), text)
    program = os.path.join(pkg, "x64", ("ryx" if layout == "debranded" else "yxryx") + "_bin_x64")
    if "program-byte" in tamper:
        with open(program, "r+b") as f:
            first = f.read(1)
            f.seek(0)
            f.write(bytes([first[0] ^ 0x01]))
    if "missing-program" in tamper:
        os.remove(program)
    return pkg


def build(description, image):
    root = tempfile.mkdtemp(prefix="bundle.")
    try:
        tree(description, root)
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-V", "BUNDLE", "-o", image, root],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return image


def main(argv):
    if len(argv) != 3:
        print("usage: build.py DESCRIPTION.json IMAGE.iso", file=sys.stderr)
        return 2
    with open(argv[1]) as f:
        build(json.load(f), argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

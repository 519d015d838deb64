#!/usr/bin/python3
"""Builds bundle images for tests: an ISO 9660 image (xorriso) laid out as a
firmware and driver bundle, from a short JSON description.

  testbed/bundle/build.py DESCRIPTION.json IMAGE.iso
  testbed/bundle/build.py --tree DESCRIPTION.json FOLDER   (the tree only, no image)

or build(description, image) / tree(description, root) from Python. Description
keys (all optional):

  layout      "branded" (default) or "debranded"
  release     branded: "7.4" or "7.5" (default), or one of the fixture releases
              "7.4.0" .. "7.5.3"; debranded: "8.x" (default "8.2"). Names the
              stand-in's build file (yxryx750_b1.txt, ryx820_b1.txt)
  packages    "packages" (default) or "yx/swpackages": the package directory
  hashes      signed hash files in assets/signature: a list of "aggregate"
              (ryx_aggr_linux64.hash over the seven debranded names, signed
              with newmox5.key) and "single" (ryx_linux64.hash, signed with
              newmox5.key when debranded, mox5.key when branded). Default:
              ["aggregate"] debranded, [] branded (the built-in lists decide)
  components  [{"file": "a.rpm", "keys": ["expected path", ...],
                "in_db": true, "present": true, "conf": false,
                "rpmbuild": false, "signer": null, "fixture": null}]
              each becomes a file in the package directory (unless present
              is false), a CComponent row (unless in_db is false) with one
              CSWKey row per key, its signature companion (N.compsig for
              N.rpm, else NAME.compsig; signed with newmox5.key) and, with
              conf, the folder N_conf (".rpm" removed in any case). The file
              holds: with fixture, the bytes of testbed/components/FIXTURE
              (e.g. "listed/fw_alpha.scexe": on the built-in list); with
              rpmbuild, a package built with rpmbuild from the name
              (NAME-VERSION-RELEASE.ARCH.rpm where it has that form), signed
              with testbed/keys/pgp-SIGNER.asc when signer is "known-1" ..
              "known-4" or "stranger", else unsigned; otherwise a fixed text
  key_table   false: the bundle database lacks its CSWKey table
  files       {relative path: text} further files of the package directory
  links       {relative path: target} symbolic links of the package directory
  tamper      list of: "program-byte" (one byte of the deployment manager's
              program changed after the hash files were made),
              "missing-program", "no-bundle-xml", "bad-signature" (one byte
              of the signature in every hash file's .compsig changed),
              "no-driver" (a debranded bundle without its x64/dwexdriver)

The deployment manager's files are the stand-in's (testbed/ryx/install.py),
with the drop-table and migration programs as placeholders (branded: those of
the release's tree in testbed/ryx/, whose lists the agent carries built in);
the bundle database db/BaselineDB.pdb uses the data model's table scheme.
"""

import base64
import hashlib
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTBED = os.path.dirname(HERE)
KEYS = os.path.join(TESTBED, "keys")
RYX_TREES = os.path.join(TESTBED, "ryx")
COMPONENTS = os.path.join(TESTBED, "components")
sys.path.insert(0, os.path.join(TESTBED, "ryx"))
import install  # noqa: E402

TOP_FILES = ("zoqi_cn.qm", "zoqi_en.qm", "zoqi_ja.qm", "masterdependency.xml", "platformdependency.xml")
SIGNERS = ("known-1", "known-2", "known-3", "known-4", "stranger")
IMAGE_MARKER = b"YXIMAGE\0"


def manager_files(debranded):
    """The seven files the hash files cover, in their order."""
    p = "ryx" if debranded else "yxryx"
    return ["gatherlogs.sh", "x64/yxoncfg", "x64/%s_bin_x64" % p, "x64/%s_service_x64" % p,
            "x64/%s_drop_table_x64" % p, "x64/libyxoncfg64.so", "x64/%s_migration_x64" % p]


def build_file(layout, release):
    if layout == "debranded":
        release = release or "8.2"
        major, _, minor = release.partition(".")
        if major != "8":
            raise ValueError("a debranded bundle carries release 8.x")
        return "ryx%s%s0_b1.txt" % (major, minor or "2")
    release = release or "7.5"
    digits = release.replace(".", "")
    if len(digits) == 2:
        digits += "0"
    if not re.fullmatch(r"7\.[45](\.\d)?", release) or not os.path.isdir(os.path.join(RYX_TREES, digits)):
        raise ValueError("a branded bundle carries release 7.4 or 7.5")
    return "yxryx%s_b1.txt" % digits


def release_tree(build):
    """The fixture release tree of a branded build file (yxryx750_b1.txt -> testbed/ryx/750)."""
    return os.path.join(RYX_TREES, build[len("yxryx"):len("yxryx") + 3])


def rpm(path, name, signer=None):
    """A small package built with rpmbuild from the file name, signed by one of
    the OpenPGP test keys or unsigned."""
    if signer is not None and signer not in SIGNERS:
        raise ValueError("unknown package signer %r" % signer)
    top = tempfile.mkdtemp(prefix="rpm.")
    try:
        base = os.path.basename(name)
        m = re.fullmatch(r"(.+)-([^-]+)-([^-]+)\.(noarch|x86_64)\.rpm", base, re.IGNORECASE)
        pkg, version, release, arch = m.groups() if m else (base[:-4].split("-")[0] or "pkg", "1.0", "1", "noarch")
        spec = os.path.join(top, "p.spec")
        with open(spec, "w") as f:
            f.write("Name: %s\nVersion: %s\nRelease: %s\nSummary: fixture\nLicense: none\nBuildArch: %s\n"
                    "%%description\nfixture\n%%files\n" % (pkg, version, release, arch))
        subprocess.run(["rpmbuild", "-bb", "--quiet", "--define", "_topdir " + top, spec], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        built = [os.path.join(r, f) for r, _, files in os.walk(os.path.join(top, "RPMS")) for f in files]
        if not built:
            raise RuntimeError("rpmbuild made no package")
        if signer is not None:
            rpmsign(built[0], signer, top)
        shutil.copyfile(built[0], path)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def rpmsign(package, signer, work):
    home = os.path.join(work, "gnupg")
    os.makedirs(home, mode=0o700)
    env = dict(os.environ, GNUPGHOME=home)
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        subprocess.run(["gpg", "--batch", "--quiet", "--import", os.path.join(KEYS, "pgp-%s.asc" % signer)],
                       check=True, **quiet)
        subprocess.run(["rpmsign", "--define", "__gpg /usr/bin/gpg", "--define", "_gpg_path " + home,
                        "--define", "_gpg_name %s@example.invalid" % signer, "--addsign", package],
                       check=True, stdin=subprocess.DEVNULL, **quiet)
    finally:
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], **quiet)


def sign(signed, signature, key):
    """A signature file as the agent's hash-file check reads it: a text header with
    the Base64 RSA/SHA-512 signature, the image marker and the image; the
    signature covers marker, image and then the signed file."""
    image = IMAGE_MARKER + b"vob test image\n"
    with open(signed, "rb") as f:
        content = f.read()
    out = subprocess.run(["openssl", "dgst", "-sha512", "-sign", os.path.join(KEYS, key)],
                         input=image + content, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    text = base64.b64encode(out.stdout)
    lines = b"".join(text[i:i + 64] + b"\n" for i in range(0, len(text), 64))
    with open(signature, "wb") as f:
        f.write(b"Hash File Signature\nSignature: " + lines + b"Fingerprint Length: 20\nFingerprint: 0a1b\n" + image)


def digest_lines(pkg, names):
    """What sha512sum prints for the names in pkg."""
    lines = ""
    for n in names:
        with open(os.path.join(pkg, n), "rb") as f:
            lines += "%s  %s\n" % (hashlib.sha512(f.read()).hexdigest(), n)
    return lines


def hash_files(pkg, debranded, kinds):
    folder = os.path.join(pkg, "assets", "signature")
    for kind in kinds:
        if kind == "aggregate":
            name, key, text = "ryx_aggr_linux64", "newmox5.key", digest_lines(pkg, manager_files(True))
        elif kind == "single":
            lines = digest_lines(pkg, manager_files(debranded))
            name, key = "ryx_linux64", "newmox5.key" if debranded else "mox5.key"
            text = "%s  -\n" % hashlib.sha512(lines.encode()).hexdigest()
        else:
            raise ValueError("unknown hash file %r" % kind)
        write(os.path.join(folder, name + ".hash"), text)
        sign(os.path.join(folder, name + ".hash"), os.path.join(folder, name + ".compsig"), key)


def spoil_signature(path):
    """Changes one character of the Base64 signature, so the file still parses."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at = data.index(b"Signature: ") + len(b"Signature: ") + 10
    data[at] = ord("B") if data[at] != ord("B") else ord("C")
    with open(path, "wb") as f:
        f.write(bytes(data))


def companion_names(file):
    """The signature companion and configuration folder of a component file."""
    stem = re.sub(r"\.rpm", "", file, flags=re.IGNORECASE)
    compsig = file[:-4] + ".compsig" if file.endswith(".rpm") else file + ".compsig"
    return compsig, stem + "_conf"


def database(path, components, key_table=True):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path)
    db.execute("create table CComponent (h_id_h_LONGLONG INTEGER, component_file_name_h_STRING TEXT)")
    if key_table:
        db.execute("create table CSWKey (h_id_h_LONGLONG INTEGER, attachable_id_h_LONGLONG INTEGER, "
                   "sw_key_expected_path_h_STRING TEXT)")
    key = 0
    for ident, c in enumerate(components, 1):
        if not c.get("in_db", True):
            continue
        db.execute("insert into CComponent values (?, ?)", (ident, c["file"]))
        for p in c.get("keys", []) if key_table else []:
            key += 1
            db.execute("insert into CSWKey values (?, ?, ?)", (key, ident, p))
    db.commit()
    db.close()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(text, bytes) else "w") as f:
        f.write(text)


def component(pkg, c):
    path = os.path.join(pkg, c["file"])
    compsig, conf = companion_names(c["file"])
    if c.get("present", True):
        if c.get("fixture"):
            with open(os.path.join(COMPONENTS, c["fixture"]), "rb") as f:
                write(path, f.read())
        elif c["file"].lower().endswith(".rpm") and c.get("rpmbuild"):
            rpm(path, c["file"], c.get("signer"))
        else:
            write(path, "component %s\n" % c["file"])
        sign(path, os.path.join(pkg, compsig), "newmox5.key")
    if c.get("conf"):
        write(os.path.join(pkg, conf, "settings.txt"), "conf\n")


def tree(description, root):
    layout = description.get("layout", "branded")
    debranded = layout == "debranded"
    build = build_file(layout, description.get("release"))
    pkg = os.path.join(root, description.get("packages", "packages"))
    install.install(pkg, layout=layout, build=build)
    for name in manager_files(debranded)[4::2]:
        if debranded:
            write(os.path.join(pkg, name), "placeholder %s\n" % name)
        else:
            shutil.copyfile(os.path.join(release_tree(build), name), os.path.join(pkg, name))
        os.chmod(os.path.join(pkg, name), 0o755)
    if debranded:
        write(os.path.join(pkg, "x64", "dwexdriver", "dwex.ko"), "driver placeholder\n")
    for name in TOP_FILES:
        write(os.path.join(pkg, name), name + "\n")
    write(os.path.join(pkg, "assets", "RYXRegistryEN.json"),
          json.dumps({"RegistryPrefix": "RYX", "Messages": {}}) + "\n")
    os.makedirs(os.path.join(pkg, "assets", "signature"), exist_ok=True)
    hash_files(pkg, debranded, description.get("hashes", ["aggregate"] if debranded else []))
    tamper = set(description.get("tamper", []))
    unknown = tamper - {"program-byte", "missing-program", "no-bundle-xml", "bad-signature", "no-driver"}
    if unknown:
        raise ValueError("unknown tampering %s" % sorted(unknown))
    if "no-bundle-xml" not in tamper:
        write(os.path.join(pkg, "bp001234.xml"), "<bundle name=\"fixture\"/>\n")
    components = description.get("components", [])
    for c in components:
        component(pkg, c)
    database(os.path.join(pkg, "db", "BaselineDB.pdb"), components, description.get("key_table", True))
    for rel, text in description.get("files", {}).items():
        write(os.path.join(pkg, rel), text)
    for rel, target in description.get("links", {}).items():
        os.makedirs(os.path.dirname(os.path.join(pkg, rel)), exist_ok=True)
        os.symlink(target, os.path.join(pkg, rel))
    program = os.path.join(pkg, "x64", ("ryx" if debranded else "yxryx") + "_bin_x64")
    if "program-byte" in tamper:
        with open(program, "r+b") as f:
            first = f.read(1)
            f.seek(0)
            f.write(bytes([first[0] ^ 0x01]))
    if "missing-program" in tamper:
        os.remove(program)
    if "no-driver" in tamper:
        shutil.rmtree(os.path.join(pkg, "x64", "dwexdriver"), ignore_errors=True)
    if "bad-signature" in tamper:
        for name in os.listdir(os.path.join(pkg, "assets", "signature")):
            if name.endswith(".compsig"):
                spoil_signature(os.path.join(pkg, "assets", "signature", name))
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
    args = argv[1:]
    only_tree = args[:1] == ["--tree"]
    if only_tree:
        args = args[1:]
    if len(args) != 2:
        print("usage: build.py [--tree] DESCRIPTION.json IMAGE.iso|FOLDER", file=sys.stderr)
        return 2
    with open(args[0]) as f:
        description = json.load(f)
    if only_tree:
        tree(description, args[1])
    else:
        build(description, args[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""Test material of the offline configure command.

  actuator.py script OUT --name NAME [--exit N] [--sleep S] [--key KEY] [--chunks N] [--tag TEXT]
      writes OUT/NAME, a Python zip app that appends one JSON line (tag, name,
      argv, cwd, exit) to /var/run/testbed/actuators.jsonl, sleeps S seconds and
      exits with N, or with the first code of /var/run/testbed/actuator-exits
      (blank-separated; taken out as it is used) while that holds one; OUT/NAME.sig, its detached signature by testbed/keys/pgp-KEY.asc
      (default: configure); with --chunks, OUT/chunks/NAME1 .. NAMEn, the
      script cut into n pieces.
  actuator.py image OUT.img FILE...
      an ISO 9660 image holding the files at its top level (the floppy).
"""

import argparse
import io
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import zipfile

KEYS = pathlib.Path(__file__).resolve().parents[1] / "keys"
RECORD = "/var/run/testbed/actuators.jsonl"
EXITS = "/var/run/testbed/actuator-exits"

MAIN = """import json, os, sys, time
code = {code!r}
try:
    with open({exits!r}) as f:
        codes = f.read().split()
    if codes:
        code = int(codes[0])
        with open({exits!r}, "w") as f:
            f.write("\\n".join(codes[1:]))
except FileNotFoundError:
    pass
os.makedirs(os.path.dirname({record!r}), exist_ok=True)
with open({record!r}, "a") as f:
    f.write(json.dumps({{"tag": {tag!r}, "name": {name!r}, "argv": sys.argv, "cwd": os.getcwd(), "exit": code}}) + "\\n")
time.sleep({sleep!r})
sys.exit(code)
"""


def sign(path, key):
    home = tempfile.mkdtemp()
    try:
        env = dict(os.environ, GNUPGHOME=home)
        quiet = ["gpg", "--batch", "--quiet", "--no-tty", "--pinentry-mode", "loopback", "--passphrase", ""]
        subprocess.run(quiet + ["--import", str(KEYS / ("pgp-%s.asc" % key))], env=env, check=True)
        sig = pathlib.Path(str(path) + ".sig")
        if sig.exists():
            sig.unlink()
        subprocess.run(quiet + ["--local-user", "%s@example.invalid" % key, "--detach-sign", "-o", str(sig),
                                str(path)], env=env, check=True)
    finally:
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], stderr=subprocess.DEVNULL)
        shutil.rmtree(home, ignore_errors=True)


def script(out, name, code, sleep, key, chunks, tag):
    out = pathlib.Path(out)
    out.mkdir(parents=True, exist_ok=True)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("__main__.py", MAIN.format(record=RECORD, exits=EXITS, tag=tag, name=name, sleep=sleep, code=code))
    data = buf.getvalue()
    (out / name).write_bytes(data)
    sign(out / name, key)
    if chunks:
        (out / "chunks").mkdir(exist_ok=True)
        size = -(-len(data) // chunks)
        for i in range(chunks):
            (out / "chunks" / ("%s%d" % (name, i + 1))).write_bytes(data[i * size:(i + 1) * size])


def image(out, files):
    with tempfile.TemporaryDirectory() as d:
        for f in files:
            shutil.copy(f, d)
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-r", "-o", out, d], check=True,
                       stderr=subprocess.DEVNULL)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="what", required=True)
    s = sub.add_parser("script")
    s.add_argument("out")
    s.add_argument("--name", required=True)
    s.add_argument("--exit", type=int, default=0)
    s.add_argument("--sleep", type=float, default=0)
    s.add_argument("--key", default="configure")
    s.add_argument("--chunks", type=int, default=0)
    s.add_argument("--tag", default="")
    i = sub.add_parser("image")
    i.add_argument("out")
    i.add_argument("files", nargs="+")
    a = p.parse_args()
    if a.what == "script":
        script(a.out, a.name, a.exit, a.sleep, a.key, a.chunks, a.tag)
    else:
        image(a.out, a.files)


if __name__ == "__main__":
    main()

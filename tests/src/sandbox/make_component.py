#!/usr/bin/python3
"""Builds a component zip for the installer's tests.

  make_component.py OUT.zip ENTRIES

ENTRIES is a JSON list; each entry is one of
  {"name": "a/b.txt", "text": "..."}            a file
  {"name": "a/"}                                 a folder entry
  {"name": "x.zip", "zip": [ENTRIES]}            a zip archive built the same way
  {"name": "x.vmexe", "firmware": {...}}         a firmware executable:
        "status": exit status (default 0)
        "log": text it appends to /var/kwo/Component.log
        "signal": a signal it ends itself with instead of exiting
        "unstartable": true for a file that cannot be executed
        "sleep": seconds it runs before it ends (default 0)
        "until": a path: it ends once the path exists, or after "sleep"
                 seconds at the most
        "leave": a command it starts in the background and leaves running,
                 as "nohup CMD &" with every descriptor it has; the command's
                 pid is appended to /var/run/testbed/firmware/left
Names are written as given, so an entry may try to leave the target folder.

A firmware executable appends one JSON line to
/var/run/testbed/firmware/calls.jsonl when it runs: its program path, its
arguments, its working folder, and the modes of itself, of its folder, of the
folder above and of every other entry beside it; and "beside", the process
ids of the firmware executables running at that moment (each holds a file
named by its pid in /var/run/testbed/firmware/running while it runs).
"""
import io
import json
import sys
import zipfile

FIRMWARE = r'''#!/usr/bin/python3
import json, os, stat, sys, time
mode = lambda p: stat.S_IMODE(os.lstat(p).st_mode)
me = os.path.abspath(sys.argv[0])
here = os.path.dirname(me)
running = "/var/run/testbed/firmware/running"
os.makedirs(running, exist_ok=True)
beside = sorted(int(n) for n in os.listdir(running) if os.path.exists("/proc/" + n))
mark = os.path.join(running, str(os.getpid()))
open(mark, "w").close()
with open("/var/run/testbed/firmware/calls.jsonl", "a") as f:
    f.write(json.dumps({
        "program": me, "args": sys.argv[1:], "cwd": os.getcwd(), "mode": mode(me),
        "dir_mode": mode(here), "parent_mode": mode(os.path.dirname(here)),
        "siblings": {n: mode(os.path.join(here, n)) for n in sorted(os.listdir(here))
                     if os.path.join(here, n) != me},
        "pid": os.getpid(), "beside": beside}) + "\n")
leave = %(leave)r
if leave:
    os.system("nohup " + leave + " >/dev/null 2>&1 & echo $! >> /var/run/testbed/firmware/left")
until = %(until)r
end = time.monotonic() + %(sleep)s
while time.monotonic() < end and not (until and os.path.exists(until)):
    time.sleep(0.1 if until else max(0.0, end - time.monotonic()))
with open("/var/kwo/Component.log", "a", newline="") as f:
    f.write(%(log)s)
os.unlink(mark)
if %(signal)d:
    os.kill(os.getpid(), %(signal)d)
sys.exit(%(status)d)
'''


def build(entries):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        for e in entries:
            name = e["name"]
            if "zip" in e:
                z.writestr(name, build(e["zip"]))
            elif "firmware" in e:
                fw = e["firmware"]
                if fw.get("unstartable"):
                    body = "this is not a program\n"
                else:
                    body = FIRMWARE % {"log": repr(fw.get("log", "")), "status": fw.get("status", 0),
                                       "signal": fw.get("signal", 0), "sleep": float(fw.get("sleep", 0)), "leave": fw.get("leave", ""),
                                       "until": fw.get("until", "")}
                z.writestr(name, body)
            elif name.endswith("/"):
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, e.get("text", ""))
    return data.getvalue()


def main():
    out, spec = sys.argv[1], json.loads(sys.argv[2])
    with open(out, "wb") as f:
        f.write(build(spec))


if __name__ == "__main__":
    main()

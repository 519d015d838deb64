"""testbed/sandbox seen from the host: what it isolates, what it passes
through, and how it runs moxsim around the command."""

import json
import os
import pathlib
import subprocess
import uuid

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
SANDBOX = REPO / "testbed" / "sandbox"
FIXED_PLACES = ["/var/tmp/vob", "/usr/local/vob", "/opt/vob", "/tmp", "/var/log", "/var/run",
                "/vmfs", "/media", "/mnt", "/root"]


def run(*args, cwd=REPO, timeout=60):
    return subprocess.run([str(SANDBOX), *args], cwd=cwd, capture_output=True, text=True,
                          timeout=timeout)


def test_writes_inside_leave_the_host_untouched():
    marker = "sbx-" + uuid.uuid4().hex
    before = {p: os.path.exists(p) for p in FIXED_PLACES}
    script = "set -e\n" + "".join(
        'mkdir -p %s && echo x > %s/%s && test -s %s/%s\n' % (p, p, marker, p, marker)
        for p in FIXED_PLACES)
    r = run("--", "/bin/sh", "-c", script)
    assert r.returncode == 0, r.stderr
    for p in FIXED_PLACES:
        assert not os.path.exists(os.path.join(p, marker)), p
        assert os.path.exists(p) == before[p], p


def test_host_system_is_read_only_and_repository_is_writable(tmp_path):
    r = run("--", "/bin/sh", "-c",
            "touch /usr/sbox-probe 2>/dev/null && exit 10; "
            "touch /etc/sbox-probe 2>/dev/null && exit 11; "
            "test -x %s || exit 12; pwd; echo $PATH; echo $MOXSIM_CONTROL; "
            "test -e /work/BRIEF_RULES.md && exit 13; exit 0" % SANDBOX)
    assert r.returncode == 0, (r.returncode, r.stderr)
    pwd, path, control = r.stdout.split("\n")[:3]
    assert pwd == str(REPO)
    assert path == "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    assert control == "/var/run/moxsim/control.sock"


@pytest.mark.parametrize("cmd,status", [
    (["true"], 0),
    (["sh", "-c", "exit 3"], 3),
    (["sh", "-c", "kill -9 $$"], 137),
    (["/no/such/program"], 127),
])
def test_exit_status_is_the_commands(cmd, status):
    assert run("--", *cmd).returncode == status
    assert run("--moxsim", "--", *cmd).returncode == status


def test_arguments_and_output_pass_through_unchanged():
    arg = "a b\t'c\" $HOME *"
    r = run("--", "/usr/bin/printf", "%s|", arg, "--moxsim", "")
    assert r.stdout == arg + "|--moxsim||"


def test_moxsim_runs_around_the_command_and_stops_cleanly():
    probe = ("import socket,sys; sys.path.insert(0,'%s/testbed/moxsim'); "
             "from control import MoxsimControl as C; c=C(); "
             "assert c.call('ping')['devices']==3; "
             "assert c.call('knob', name='reply_delay_ms')['value']==5; "
             "import os; print(sorted(os.listdir('/vmfs/devices/char/vmkdriver')))" % REPO)
    r = run("--moxsim", "--moxsim-arg", "--devices=3", "--moxsim-arg", "--knob=reply_delay_ms=5",
            "--", "/usr/bin/python3", "-c", probe)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "['yxmox-d0ccb0', 'yxmox-d0ccb1', 'yxmox-d0ccb2']"
    assert "moxsim" not in r.stderr


def test_moxsim_stopped_right_after_start_exits_cleanly():
    # The stop signal may come before the simulator's loop runs.
    for _ in range(10):
        r = run("--moxsim", "--", "true")
        assert (r.returncode, r.stderr) == (0, "")


def test_moxsim_failure_does_not_mask_the_command():
    # The command kills the simulator; its own status still decides.
    kill = ("for p in /proc/[0-9]*; do [ ${p#/proc/} = $$ ] && continue; "
            "tr '\\0' ' ' <$p/cmdline | grep -q '^/usr/bin/python3 [^ ]*/moxsim.py' && "
            "kill -9 ${p#/proc/}; done; "
            "sleep 0.1; exit %d")
    for status in (0, 4):
        r = run("--moxsim", "--", "/bin/sh", "-c", kill % status)
        assert r.returncode == status
        assert "moxsim exited with status" in r.stderr


def test_moxsim_that_cannot_start_fails_the_sandbox():
    r = run("--moxsim", "--moxsim-arg", "--module=no_such_module", "--", "true")
    assert r.returncode == 125
    assert "moxsim did not start" in r.stderr


def test_sandboxes_run_side_by_side():
    cmd = ["--moxsim", "--", "/usr/bin/python3", "-c",
           "import socket,time; s=socket.socket(socket.AF_UNIX,socket.SOCK_SEQPACKET); "
           "s.connect('/vmfs/devices/char/vmkdriver/yxmox-d0ccb0'); "
           "assert s.recv(8)==b'OPEN'; time.sleep(0.5)"]
    procs = [subprocess.Popen([str(SANDBOX), *cmd], cwd=REPO, stderr=subprocess.PIPE, text=True)
             for _ in range(4)]
    results = [(p.wait(timeout=60), p.stderr.read()) for p in procs]
    assert [r[0] for r in results] == [0] * 4, results


def test_stand_in_host_programs_are_found_by_name_and_path():
    names = sorted(f.name for f in (REPO / "testbed" / "host").iterdir()
                   if f.is_file() and os.access(f, os.X_OK))
    if not names:
        pytest.skip("no stand-in programs yet")
    # /usr/local/sbin comes first in the sandbox's PATH.
    script = "".join('[ "$(command -v %s)" = /usr/local/sbin/%s ] || exit 1\n'
                     'cmp -s /usr/local/bin/%s %s/testbed/host/%s || exit 2\n'
                     % (n, n, n, REPO, n) for n in names)
    r = run("--", "/bin/sh", "-c", script)
    assert r.returncode == 0, r.stderr


def test_a_working_directory_outside_the_repository(tmp_path):
    r = run("--", "/bin/sh", "-c", "pwd; touch here", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == str(tmp_path)
    assert (tmp_path / "here").exists()


SYSLOG_PROBE = r'''
import json, os, socket, syslog, sys, time
syslog.openlog("auditLog", syslog.LOG_PID | syslog.LOG_NDELAY, syslog.LOG_LOCAL1)
syslog.syslog(syslog.LOG_INFO, "h\u00e9llo 100% done")
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.sendto(b"not bsd \xff", "/dev/log")
path = os.environ["SYSLOG_RECORDS"]
deadline = time.time() + 10
while time.time() < deadline:
    lines = open(path).read().splitlines() if os.path.exists(path) else []
    if len(lines) >= 2:
        break
    time.sleep(0.02)
print(json.dumps([json.loads(l) for l in lines]))
print(os.getpid())
'''


def test_syslog_listener_records_each_message_with_its_fields():
    r = run("--syslog", "--", "/usr/bin/python3", "-c", SYSLOG_PROBE)
    assert r.returncode == 0, r.stderr
    out, pid = r.stdout.splitlines()[:2]
    records = json.loads(out)
    assert len(records) == 2, records
    first, second = records
    assert (first["facility"], first["severity"], first["ident"], first["pid"], first["message"]) == \
        (17, 6, "auditLog", int(pid), "h\u00e9llo 100% done")
    assert "priority" not in second
    assert second["message"] == "not bsd \\xff"


def test_syslog_listener_is_only_there_when_asked_for():
    r = run("--", "/bin/sh", "-c", 'test -e /dev/log && exit 1; test -n "$SYSLOG_RECORDS"')
    assert r.returncode == 0, r.stderr


def test_smbios_table_is_placed_only_when_asked_for(tmp_path):
    dev = "/vmfs/devices/char/mem/smbios"
    show = ["/usr/bin/python3", "-c", "import sys; print(open(sys.argv[1], 'rb').read().hex())", dev]
    gen = REPO / "testbed" / "smbiosgen.py"
    for preset in ("tpm", "no-tpm"):
        want = tmp_path / preset
        subprocess.run(["/usr/bin/python3", str(gen), "--preset", preset, "-o", str(want)], check=True)
        r = run("--smbios", preset, "--", *show)
        assert r.returncode == 0, r.stderr
        assert r.stdout.strip() == want.read_bytes().hex(), preset
    # A file is copied as it is.
    table = REPO / "tests" / "fuzz" / "corpus" / "smbios" / "tpm-disabled.bin"
    r = run("--smbios", str(table), "--", *show)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == table.read_bytes().hex()

    assert run("--", "/bin/sh", "-c", "test -e " + dev).returncode == 1
    r = run("--smbios", "no-such-preset", "--", "true")
    assert r.returncode == 125 and "cannot place the SMBIOS table" in r.stderr


def test_ryx_standin_refuses_to_run_outside_the_sandbox():
    r = subprocess.run(["/usr/bin/python3", str(REPO / "testbed" / "ryx" / "ryx.py"), "-v"],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 2 and "outside" in r.stderr and r.stdout == ""

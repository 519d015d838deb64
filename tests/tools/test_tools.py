"""tools/check-layers over a copy of the checkout with one include or file
planted, the end-to-end files run by hand, and the shell scripts of tools/ and
testbed/ under shellcheck."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
CHECK_LAYERS = REPO / "tools" / "check-layers"
SANDBOX = REPO / "testbed" / "sandbox"


def checkout_copy(top):
    """src/ and support/ copied; the test folders only as empty folders, all
    that the check reads of them."""
    for tree in ("src", "support"):
        shutil.copytree(REPO / tree, top / tree)
        for entry in (REPO / "tests" / tree).iterdir():
            if entry.is_dir():
                (top / "tests" / tree / entry.name).mkdir(parents=True)


def plant(top, path, text):
    """text added as the line after the opening line of path (made if missing)."""
    f = top / path
    if f.exists():
        lines = f.read_text().split("\n")
        f.write_text("\n".join(lines[:1] + [text] + lines[1:]))
    else:
        f.parent.mkdir(parents=True, exist_ok=True)
        f.write_text(text + "\n")


# (file, text planted, the one problem reported or None when it is let in)
CASES = [
    pytest.param(None, None, None, id="untouched"),
    pytest.param("support/ustl/UAlloc.cpp", '#include "DwexChannel.h"',
                 "support/ustl/UAlloc.cpp:2: ustl/ includes DwexChannel.h of channel/", id="ustl-over-channel"),
    pytest.param("support/smbios/yxsrv_System.cpp", '#include "yxsrv_Path.h"',
                 "support/smbios/yxsrv_System.cpp:2: smbios/ includes yxsrv_Path.h of util/", id="smbios-over-util"),
    pytest.param("support/util/yxsrv_Guid.cpp", '#include "yxsrv_System.h"', None, id="util-on-smbios"),
    pytest.param("support/device/KwoCi.cpp", '#include "yxsrv_FileUtil.h"',
                 "support/device/KwoCi.cpp:2: device/ includes yxsrv_FileUtil.h of util/", id="device-over-util"),
    pytest.param("support/commands/MoxBlob.cpp", '#include "DwexSec.h"',
                 "support/commands/MoxBlob.cpp:2: commands/ includes DwexSec.h of security/", id="commands-beside-security"),
    pytest.param("support/redfish/redfish_Client.cpp", '#include "DwexSec.h"', None, id="redfish-on-security"),
    pytest.param("support/redfish/redfish_Client.cpp", '#include "Kydbox.h"',
                 "support/redfish/redfish_Client.cpp:2: redfish/ includes Kydbox.h of healthlog/",
                 id="redfish-beside-healthlog"),
    # The channel's exchanges call the protection: Dwex.cpp alone may.
    pytest.param("support/channel/DwexClock.cpp", '#include "DwexSec.h"',
                 "support/channel/DwexClock.cpp:2: channel/ includes DwexSec.h of security/", id="tie-is-one-file's"),
    pytest.param("support/Stray.cpp", "// a stray source",
                 "support/Stray.cpp: support/ holds only CMakeLists.txt at its top", id="file-at-the-top"),
    pytest.param("support/extra/Extra.cpp", "// a folder out of the table",
                 "support/extra/Extra.cpp: folder extra has no place in the table", id="folder-out-of-the-table"),
    pytest.param("support/util/Unheaded.h", "#pragma once",
                 "support/util/Unheaded.h: does not open with a line on what it holds", id="no-opening-line"),
    pytest.param("tests/support/extra/x_test.cpp", "// tests of nothing",
                 "tests/support/extra: no such folder in support/", id="test-folder-of-nothing"),
    pytest.param("src/log/CAuditLog.cpp", '#include "CHOXAdapter.h"',
                 "src/log/CAuditLog.cpp:2: log/ includes CHOXAdapter.h of processor/", id="src-still-checked"),
]


@pytest.mark.parametrize("path,text,problem", CASES)
def test_check_layers_holds_the_layers_of_src_and_support(tmp_path, path, text, problem):
    checkout_copy(tmp_path)
    if path:
        plant(tmp_path, path, text)
    r = subprocess.run(["/usr/bin/python3", str(CHECK_LAYERS), str(tmp_path)], capture_output=True, text=True)
    if problem is None:
        assert r.returncode == 0 and r.stdout.endswith(" 0 problems\n"), r.stdout
    else:
        assert (r.returncode, r.stdout.splitlines()[:-1]) == (1, [problem]), r.stdout


def run_by_hand(where, file):
    """pytest on one end-to-end file as a newcomer runs it: on the host, or in
    the private root with or without the simulator; VOB_BUILD_DIR unset."""
    env = {k: v for k, v in os.environ.items() if k != "VOB_BUILD_DIR"}
    pytest_cmd = ["/usr/bin/python3", "-m", "pytest", "-q", "-p", "no:cacheprovider", str(REPO / "tests" / "e2e" / file)]
    prefix = {"host": [], "sandbox": [str(SANDBOX), "--"], "sandbox+moxsim": [str(SANDBOX), "--moxsim", "--"]}[where]
    return subprocess.run(prefix + pytest_cmd, cwd=REPO, env=env, capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("where,file,reason", [
    pytest.param("host", "test_taskqueue_road.py",
                 "not inside testbed/sandbox; ctest -R '^e2e\\.test_taskqueue_road$' in the build folder runs the file "
                 "there", id="host"),
    pytest.param("host", "test_moxsim.py", "not inside testbed/sandbox", id="host-no-build-needed"),
    pytest.param("sandbox", "test_moxsim.py", "moxsim is not running (testbed/sandbox --moxsim starts it)",
                 id="sandbox-without-moxsim"),
    pytest.param("sandbox+moxsim", "test_taskqueue_road.py", "VOB_BUILD_DIR is not set", id="no-build-folder"),
])
def test_end_to_end_files_run_by_hand_name_what_they_lack(where, file, reason):
    r = run_by_hand(where, file)
    out = r.stdout + r.stderr
    summary = out.strip().splitlines()[-1]
    assert r.returncode == 0 and re.fullmatch(r"\d+ skipped in [0-9.]+s", summary), out
    skipped = [line for line in out.splitlines() if line.startswith("SKIPPED [")]
    # Every skipped test is counted under a line that gives the reason.
    assert sum(int(re.match(r"SKIPPED \[(\d+)\]", line).group(1)) for line in skipped) == int(summary.split()[0]), out
    assert all(reason in line for line in skipped), out


def shell_scripts():
    """The shell scripts of tools/ and testbed/: *.sh and files opening with a
    sh or bash interpreter line."""
    found = []
    for tree in ("tools", "testbed"):
        for path in sorted((REPO / tree).rglob("*")):
            if not path.is_file():
                continue
            with open(path, "rb") as f:
                first = f.readline()
            if path.suffix == ".sh" or re.match(rb"#!\s*\S*(/|env\s+)(ba)?sh\b", first):
                found.append(path)
    return found


def test_shell_scripts_of_tools_and_testbed_pass_shellcheck():
    scripts = shell_scripts()
    assert REPO / "testbed" / "sandbox" in scripts and REPO / "tools" / "test" in scripts
    r = subprocess.run(["shellcheck", *map(str, scripts)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout


LOAD = REPO / "tools" / "load"


def spinners(marker):
    """Processes whose command line holds marker, and how many of them run."""
    found = []
    for d in pathlib.Path("/proc").iterdir():
        try:
            if d.name.isdigit() and marker.encode() in (d / "cmdline").read_bytes():
                found.append(int(d.name))
        except OSError:
            pass
    return found


# The load runs its command beside N spinning processes, whose count the command
# sees among its siblings; it ends with the command's status and leaves none of
# them behind.
@pytest.mark.parametrize("n,status", [(1, 0), (3, 7)])
def test_load_keeps_n_processes_busy_while_its_command_runs(n, status):
    marker = "load-test-%d-%d" % (os.getpid(), n)
    script = ('for p in /proc/[0-9]*; do [ "$(cut -d" " -f4 $p/stat 2>/dev/null)" = "$PPID" ] && '
              '[ "$(cut -d" " -f3 $p/stat)" = R ] && echo x; done | wc -l; exit %d' % status)
    r = subprocess.run([str(LOAD), str(n), "--", "sh", "-c", "sleep 0.5; " + script, marker], capture_output=True,
                       text=True, timeout=60)
    assert r.returncode == status, r.stderr
    assert int(r.stdout) == n, r.stdout
    assert "load: %d busy processes" % n in r.stderr
    assert spinners(marker) == []

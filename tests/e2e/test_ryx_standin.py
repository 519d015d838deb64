"""The deployment-manager stand-in (testbed/ryx) on its own, inside the
sandbox: install layouts, "-v", the key line, the input file checks, the run
checks, the scenario's reports and the records."""

import json
import os
import pathlib
import subprocess
import sys
import time

import pytest
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SOURCE_DIR = pathlib.Path(os.environ.get("VOB_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "testbed" / "ryx"))

import install  # noqa: E402
import ryx  # noqa: E402

STAGING = pathlib.Path("/var/tmp/vob/stagingdirectory")
KEY = "00112233445566778899aabbccddeeff"


def encrypt(text, key=KEY, pad_override=None, upper=False):
    plain = text.encode("latin-1")
    pad = (16 - len(plain) % 16) % 16
    lead = pad if pad_override is None else pad_override
    buffer = bytes([lead]) * 16 + plain + bytes([pad]) * pad
    e = Cipher(algorithms.AES(bytes.fromhex(key)), modes.CBC(bytes(16))).encryptor()
    out = (e.update(buffer) + e.finalize()).hex()
    return out.upper() if upper else out


STAGE_TEXT = "SILENT=YES\nSOURCEPATH=/mnt/bundle\nDRYRUN=YES\nCOMBINED_REPORT=YES\n" \
             "ONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=%s" % STAGING
DEPLOY_TEXT = "SILENT=YES\nSOURCEPATH=%s" % STAGING


@pytest.fixture(autouse=True)
def fresh():
    for p in (ryx.RUNS, ryx.SCENARIO):
        if os.path.exists(p):
            os.unlink(p)
    subprocess.run(["rm", "-rf", str(STAGING), "/var/log/ryx", "/var/yx", ryx.SIDE_FOLDER], check=True)
    yield


def runs():
    with open(ryx.RUNS, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def program(layout):
    return STAGING / "x64" / ("ryx_bin_x64" if layout == "debranded" else "yxryx_bin_x64")


def start(layout, args, key=KEY, env_add=None, cwd=None, close_stdin=False):
    env = {k: v for k, v in os.environ.items() if k not in ("RYX_ROOT", "YXRYX_ROOT")}
    env.update(env_add or {})
    p = subprocess.Popen([str(program(layout)), *args], cwd=cwd or str(STAGING / "x64"), env=env,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if key is not None:
        p.stdin.write((key + "\n").encode())
        p.stdin.flush()
    if close_stdin:
        p.stdin.close()
    return p


def run(layout, text, args=("-inputfileenc",), key=KEY, env_add=None, cwd=None, cipher=None,
        scenario=None, close_stdin=False):
    install.install(str(STAGING), layout, scenario=scenario or {"stdin_timeout": 3})
    path = STAGING / "deployinputfile.txt"
    path.write_text(cipher if cipher is not None else encrypt(text))
    p = start(layout, [*args, str(path)], key, env_add, cwd, close_stdin)
    try:
        p.wait(timeout=30)
    finally:
        p.stdin.close()
    return p.returncode, runs()[-1]


@pytest.mark.parametrize("layout,files", [
    ("debranded", ["x64/ryx_bin_x64", "x64/ryx_service_x64", "x64/yxoncfg", "x64/libyxoncfg64.so",
                   "gatherlogs.sh", "x64/rest/moxrest", "x64/rest/moxrest_dwex.so", "x64/rest/redfish.conf",
                   "ryx820_b1.txt"]),
    ("branded", ["x64/yxryx_bin_x64", "x64/yxryx_service_x64", "x64/yxoncfg", "x64/libyxoncfg64.so",
                 "gatherlogs.sh", "yxryx750_b1.txt"]),
])
def test_layouts_are_root_owned_files_without_links(layout, files):
    install.install(str(STAGING), layout)
    for rel in files:
        st = os.lstat(STAGING / rel)
        assert st.st_uid == 0 and not (st.st_mode & 0o022), rel
        assert not os.path.islink(STAGING / rel), rel
    assert not (STAGING / "x64" / "rest").exists() or layout == "debranded"


@pytest.mark.parametrize("layout,scenario,out", [
    ("debranded", {}, "Ryx Manager 8.2.0\n"),
    ("branded", {"version": "7.4.0"}, "Ryx Manager 7.4.0\n"),
    ("debranded", {"version": None}, ""),
    ("debranded", {"version_output": "garbage"}, "garbage"),
])
def test_version_query_prints_the_knob(layout, scenario, out):
    install.install(str(STAGING), layout, scenario=scenario)
    r = subprocess.run([str(program(layout)), "-v"], cwd="/", capture_output=True, text=True,
                       stdin=subprocess.DEVNULL, timeout=30)
    assert (r.returncode, r.stdout) == (0, out)
    assert runs()[-1]["argv"][1:] == ["-v"]


def test_stage_run_reads_the_key_with_stdin_open_and_writes_its_reports():
    scenario = {"exit": 1, "side_files": {"localhost/ryx.pdb-wal": "w"},
                "combined_report": "<r><x>1</x></r>"}
    status, rec = run("debranded", STAGE_TEXT, args=("-overridedb", "-inputfileenc"),
                      env_add={"RYX_ROOT": "/mnt/bundle"}, scenario=scenario)
    assert status == 1, rec
    assert rec["key"] == KEY and rec["stdin_open"] is True
    assert rec["kind"] == "stage" and rec["lines"] == STAGE_TEXT.split("\n")
    assert rec["cwd"] == str(STAGING / "x64") and rec["env"]["RYX_ROOT"] == "/mnt/bundle"
    reports = list(STAGING.glob("RYX_Combined_Report_*.xml"))
    assert len(reports) == 1 and reports[0].read_text() == "<r><x>1</x></r>"
    assert pathlib.Path("/tmp/YXRYX/localhost/ryx.pdb-wal").read_text() == "w"


def test_closed_stdin_is_recorded():
    status, rec = run("debranded", DEPLOY_TEXT, close_stdin=True)
    assert status == 0 and rec["stdin_open"] is False


@pytest.mark.parametrize("layout,status,path", [
    ("debranded", 0, "/var/log/ryx/localhost/RYX_InstallDetails.xml"),
    ("branded", 255, "/var/yx/log/localhost/YXRYX_InstallDetails.xml"),
])
def test_deploy_run_writes_install_details_at_the_layout_path(layout, status, path):
    code, rec = run(layout, DEPLOY_TEXT, scenario={"exit": -1 if status == 255 else 0})
    assert code == status and rec["kind"] == "deploy"
    text = pathlib.Path(path).read_text()
    assert "<NodeReturnCode>%d</NodeReturnCode>" % (-1 if status == 255 else 0) in text


def test_credentials_block_is_parsed():
    text = DEPLOY_TEXT + "\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\nMOX_USERNAME=u\n" \
                         "MOX_PASSWORD=p=w\n[END]"
    status, rec = run("debranded", text)
    assert status == 0
    assert rec["targets"]["MOX_PASSWORD"] == "p=w"


BAD = [
    ("bad key", dict(key="ffeeddccbbaa99887766554433221100"), "lead block"),
    ("upper-case key", dict(key=KEY.upper()), "lower-case hex digits"),
    ("no key line", dict(key=None), "no key line"),
    ("upper-case file", dict(cipher=encrypt(DEPLOY_TEXT, upper=True)), "not lower-case hex"),
    ("lead block disagrees with the tail", dict(cipher=encrypt(DEPLOY_TEXT, pad_override=3)), "padding is wrong"),
    ("unknown key", dict(text=DEPLOY_TEXT + "\nFOO=1"), "unknown key FOO"),
    ("repeated key", dict(text=DEPLOY_TEXT + "\nSILENT=YES"), "repeated key SILENT"),
    ("no SOURCEPATH", dict(text="SILENT=YES"), "no SOURCEPATH"),
    ("unclosed block", dict(text=DEPLOY_TEXT + "\n[TARGETS]\nHOST=localhost"), "without [END]"),
    ("wrong folder", dict(cwd="/"), "working folder"),
    ("root variable on deploy", dict(env_add={"RYX_ROOT": "/x"}), "RYX_ROOT is set for a deploy run"),
    ("other layout's variable", dict(env_add={"YXRYX_ROOT": "/x"}), "YXRYX_ROOT is set"),
    ("stage without root variable", dict(args=("-overridedb", "-inputfileenc"), text=STAGE_TEXT),
     "RYX_ROOT is not set"),
    ("unknown argument", dict(args=("-frobnicate", "-inputfileenc")), "unknown argument"),
]


@pytest.mark.parametrize("case", BAD, ids=[c[0] for c in BAD])
def test_refusals_exit_254_with_the_reason_recorded(case):
    _, kwargs, reason = case
    kwargs = dict(kwargs)
    text = kwargs.pop("text", DEPLOY_TEXT)
    status, rec = run("debranded", text, **kwargs)
    assert status == 254
    assert rec["status"] == 254 and reason in rec["reason"], rec
    assert not pathlib.Path("/var/log/ryx/localhost/RYX_InstallDetails.xml").exists()


@pytest.mark.parametrize("length,pad", [(32, 0), (33, 15), (47, 1)])
def test_padding_at_block_edges_is_accepted(length, pad):
    text = ("SOURCEPATH=" + "p" * length)[:length]
    status, rec = run("debranded", text)
    assert status == 0 and rec["text"] == text
    assert len(encrypt(text)) == 2 * (16 + length + pad)


def test_execution_details_are_rewritten_with_own_stamps():
    scenario = {"execution_details": [
        {"after": 0, "xml": "<e><a>1</a></e>", "mtime": 1000000000},
        {"after": 0.3, "xml": "<e><a>2</a></e>", "mtime_offset": 50},
    ]}
    before = time.time()
    status, _ = run("debranded", DEPLOY_TEXT, scenario=scenario)
    assert status == 0
    reports = list(pathlib.Path("/var/log/ryx").glob("RYX_Execution_Details*.xml"))
    assert len(reports) == 1
    assert reports[0].read_text() == "<e><a>2</a></e>"
    assert reports[0].stat().st_mtime >= before + 50


def test_hang_keeps_running_until_killed():
    install.install(str(STAGING), "debranded", scenario={"hang": True})
    path = STAGING / "deployinputfile.txt"
    path.write_text(encrypt(DEPLOY_TEXT))
    p = start("debranded", ["-inputfileenc", str(path)])
    try:
        with pytest.raises(subprocess.TimeoutExpired):
            p.wait(timeout=2)
        assert runs()[-1]["status"] == "hang"
    finally:
        p.kill()
        p.wait()


def test_named_scenarios_give_wellformed_reports_of_their_parts():
    import xml.etree.ElementTree as ET
    import scenarios
    for name, scenario in scenarios.PRESETS.items():
        for key in ("dry_run", "verify_run"):
            if key in scenario:
                root = ET.fromstring(ryx.combined_report(scenario[key]))
                needs = root.find("updatetobeappliedreport/system/needs_install")
                if scenario[key].get("needs_install") is None:
                    assert needs is None, name
                else:
                    assert [c.findtext("filename") for c in needs] == \
                        [c["filename"] for c in scenario[key]["needs_install"]], name
        if "deploy_details" in scenario:
            root = ET.fromstring(ryx.install_details(scenario["deploy_details"], 255))
            assert root.findtext("NodeReturnCode") == "-1"
            assert len(root.findall("ComponentResults/Component")) == len(scenario["deploy_details"].get("components") or [])
    reasons = [ET.fromstring(ryx.combined_report({"needs_install": [], "failed_dependencies": [
        {"filename": "a", "reason": r}]})).findtext("faileddependencyreport/system/component/"
                                                     "failed_dependencies_list/failed_dependency")
               for r in ("@signature", "@SIGNATURE", "@Signature", "other")]
    assert reasons[0] == ryx.SIGNATURE_REASON
    assert reasons[1] == ryx.SIGNATURE_REASON.upper() and reasons[2] == ryx.SIGNATURE_REASON.swapcase()
    assert reasons[3] == "other"

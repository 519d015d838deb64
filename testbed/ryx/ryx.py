#!/usr/bin/python3
"""Stand-in for the deployment manager, installed (by testbed/ryx/install.py)
as x64/ryx_bin_x64 (debranded) or x64/yxryx_bin_x64 (branded) of a staging
folder. The layout comes from the name it was started under.

  -v                 prints "Ryx Manager <version>" (knob "version")
  [-tpmbypass|-ignore_tpm] [-overridedb] [-ignore_warnings] -inputfileenc PATH
                     reads one line (the key) from standard input, decrypts
                     PATH, checks it and its own run (exit 254 when anything
                     is wrong), then follows the scenario

The scenario is the JSON object in /var/run/testbed/ryx/scenario.json (every
key optional; see testbed/ryx/README.md). Every run appends one JSON record to
/var/run/testbed/ryx/runs.jsonl. It refuses to run outside testbed/sandbox.
"""
import json
import os
import re
import select
import signal
import socket
import sys
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

STATE = "/var/run/testbed/ryx"
SCENARIO = os.path.join(STATE, "scenario.json")
RUNS = os.path.join(STATE, "runs.jsonl")
SIDE_FOLDER = "/tmp/YXRYX"
EXECUTION_FOLDER = "/var/log/ryx"

BAD_PARAMETER = 254

# Keys of the input file outside the credentials block, and inside it.
MAIN_KEYS = {"TPMBYPASS", "DEBUGLOGDIR", "SILENT", "SOURCEPATH", "DRYRUN", "COMBINED_REPORT",
             "ONFAILEDDEPENDENCY", "REPORTDIR", "ROMONLY", "SOFTWAREONLY", "FORCEALL", "REWRITE",
             "DOWNGRADE"}
TARGET_KEYS = {"HOST", "USECURRENTCREDENTIAL", "MOX_USERNAME", "MOX_PASSWORD"}


class Refused(Exception):
    """The run is refused with exit status 254; the text says why."""


def in_sandbox():
    return socket.gethostname() == "vobhost" and os.path.isdir("/var/run")


def layout_of(program):
    name = os.path.basename(program)
    if name == "ryx_bin_x64":
        return "debranded"
    if name == "yxryx_bin_x64":
        return "branded"
    return None


def load_scenario():
    try:
        with open(SCENARIO, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def record(entry):
    os.makedirs(STATE, exist_ok=True)
    with open(RUNS, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def read_key_line(timeout):
    """One line from standard input, read a byte at a time so that nothing
    after the line feed is taken and no end of input is awaited. None when no
    complete line came in time."""
    data = b""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([0], [], [], left)
        if not ready:
            return None
        byte = os.read(0, 1)
        if not byte:
            return None
        if byte == b"\n":
            return data
        data += byte


def stdin_still_open():
    """True when standard input is neither at its end nor closed."""
    ready, _, _ = select.select([0], [], [], 0.2)
    if not ready:
        return True
    try:
        return os.read(0, 1) != b""
    except OSError:
        return False


def decrypt_input(path, key_text):
    """Plain text of an input file: lower-case hex of AES-128-CBC (zero IV)
    over a lead block of 16 bytes of p, the text, and p bytes of p."""
    if not re.fullmatch(r"[0-9a-f]{32}", key_text):
        raise Refused("the key is not 32 lower-case hex digits")
    try:
        with open(path, "rb") as f:
            hex_text = f.read()
    except OSError as e:
        raise Refused("the input file cannot be read: %s" % e.strerror)
    if not re.fullmatch(rb"(?:[0-9a-f]{2})+", hex_text):
        raise Refused("the input file is not lower-case hex")
    cipher = bytes.fromhex(hex_text.decode("ascii"))
    if len(cipher) < 16 or len(cipher) % 16:
        raise Refused("the cipher text is not whole blocks")
    decryptor = Cipher(algorithms.AES(bytes.fromhex(key_text)), modes.CBC(bytes(16))).decryptor()
    buffer = decryptor.update(cipher) + decryptor.finalize()
    pad = buffer[0]
    if pad > 15 or buffer[:16] != bytes([pad]) * 16:
        raise Refused("the lead block is wrong (bad key?)")
    if pad and buffer[-pad:] != bytes([pad]) * pad:
        raise Refused("the padding is wrong")
    return buffer[16:len(buffer) - pad].decode("latin-1")


def parse_lines(text):
    """The KEY=VALUE lines as (main, targets); targets is None without a
    credentials block."""
    main, targets, section = {}, None, None
    for line in text.split("\n"):
        if line == "":
            continue
        if line == "[TARGETS]":
            if targets is not None or section is not None:
                raise Refused("a second [TARGETS] block")
            targets, section = {}, "targets"
            continue
        if line == "[END]":
            if section != "targets":
                raise Refused("[END] outside a block")
            section = "done"
            continue
        key, sep, value = line.partition("=")
        if not sep:
            raise Refused("a line without '=': %r" % line)
        if section == "targets":
            table, known = targets, TARGET_KEYS
        elif section is None:
            table, known = main, MAIN_KEYS
        else:
            raise Refused("a line after [END]: %r" % key)
        if key not in known:
            raise Refused("unknown key %s" % key)
        if key in table:
            raise Refused("repeated key %s" % key)
        table[key] = value
    if section == "targets":
        raise Refused("[TARGETS] without [END]")
    if "SOURCEPATH" not in main:
        raise Refused("no SOURCEPATH")
    return main, targets


def run_kind(args, main):
    if main.get("DRYRUN") != "YES":
        return "deploy"
    return "stage" if "-overridedb" in args else "verify"


def check_run(program, layout, kind):
    folder = os.path.dirname(os.path.realpath(program))
    if os.path.realpath(os.getcwd()) != folder:
        raise Refused("working folder %s is not %s" % (os.getcwd(), folder))
    mine = "RYX_ROOT" if layout == "debranded" else "YXRYX_ROOT"
    other = "YXRYX_ROOT" if layout == "debranded" else "RYX_ROOT"
    if other in os.environ:
        raise Refused("%s is set for the %s layout" % (other, layout))
    if kind == "stage" and not os.environ.get(mine):
        raise Refused("%s is not set for a stage run" % mine)
    if kind != "stage" and mine in os.environ:
        raise Refused("%s is set for a %s run" % (mine, kind))


def parse_args(args):
    allowed = {"-tpmbypass", "-ignore_tpm", "-overridedb", "-ignore_warnings"}
    input_file = None
    i = 0
    while i < len(args):
        if args[i] == "-inputfileenc":
            if i + 1 >= len(args) or input_file is not None:
                raise Refused("-inputfileenc without one path")
            input_file = args[i + 1]
            i += 2
            continue
        if args[i] not in allowed:
            raise Refused("unknown argument %s" % args[i])
        i += 1
    if input_file is None:
        raise Refused("no -inputfileenc")
    return input_file


def stamp(path, scenario_step):
    """Stamps a written report with the stand-in's own clock, or with the
    scenario's time."""
    now = time.time()
    if "mtime" in scenario_step:
        now = float(scenario_step["mtime"])
    elif "mtime_offset" in scenario_step:
        now += float(scenario_step["mtime_offset"])
    os.utime(path, (now, now))


def write_file(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


DEFAULT_COMBINED = ("<?xml version=\"1.0\"?>\n<report>\n  <updatetobeappliedreport>\n    <system>\n"
                    "      <has_failed_dependencies>false</has_failed_dependencies>\n"
                    "      <has_omitted_components>false</has_omitted_components>\n"
                    "    </system>\n  </updatetobeappliedreport>\n</report>\n")


# What this deployment manager writes as the reason of a component whose
# signature check failed.
SIGNATURE_REASON = ("The component signature could not be verified, please download the component "
                    "again from https://downloads.example.com/support and try again.")


def esc(value):
    return str(value).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def element(tag, value):
    """One text element; None leaves it out."""
    return "" if value is None else "<%s>%s</%s>" % (tag, esc(value), tag)


def reason_text(reason):
    """"@signature" is this program's own signature-failure text; "@SIGNATURE"
    the same in capitals, "@Signature" with the letter cases swapped."""
    if reason == "@signature":
        return SIGNATURE_REASON
    if reason == "@SIGNATURE":
        return SIGNATURE_REASON.upper()
    if reason == "@Signature":
        return SIGNATURE_REASON.swapcase()
    return reason


def combined_report(run):
    """A combined report from its parts: "needs_install" (list of components
    with filename, name, version, installedversion, reboot_required and type;
    null leaves the section out), "inventory" (list of {filename,
    typeofcomponent}; default: the components' types), the two flags and
    "failed_dependencies" (list of {filename, name, version, reason})."""
    system = element("has_failed_dependencies", "true" if run.get("has_failed_dependencies") else "false")
    system += element("has_omitted_components", "true" if run.get("has_omitted_components") else "false")
    needs = run.get("needs_install")
    if needs is not None:
        system += "<needs_install>"
        for c in needs:
            system += "<component>" + "".join(
                element(k, c.get(k)) for k in ("filename", "name", "version", "installedversion",
                                               "reboot_required")) + "</component>"
        system += "</needs_install>"
    out = "<?xml version=\"1.0\"?>\n<report><updatetobeappliedreport><system>%s</system>" \
          "</updatetobeappliedreport>" % system
    inventory = run.get("inventory")
    if inventory is None:
        inventory = [{"filename": c.get("filename"), "typeofcomponent": c["type"]}
                     for c in needs or [] if "type" in c]
    out += "<inventoryreport>" + "".join(
        "<component>%s%s</component>" % (element("filename", c.get("filename")),
                                         element("typeofcomponent", c.get("typeofcomponent")))
        for c in inventory) + "</inventoryreport>"
    failed = run.get("failed_dependencies")
    if failed is not None:
        out += "<faileddependencyreport><system>"
        for c in failed:
            out += "<component>%s%s%s<failed_dependencies_list>%s</failed_dependencies_list></component>" % (
                element("filename", c.get("filename")), element("name", c.get("name")),
                element("version", c.get("version")), element("failed_dependency", reason_text(c.get("reason"))))
        out += "</system></faileddependencyreport>"
    return out + "</report>\n"


def install_details(details, status):
    """An install-details report from its parts: "node" (the node return code;
    default the exit status; null leaves it out), "installer_success",
    "omitted", "failed_dependencies", "count" and "components" (list of
    {name, description, installed, previous, result_code, success,
    return_code}; null leaves the section out)."""
    code = status - 256 if status > 127 else status
    node = details.get("node", code)
    out = "<?xml version=\"1.0\"?>\n<installdetails>"
    out += element("IsInstallerSuccess", "true" if details.get("installer_success", code in (0, 1, 3)) else "false")
    out += element("HasOmittedComponents", "true" if details.get("omitted") else "false")
    out += element("HasFailedDependencies", "true" if details.get("failed_dependencies") else "false")
    out += element("NodeReturnCode", node)
    components = details.get("components")
    out += element("ComponentCount", details.get("count", len(components or [])))
    if components is not None:
        out += "<ComponentResults>"
        for c in components:
            out += "<Component>%s%s%s%s%s%s%s</Component>" % (
                element("ComponentName", c.get("name")), element("ComponentDescription", c.get("description")),
                element("InstalledVersion", c.get("installed", "")), element("PreviousVersion", c.get("previous", "")),
                element("ResultCode", c.get("result_code", 0)),
                element("IsComponentSuccess", "true" if c.get("success", True) else "false"),
                element("ComponentReturnCode", c.get("return_code", "Success")))
        out += "</ComponentResults>"
    return out + "</installdetails>\n"


def default_install_details(status):
    code = status - 256 if status > 127 else status
    return ("<?xml version=\"1.0\"?>\n<installdetails>\n"
            "  <IsInstallerSuccess>%s</IsInstallerSuccess>\n"
            "  <HasOmittedComponents>false</HasOmittedComponents>\n"
            "  <HasFailedDependencies>false</HasFailedDependencies>\n"
            "  <NodeReturnCode>%d</NodeReturnCode>\n"
            "  <ComponentCount>0</ComponentCount>\n"
            "</installdetails>\n") % ("true" if code in (0, 1, 3) else "false", code)


def follow_scenario(scenario, layout, kind, main, entry):
    prefix = "RYX" if layout == "debranded" else "YXRYX"
    run_stamp = time.strftime("%Y%m%d_%H%M%S") + "_%d" % os.getpid()
    status = int(scenario.get("exit", 0)) % 256
    written = []
    for rel, text in scenario.get("side_files", {}).items():
        path = os.path.join(SIDE_FOLDER, rel)
        write_file(path, text)
        written.append(path)
    report = scenario.get("combined_report", DEFAULT_COMBINED)
    parts = scenario.get("dry_run" if kind == "stage" else "verify_run")
    if "combined_report" not in scenario and parts is not None:
        report = combined_report(parts)
    if kind in ("stage", "verify") and main.get("COMBINED_REPORT") == "YES" and report is not None:
        folder = main.get("REPORTDIR", "")
        path = os.path.join(folder, "%s_Combined_Report_%s.xml" % (prefix, run_stamp))
        write_file(path, report)
        written.append(path)
    if kind == "deploy" and scenario.get("install_details", "") is not None:
        folder = "/var/log/ryx/localhost" if layout == "debranded" else "/var/yx/log/localhost"
        path = os.path.join(folder, "%s_InstallDetails.xml" % prefix)
        if scenario.get("install_details"):
            text = scenario["install_details"]
        elif "deploy_details" in scenario:
            text = install_details(scenario["deploy_details"], status)
        else:
            text = default_install_details(status)
        write_file(path, text)
        written.append(path)
    entry["written"] = written
    entry["status"] = "hang" if scenario.get("hang") else status
    record(entry)
    # Execution-details rewrites: a new report of this run, rewritten at the
    # scenario's steps (seconds after the start of the run).
    steps = scenario.get("execution_details", [])
    report = os.path.join(EXECUTION_FOLDER, "RYX_Execution_Details_%s.xml" % run_stamp)
    start = time.monotonic()
    for step in steps:
        wait = float(step.get("after", 0)) - (time.monotonic() - start)
        if wait > 0:
            time.sleep(wait)
        if step.get("remove"):
            try:
                os.unlink(report)
            except FileNotFoundError:
                pass
            continue
        write_file(report, step.get("xml", ""))
        stamp(report, step)
    if scenario.get("hang"):
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
        while True:
            time.sleep(3600)
    return status


def version_query(scenario, entry):
    entry["status"] = int(scenario.get("version_status", 0)) % 256
    record(entry)
    if "version_output" in scenario:
        sys.stdout.write(scenario["version_output"])
    else:
        version = scenario.get("version", "8.2.0")
        if version is not None:
            sys.stdout.write("Ryx Manager %s\n" % version)
    sys.stdout.flush()
    if scenario.get("version_hang"):
        while True:
            time.sleep(3600)
    return entry["status"]


def main(argv):
    if not in_sandbox():
        sys.stderr.write("ryx stand-in: refusing to run outside testbed/sandbox\n")
        return 2
    program = argv[0]
    args = argv[1:]
    layout = layout_of(program)
    scenario = load_scenario()
    entry = {"argv": argv, "cwd": os.getcwd(), "layout": layout,
             "env": {k: v for k, v in os.environ.items() if k in ("RYX_ROOT", "YXRYX_ROOT", "PATH")}}
    if args == ["-v"]:
        return version_query(scenario, entry)
    try:
        if layout is None:
            raise Refused("started under an unknown name")
        input_file = parse_args(args)
        key = read_key_line(float(scenario.get("stdin_timeout", 20)))
        if key is None:
            raise Refused("no key line on standard input")
        entry["key"] = key.decode("latin-1")
        entry["stdin_open"] = stdin_still_open()
        text = decrypt_input(input_file, entry["key"])
        entry["text"] = text
        entry["lines"] = text.split("\n")
        main_lines, targets = parse_lines(text)
        kind = run_kind(args, main_lines)
        entry["kind"] = kind
        entry["targets"] = targets
        check_run(program, layout, kind)
    except Refused as why:
        entry["status"] = BAD_PARAMETER
        entry["reason"] = str(why)
        record(entry)
        sys.stderr.write("ryx stand-in: %s\n" % why)
        return BAD_PARAMETER
    return follow_scenario(scenario, layout, kind, main_lines, entry)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

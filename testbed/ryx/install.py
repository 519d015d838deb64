#!/usr/bin/python3
"""Places the deployment-manager stand-in into a staging folder:

  install.py STAGING [--layout debranded|branded] [--build NAME] [--scenario JSON] [--preset NAME]

debranded (default): x64/ryx_bin_x64, x64/ryx_service_x64, x64/rest/moxrest,
x64/rest/moxrest_dwex.so, x64/rest/redfish.conf and the build file
ryx820_b1.txt; branded: x64/yxryx_bin_x64, x64/yxryx_service_x64 and
yxryx750_b1.txt. Both get x64/yxoncfg, x64/libyxoncfg64.so and gatherlogs.sh
(the log script stand-in of this folder when there is one, else a
placeholder). Files are root's, 0755 or 0644, no links. --scenario writes the
knob /var/run/testbed/ryx/scenario.json. Refuses to run outside the sandbox.
"""
import argparse
import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ryx  # noqa: E402
import scenarios  # noqa: E402

SERVICE = "#!/bin/sh\n# Stand-in service process of the deployment manager: only stays alive.\n" \
          "trap 'exit 0' TERM\nwhile :; do sleep 3600 & wait $!; done\n"
PLACEHOLDER_SCRIPT = "#!/bin/sh\n# Placeholder log script.\nexit 0\n"


def put(path, text=None, source=None, mode=0o644):
    os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
    if os.path.lexists(path):
        os.unlink(path)
    if source:
        shutil.copyfile(source, path)
    else:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text or "")
    os.chmod(path, mode)
    os.chown(path, 0, 0)


def install(staging, layout="debranded", build=None, scenario=None):
    prefix = "ryx" if layout == "debranded" else "yxryx"
    x64 = os.path.join(staging, "x64")
    os.makedirs(x64, mode=0o755, exist_ok=True)
    for folder in (staging, x64):
        os.chmod(folder, 0o755)
        os.chown(folder, 0, 0)
    put(os.path.join(x64, prefix + "_bin_x64"), source=os.path.join(HERE, "ryx.py"), mode=0o755)
    put(os.path.join(x64, prefix + "_service_x64"), SERVICE, mode=0o755)
    put(os.path.join(x64, "yxoncfg"), "placeholder\n", mode=0o755)
    put(os.path.join(x64, "libyxoncfg64.so"), "placeholder\n")
    script = os.path.join(HERE, "gatherlogs.sh")
    if os.path.exists(script):
        put(os.path.join(staging, "gatherlogs.sh"), source=script, mode=0o755)
    else:
        put(os.path.join(staging, "gatherlogs.sh"), PLACEHOLDER_SCRIPT, mode=0o755)
    if layout == "debranded":
        rest = os.path.join(x64, "rest")
        put(os.path.join(rest, "moxrest"), "placeholder\n", mode=0o755)
        put(os.path.join(rest, "moxrest_dwex.so"), "placeholder\n")
        put(os.path.join(rest, "redfish.conf"), "placeholder\n")
        os.chmod(rest, 0o755)
    put(os.path.join(staging, build or ("ryx820_b1.txt" if layout == "debranded" else "yxryx750_b1.txt")),
        "build\n")
    if scenario is not None:
        os.makedirs(ryx.STATE, exist_ok=True)
        with open(ryx.SCENARIO, "w", encoding="utf-8") as f:
            json.dump(scenario, f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("staging")
    parser.add_argument("--layout", choices=("debranded", "branded"), default="debranded")
    parser.add_argument("--build")
    parser.add_argument("--scenario")
    parser.add_argument("--preset", help="a named scenario of scenarios.py; --scenario keys override it")
    a = parser.parse_args()
    if not ryx.in_sandbox():
        sys.stderr.write("ryx install: refusing to run outside testbed/sandbox\n")
        return 2
    scenario = json.loads(a.scenario) if a.scenario else None
    if a.preset:
        scenario = scenarios.preset(a.preset, **(scenario or {}))
    install(a.staging, a.layout, a.build, scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main())

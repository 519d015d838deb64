#!/usr/bin/python3
""""vob -status" from start to exit, the plain form and the "serversettings"
form, beside "vob -version", in one run against the simulated processor:
mean wall time and agent CPU time (user and system) per run, and the REST
requests each run sends."""

import os
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testbed", "moxsim"))
from control import MoxsimControl  # noqa: E402


def child_cpu():
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    return ru.ru_utime + ru.ru_stime


def measure(m, vob, args, offline, runs):
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    if offline:
        env["TALVEX"] = "1"
    subprocess.run([vob] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)  # warm
    m.call("redfish_requests", clear=True)
    failures = 0
    cpu0, wall0 = child_cpu(), time.monotonic()
    for _ in range(runs):
        rc = subprocess.run([vob] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env).returncode
        failures += rc != 0
    wall, cpu = (time.monotonic() - wall0) / runs, (child_cpu() - cpu0) / runs
    requests = len(m.call("redfish_requests", clear=True)["requests"]) / runs
    return wall, cpu, requests, failures


def main():
    vob = sys.argv[1] if len(sys.argv) > 1 else "/opt/vob/bin/vob"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    with MoxsimControl() as m:
        m.call("preset", name="ondemand-mode-82")
        m.call("knob", name="redfish_require_session", value=False)
        m.call("offline_appliance", state="Pending",
               tasks=[{"Properties": {"BaselineSettings": {"Type": "BIOS", "Order": 1},
                                      "TaskResults": {"TaskState": "Pending"}}}])
        print("runs: %d each" % runs)
        for name, args, offline in (("vob -version", ["-version"], False),
                                    ("vob -status", ["-status"], False),
                                    ("vob -status serversettings", ["-status", "serversettings"], True)):
            wall, cpu, requests, failures = measure(m, vob, args, offline, runs)
            print("%-28s: wall %8.1f ms, agent cpu %7.1f ms, %5.1f requests per run, %d non-zero exits"
                  % (name, wall * 1e3, cpu * 1e3, requests, failures))


if __name__ == "__main__":
    main()

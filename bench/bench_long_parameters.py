#!/usr/bin/python3
""""vob -deploy" over one task-queue entry whose component carries MiB of
execution parameters (10 by default), from start to exit against the simulated
processor: wall time and CPU time (the agent's and what it ran) per run. The
parameters pass through the main log whole; the firmware cannot start with
them and the entry ends as a failure, as the end-to-end test has it."""

import base64
import importlib.util
import os
import random
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testbed", "moxsim"))
from control import MoxsimControl  # noqa: E402

_spec = importlib.util.spec_from_file_location("make_component",
                                               os.path.join(HERE, "..", "tests", "src", "sandbox", "make_component.py"))
make_component = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(make_component)


def place(m, mib):
    size = mib * 1024 * 1024
    value = ("-s -f --payload=" + base64.b64encode(random.Random(51).randbytes(size)).decode())[:size]
    firmware = make_component.build([{"name": "fw-long.vmexe", "firmware": {"status": 0, "log": "flashed\n"}}])
    m.call("preset", name="ondemand-mode-83")
    m.call("knob", name="redfish_require_session", value=False)
    m.call("taskqueue_place",
           entries=[{"Name": "task", "Command": "ApplyUpdate", "State": "Pending", "UpdatableBy": ["RuntimeAgent"],
                     "Filename": "entry.zip", "@moxsim.component": 1}],
           components=[{"Filename": "fw-long.zip", "Name": "Component fw-long.zip", "Version": "1.0.0",
                        "UpdatableBy": ["RuntimeAgent"], "ExecutionParameters": value,
                        "@moxsim.file": {"b64": base64.b64encode(firmware).decode()}}])


def main():
    vob = sys.argv[1] if len(sys.argv) > 1 else "/opt/vob/bin/vob"
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    with MoxsimControl() as m:
        print("vob -deploy over %d MiB of execution parameters, %d runs" % (mib, runs))
        for n in range(runs):
            shutil.rmtree("/var/tmp/vob", ignore_errors=True)
            place(m, mib)
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            began = time.monotonic()
            rc = subprocess.run([vob, "-deploy"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=env).returncode
            wall = time.monotonic() - began
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            print("run %d: exit %d, wall %6.1f s, cpu %6.1f s (load average %.1f)"
                  % (n + 1, rc, wall, cpu, os.getloadavg()[0]))


if __name__ == "__main__":
    main()

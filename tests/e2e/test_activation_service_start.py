"""A DEPLOYREBOOT killed after "Activating" and before it asked the reboot,
through the installed vob on the baseline road after a real STAGE (stopped at
its seam and killed with SIGKILL, seam_support): the service's start asks the
reboot that run owed, once."""

import os
import signal
import subprocess

from baseline_support import ready  # noqa: F401 (the autouse fixture)
from baseline_support import WORK, log_text, member, run
from seam_support import killed_at, reboots, staged_needing_reboot, state_write
from service_support import wait_for

OWED_REBOOT = WORK / "activation_reboot.dat"


def test_the_service_start_asks_the_reboot_a_killed_run_owed():
    staged_needing_reboot()
    killed_at(["-deployreboot"], state_write("Activating"))
    assert member("Settings", "RequestStatus") == "Activating" and reboots() == []

    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    service = subprocess.Popen(["/opt/vob/bin/vob", "/svc"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=env)
    try:
        assert wait_for(lambda: reboots() and not OWED_REBOOT.exists(), 240), log_text()[-3000:]
    finally:
        service.send_signal(signal.SIGUSR1)
        try:
            service.wait(timeout=120)
        except subprocess.TimeoutExpired:
            service.kill()
            service.wait()
    assert "the reboot was never asked; asking it" in log_text()
    assert len(reboots()) == 1
    assert member("Settings", "RequestStatus") == "Activating"

    rc, out = run("-deployreboot")
    assert rc == 1 and len(reboots()) == 1, out

"""An idle service, "vob /svc", beside an idle sleep, both under faketime with
a speed-up: CPU seconds per hour of virtual time, and the resident set after
the virtual time given (a day by default). The service polls an empty task
queue (the simulated processor's scenario service-interval-2 with a 30-minute
interval, so automatic mode runs every 30 virtual minutes and the polling
step every 5 virtual seconds).

Run inside the sandbox with the simulated processor:
  testbed/sandbox --moxsim -- /usr/bin/python3 bench/bench_idle_service.py BUILD_DIR [SPEED] [HOURS]
"""

import os
import pathlib
import signal
import subprocess
import sys
import time

SOURCE = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "testbed" / "moxsim"))
from control import MoxsimControl  # noqa: E402

FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def rss_kib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def main():
    build = pathlib.Path(sys.argv[1])
    speed = int(sys.argv[2]) if len(sys.argv) > 2 else 360
    hours = float(sys.argv[3]) if len(sys.argv) > 3 else 24.0
    subprocess.run(["cmake", "--install", str(build), "--prefix", "/opt/vob"], check=True,
                   stdout=subprocess.DEVNULL)
    pathlib.Path("/var/tmp/vob").mkdir(mode=0o700, parents=True, exist_ok=True)
    with MoxsimControl() as m:
        m.call("preset", name="service-interval-2")
        m.call("knob", name="redfish_require_session", value=False)
        m.call("agent_members", namespace="YXVOB", members={"PollingIntervalInMinutes": 30})

    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0:detect_leaks=0"
    env["LD_PRELOAD"] = FAKETIME_LIB
    env["FAKETIME"] = "+0 x%d" % speed
    service = subprocess.Popen(["/opt/vob/bin/vob", "/svc"], cwd="/opt/vob/bin", env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sleeper = subprocess.Popen(["sleep", str(int(hours * 3600) + 3600)], env=env)
    real = hours * 3600 / speed
    began = time.monotonic()
    time.sleep(real)
    elapsed = time.monotonic() - began
    virtual_hours = elapsed * speed / 3600
    figures = {name: (cpu_seconds(p.pid), rss_kib(p.pid)) for name, p in (("vob /svc", service), ("sleep", sleeper))}
    service.send_signal(signal.SIGUSR1)
    status = service.wait(timeout=120)
    sleeper.kill()
    sleeper.wait()
    log = "".join(f.read_text(errors="replace") for f in pathlib.Path("/var/tmp/vob").glob("vobservice_*.log"))

    print("idle service under faketime x%d: %.1f virtual hours in %.0f real seconds" % (speed, virtual_hours, elapsed))
    for name, (cpu, rss) in figures.items():
        print("  %-9s CPU %.3f s per virtual hour, RSS %d KiB after %.1f virtual hours"
              % (name, cpu / virtual_hours, rss, virtual_hours))
    print("  automatic-mode passes %d, application errors %d, service exit status %d"
          % (log.count("Mode of update is detected"), log.count("Application error"), status))


if __name__ == "__main__":
    main()

"""An idle service, "vob /svc", beside an idle sleep: CPU seconds per hour, and
the resident set at the end. The service polls an empty task queue (the
simulated processor's scenario service-interval-2 with a 30-minute interval,
so automatic mode runs every 30 minutes and the polling step every 5 seconds).

Virtual time (the default): both run under faketime with a speed-up, for the
virtual hours given (a day by default); the figure is per virtual hour. Under
faketime the 5-second wake-ups cost less than they do in real time.

Real time (--real): both run on the real clock for the minutes given (five by
default), measured after a minute of warm-up so that the start-up is not
counted; the figure is per real hour, from the threads' run times in
nanoseconds. So short a window holds the polling steps and no automatic-mode
pass.

Run inside the sandbox with the simulated processor:
  testbed/sandbox --moxsim -- /usr/bin/python3 bench/bench_idle_service.py BUILD_DIR [SPEED] [HOURS]
  testbed/sandbox --moxsim -- /usr/bin/python3 bench/bench_idle_service.py --real BUILD_DIR [MINUTES]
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
WARM_UP_S = 60


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def run_seconds(pid):
    """CPU time of the process's threads to the nanosecond (the clock-tick
    counts of cpu_seconds are too coarse for a few idle minutes), and their
    number: a thread that ends inside the window takes its time with it."""
    tasks = list(pathlib.Path("/proc/%d/task" % pid).iterdir())
    return sum(int((t / "schedstat").read_text().split()[0]) for t in tasks) / 1e9, len(tasks)


def rss_kib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def start(build, env, sleep_seconds):
    """The installed service and an idle sleep, both with env."""
    subprocess.run(["cmake", "--install", str(build), "--prefix", "/opt/vob"], check=True,
                   stdout=subprocess.DEVNULL)
    pathlib.Path("/var/tmp/vob").mkdir(mode=0o700, parents=True, exist_ok=True)
    with MoxsimControl() as m:
        m.call("preset", name="service-interval-2")
        m.call("knob", name="redfish_require_session", value=False)
        m.call("agent_members", namespace="YXVOB", members={"PollingIntervalInMinutes": 30})
    env = dict(env)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0:detect_leaks=0"
    service = subprocess.Popen(["/opt/vob/bin/vob", "/svc"], cwd="/opt/vob/bin", env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sleeper = subprocess.Popen(["sleep", str(int(sleep_seconds))], env=env)
    return {"vob /svc": service, "sleep": sleeper}


def stop(processes):
    """The service's exit status and the log's counts of passes and errors."""
    service, sleeper = processes["vob /svc"], processes["sleep"]
    service.send_signal(signal.SIGUSR1)
    status = service.wait(timeout=120)
    sleeper.kill()
    sleeper.wait()
    log = "".join(f.read_text(errors="replace") for f in pathlib.Path("/var/tmp/vob").glob("vobservice_*.log"))
    print("  automatic-mode passes %d, application errors %d, service exit status %d"
          % (log.count("Mode of update is detected"), log.count("Application error"), status))


def virtual_time(build, speed, hours):
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    env["LD_PRELOAD"] = FAKETIME_LIB
    env["FAKETIME"] = "+0 x%d" % speed
    processes = start(build, env, hours * 3600 + 3600)
    began = time.monotonic()
    time.sleep(hours * 3600 / speed)
    elapsed = time.monotonic() - began
    virtual_hours = elapsed * speed / 3600
    figures = {name: (cpu_seconds(p.pid), rss_kib(p.pid)) for name, p in processes.items()}
    print("idle service under faketime x%d: %.1f virtual hours in %.0f real seconds" % (speed, virtual_hours, elapsed))
    for name, (cpu, rss) in figures.items():
        print("  %-9s CPU %.3f s per virtual hour, RSS %d KiB after %.1f virtual hours"
              % (name, cpu / virtual_hours, rss, virtual_hours))
    stop(processes)


def real_time(build, minutes):
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    processes = start(build, env, WARM_UP_S + minutes * 60 + 3600)
    time.sleep(WARM_UP_S)
    before = {name: run_seconds(p.pid) for name, p in processes.items()}
    began = time.monotonic()
    time.sleep(minutes * 60)
    hours = (time.monotonic() - began) / 3600
    after = {name: run_seconds(p.pid) for name, p in processes.items()}
    print("idle service in real time: %.1f minutes after %d s of warm-up" % (hours * 60, WARM_UP_S))
    for name, p in processes.items():
        print("  %-9s CPU %.3f s per real hour, RSS %d KiB, threads %d then %d"
              % (name, (after[name][0] - before[name][0]) / hours, rss_kib(p.pid), before[name][1], after[name][1]))
    stop(processes)


def main():
    args = sys.argv[1:]
    if args and args[0] == "--real":
        real_time(pathlib.Path(args[1]), float(args[2]) if len(args) > 2 else 5.0)
    else:
        virtual_time(pathlib.Path(args[0]), int(args[1]) if len(args) > 1 else 360,
                     float(args[2]) if len(args) > 2 else 24.0)


if __name__ == "__main__":
    main()

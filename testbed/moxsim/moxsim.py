#!/usr/bin/python3
"""Simulated management processor: serves the channel devices as Unix
SOCK_SEQPACKET sockets and a JSON-lines control socket (see README.md)."""

import argparse
import importlib.util
import json
import logging
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from core import Simulator, Stop  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def load_modules(sim, only):
    mod_dir = os.path.join(HERE, "modules")
    names = sorted(f[:-3] for f in os.listdir(mod_dir)
                   if f.endswith(".py") and not f.startswith("_"))
    if only:
        unknown = set(only) - set(names)
        if unknown:
            sys.exit("moxsim: unknown module(s): %s" % ", ".join(sorted(unknown)))
        names = [n for n in names if n in only]
    for n in names:
        spec = importlib.util.spec_from_file_location("moxsim_mod_" + n, os.path.join(mod_dir, n + ".py"))
        mod = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(mod)
        mod.register(sim)
    return names


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--devices", type=int, default=8, help="number of channel devices (default 8)")
    p.add_argument("--first", type=int, default=0, help="number of the first device (default 0)")
    p.add_argument("--dev-dir", default="/vmfs/devices/char/vmkdriver")
    p.add_argument("--control", default=os.environ.get("MOXSIM_CONTROL", "/var/run/moxsim/control.sock"))
    p.add_argument("--ready-fifo", help="write 'ready' to this FIFO once serving")
    p.add_argument("--module", action="append", default=[], help="load only these modules")
    p.add_argument("--preset", help="apply this preset at start")
    p.add_argument("--knob", action="append", default=[], metavar="NAME=JSON",
                   help="set a knob at start")
    p.add_argument("--verbose", action="store_true")
    a = p.parse_args(argv)

    logging.basicConfig(level=logging.DEBUG if a.verbose else logging.INFO,
                        format="moxsim %(levelname)s %(message)s")
    sim = Simulator(a.dev_dir, a.devices, a.control, first=a.first)
    loaded = load_modules(sim, a.module)
    sim.start()
    if a.preset:
        r = sim.control(json.dumps({"op": "preset", "name": a.preset}))
        if not r["ok"]:
            sim.shutdown()
            sys.exit("moxsim: %s" % r["error"])
    for k in a.knob:
        name, _, value = k.partition("=")
        r = sim.control(json.dumps({"op": "knob", "name": name, "value": json.loads(value)}))
        if not r["ok"]:
            sim.shutdown()
            sys.exit("moxsim: %s" % r["error"])
    try:
        signal.signal(signal.SIGTERM, sim.stop_from_signal)
        signal.signal(signal.SIGINT, sim.stop_from_signal)
        logging.info("serving %d devices in %s, modules %s", a.devices, a.dev_dir, ", ".join(loaded))
        if a.ready_fifo:
            fd = os.open(a.ready_fifo, os.O_WRONLY | os.O_NONBLOCK)
            os.write(fd, b"ready\n")
            os.close(fd)
        sim.run()
    except Stop:  # a signal before the loop took over
        sim.shutdown()
    logging.info("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())

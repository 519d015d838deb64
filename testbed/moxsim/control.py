#!/usr/bin/python3
"""Client of the moxsim control socket (JSON lines), for tests, and a small
command line for trying the agent by hand inside testbed/sandbox --moxsim:

  control.py knob NAME [VALUE] [--device N]   reads a knob, or sets it
  control.py op NAME [FIELD=VALUE ...]        runs an op, prints its reply
  control.py get PATH [MEMBER]                reads a resource of the REST tree,
                                              or one member of it (a.b for nested)

A VALUE is read as JSON when it parses, else taken as text; @FILE reads the
JSON from FILE. Exit status 0, 1 when the simulator refuses or is not there,
2 for a wrong command line.
"""

import argparse
import json
import os
import socket
import sys


class MoxsimError(Exception):
    pass


class MoxsimControl:
    def __init__(self, path=None, timeout=10.0):
        self.path = path or os.environ.get("MOXSIM_CONTROL", "/var/run/moxsim/control.sock")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(self.path)
        self._buf = b""

    def raw(self, request):
        """Sends one request object and returns the reply object as is."""
        self.sock.sendall((json.dumps(request) + "\n").encode())
        while b"\n" not in self._buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise MoxsimError("control socket closed")
            self._buf += chunk
        line, _, self._buf = self._buf.partition(b"\n")
        return json.loads(line)

    def call(self, op, **args):
        """Runs op; returns the reply, raising MoxsimError when it is not ok."""
        args["op"] = op
        reply = self.raw(args)
        if not reply.get("ok"):
            raise MoxsimError("%s: %s" % (op, reply.get("error")))
        return reply

    def traffic(self, device=None, since=0, clear=False):
        r = self.call("traffic", device=device, since=since, clear=clear)
        return r["events"]

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _value(text):
    if text.startswith("@"):
        with open(text[1:], encoding="utf-8") as f:
            return json.load(f)
    try:
        return json.loads(text)
    except ValueError:
        return text


def _show(value):
    print(value if isinstance(value, str) else json.dumps(value, indent=2))


def _fields(reply):
    return {k: v for k, v in reply.items() if k not in ("ok", "id")}


def main(argv=None):
    parser = argparse.ArgumentParser(prog="control.py", description="moxsim's control socket by hand")
    parser.add_argument("--control", help="the control socket (default $MOXSIM_CONTROL)")
    sub = parser.add_subparsers(dest="command", required=True)
    knob = sub.add_parser("knob", help="read a knob, or set it to VALUE")
    knob.add_argument("name")
    knob.add_argument("value", nargs="?")
    knob.add_argument("--device", type=int)
    op = sub.add_parser("op", help="run an op with FIELD=VALUE fields and print its reply")
    op.add_argument("name")
    op.add_argument("fields", nargs="*", metavar="FIELD=VALUE")
    get = sub.add_parser("get", help="print the resource at PATH, or its MEMBER")
    get.add_argument("path")
    get.add_argument("member", nargs="?")
    args = parser.parse_args(argv)

    request = {}
    try:
        if args.command == "op":
            for field in args.fields:
                name, eq, text = field.partition("=")
                if not eq or not name:
                    parser.error("%r is not FIELD=VALUE" % field)
                request[name] = _value(text)
        elif args.command == "knob":
            request["name"] = args.name
            if args.value is not None:
                request["value"] = _value(args.value)
            if args.device is not None:
                request["device"] = args.device
    except (OSError, ValueError) as e:
        parser.error(str(e))

    try:
        mox = MoxsimControl(args.control)
    except OSError as e:
        print("control.py: no simulator at %s (%s); run inside testbed/sandbox --moxsim"
              % (args.control or os.environ.get("MOXSIM_CONTROL", "/var/run/moxsim/control.sock"), e),
              file=sys.stderr)
        return 1
    try:
        with mox:
            if args.command == "op":
                _show(_fields(mox.call(args.name, **request)))
            elif args.command == "knob":
                reply = mox.call("knob", **request)
                if "value" in request:
                    print("%s: %s -> %s" % (args.name, json.dumps(reply["previous"]), json.dumps(reply["value"])))
                else:
                    _show(reply["value"])
            else:
                value = mox.call("redfish_get", path=args.path)["resource"]
                for part in (args.member.split(".") if args.member else []):
                    if not isinstance(value, dict) or part not in value:
                        print("control.py: %s has no member %s" % (args.path, args.member), file=sys.stderr)
                        return 1
                    value = value[part]
                _show(value)
    except (MoxsimError, OSError) as e:
        print("control.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

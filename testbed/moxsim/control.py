"""Client of the moxsim control socket (JSON lines), for tests."""

import json
import os
import socket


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

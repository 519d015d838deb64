"""Blob-store faults by count (over modules/blobstore.py): the n-th create, or
the n-th write, in one namespace fails with a status word, once.

A write counts once per blob write the host makes: its first chunk (offset 0)
is counted, later chunks of the same write are not. An empty write sends no
chunk and is not counted. The HTTP carriage (operation 7) is never counted,
so REST requests pass while the blobs of a namespace fail.

Ops:
  blob_fail {namespace, op: "create" | "write", n, status?}
      arms the fault: the n-th such request in namespace from now on is answered
      status (default 205, malformed) and changes nothing; counting starts at 1
  blob_fail_state {}   {armed: [{namespace, op, n, status, seen, fired}]}
A reset disarms every fault.
"""

import struct

from core import ControlError

CMD_BLOB = 0x011C
REPLY_BIT = 0x8000
OPS = {"create": 1, "write": 2}


def cstr(raw):
    return bytes(raw).split(b"\0", 1)[0].decode("latin-1")


def register(sim):
    armed = []

    def reset():
        del armed[:]

    sim.on_reset(reset)

    def handle(conn, pkt):
        if not armed or pkt.service != 0 or pkt.command != CMD_BLOB or not pkt.complete:
            return False
        raw = pkt.raw.ljust(200, b"\0")
        op = raw[8]
        if op not in OPS.values():
            return False
        ns = cstr(raw[12:28])
        if op == OPS["write"] and struct.unpack_from("<I", raw, 124)[0] != 0:
            return False
        for fault in armed:
            if fault["fired"] or fault["namespace"] != ns or OPS[fault["op"]] != op:
                continue
            fault["seen"] += 1
            if fault["seen"] == fault["n"]:
                fault["fired"] = True
                sim.record(conn, "blob_fail", pkt.raw[:60], namespace=ns, op=fault["op"], n=fault["n"])
                conn.send(pkt.reply(struct.pack("<I", fault["status"]), command=pkt.command | REPLY_BIT))
                return True
        return False

    # Before the store's own handler (priority 50).
    sim.add_handler(handle, priority=40)

    def op_fail(req):
        ns, op, n = req.get("namespace"), req.get("op"), req.get("n")
        if not isinstance(ns, str) or not ns or op not in OPS or not isinstance(n, int) or n < 1:
            raise ControlError("blob_fail needs namespace, op (create or write) and n >= 1")
        armed.append({"namespace": ns, "op": op, "n": n, "status": int(req.get("status", 205)),
                      "seen": 0, "fired": False})
        return {}

    def op_state(req):
        return {"armed": [dict(f) for f in armed]}

    sim.add_control_op("blob_fail", op_fail)
    sim.add_control_op("blob_fail_state", op_state)

"""Blob-store faults by count (over modules/blobstore.py): the n-th create, or
the n-th write, in one namespace fails with a status word, once.

A write counts once per blob write the host makes: its first chunk (offset 0)
is counted, later chunks of the same write are not. An empty write sends no
chunk and is not counted. The HTTP carriage (operation 7) is never counted,
so REST requests pass while the blobs of a namespace fail.

Ops:
  blob_fail {namespace, kind: "create" | "write" | "read", n, times?, status?}
      arms the fault: the n-th such request in namespace from now on, and the
      times-1 (default 1) matching requests after it (a host that tries again),
      are answered status (default 205, malformed) and change nothing;
      counting starts at 1
      (a read counts at its first chunk, offset 0; reads are not in blob_ops)
  blob_fail_state {}   {armed: [{namespace, kind, n, times, status, seen, fired}]}
  blob_ops {clear?}    [{op: create | write | delete, namespace, key, failed}]:
      every create, every blob write (at its first chunk) and every delete, in
      order, faulted ones included
A reset disarms every fault and clears the log.
"""

import struct

from core import ControlError

CMD_BLOB = 0x011C
REPLY_BIT = 0x8000
OPS = {"create": 1, "write": 2, "read": 4}
LOGGED = {1: "create", 2: "write", 5: "delete"}


def cstr(raw):
    return bytes(raw).split(b"\0", 1)[0].decode("latin-1")


def register(sim):
    armed = []
    log = []

    def reset():
        del armed[:]
        del log[:]

    sim.on_reset(reset)

    def handle(conn, pkt):
        if pkt.service != 0 or pkt.command != CMD_BLOB or not pkt.complete:
            return False
        raw = pkt.raw.ljust(200, b"\0")
        op = raw[8]
        if op == OPS["read"] and struct.unpack_from("<I", raw, 60)[0] == 0:
            return read_fault(conn, pkt, cstr(raw[12:28]))
        if op not in LOGGED:
            return False
        ns, key = cstr(raw[12:28]), cstr(raw[28:60])
        if op == OPS["write"] and struct.unpack_from("<I", raw, 124)[0] != 0:
            return False
        entry = {"op": LOGGED[op], "namespace": ns, "key": key, "failed": False}
        log.append(entry)
        for fault in armed:
            if fault["fired"] >= fault["times"] or fault["namespace"] != ns or OPS[fault["kind"]] != op:
                continue
            fault["seen"] += 1
            if fault["seen"] >= fault["n"]:
                fault["fired"] += 1
                entry["failed"] = True
                sim.record(conn, "blob_fail", pkt.raw[:60], namespace=ns, op=fault["kind"], n=fault["n"])
                conn.send(pkt.reply(struct.pack("<I", fault["status"]), command=pkt.command | REPLY_BIT))
                return True
        return False

    def read_fault(conn, pkt, ns):
        for fault in armed:
            if fault["fired"] >= fault["times"] or fault["namespace"] != ns or fault["kind"] != "read":
                continue
            fault["seen"] += 1
            if fault["seen"] >= fault["n"]:
                fault["fired"] += 1
                sim.record(conn, "blob_fail", pkt.raw[:60], namespace=ns, op="read", n=fault["n"])
                conn.send(pkt.reply(struct.pack("<I", fault["status"]), command=pkt.command | REPLY_BIT))
                return True
        return False

    # Before the store's own handler (priority 50).
    sim.add_handler(handle, priority=40)

    def op_fail(req):
        ns, op, n = req.get("namespace"), req.get("kind"), req.get("n")
        if not isinstance(ns, str) or not ns or op not in OPS or not isinstance(n, int) or n < 1:
            raise ControlError("blob_fail needs namespace, kind (create, write or read) and n >= 1")
        times = req.get("times", 1)
        if not isinstance(times, int) or times < 1:
            raise ControlError("times is at least 1")
        armed.append({"namespace": ns, "kind": op, "n": n, "times": times,
                      "status": int(req.get("status", 205)), "seen": 0, "fired": 0})
        return {}

    def op_state(req):
        return {"armed": [dict(f) for f in armed]}

    def op_log(req):
        out = [dict(e) for e in log]
        if req.get("clear"):
            del log[:]
        return {"ops": out}

    sim.add_control_op("blob_fail", op_fail)
    sim.add_control_op("blob_fail_state", op_state)
    sim.add_control_op("blob_ops", op_log)

"""Host channel, processor side: the status command (0x0002) with the processor
presets, and the channel fault knobs.

Processor facts live in sim.processor (a dict other modules read):
  generation, type_code, major, minor, date (packed 16-bit), security_state,
  account (user, password), login_policy ("optional" | "required"), privileges.

Presets ({"op":"preset","name":...}; extra request fields override facts):
  gen5-rsa      generation 5, firmware 2.10, security state 3 ("state": 3..5)
  gen5-ecdhe    generation 5, firmware 1.30, security state 6
  gen5-ecdhe-old generation 5, firmware 1.29, security state 6 (host must refuse)
  legacy        generation 4, no channel security
The default after reset is gen5-rsa with state 3.

Fault knobs and ops:
  foreign_replies N   the next reply is preceded by N copies with a foreign sequence
  stale_at_open N     every new open first receives N stale replies
  length_excess N     the next reply's length field claims N more bytes than sent
  echo_command C      requests with command C are answered with their own payload
                      (a load generator for benchmarks; off when null)
  op cpu              moxsim's own CPU seconds so far ("user", "system"), so that
                      benchmarks tell the simulator's share from the host's
  op busy_writes {device, count}  the host's next `count` writes fail as busy: each
                      of those requests is dropped unseen and answered with a
                      4-byte "BUSY" datagram in place of its reply
"""

import os
import struct

from core import ControlError, Packet

STATUS_COMMAND = 0x0002
REPLY_BIT = 0x8000
STATUS_REPLY_SIZE = 100
BUSY_SIGNAL = b"BUSY"

BASE = {
    "generation": 5, "type_code": 9, "major": 2, "minor": 10,
    "date": (7 << 1) | (3 << 6) | ((2021 - 1990) << 10),
    "security_state": 3,
    "account": {"user": "admin", "password": "secret"},
    "login_policy": "optional",
    "privileges": 0x1F,
}

PRESETS = {
    "gen5-rsa": {},
    "gen5-ecdhe": {"major": 1, "minor": 30, "security_state": 6},
    "gen5-ecdhe-old": {"major": 1, "minor": 29, "security_state": 6},
    "legacy": {"generation": 4, "type_code": 7, "major": 2, "minor": 70, "security_state": 0},
}

OVERRIDES = ("generation", "type_code", "major", "minor", "date", "security_state",
             "account", "login_policy", "privileges")


def status_payload(p):
    body = bytearray(STATUS_REPLY_SIZE - 8)

    def put(offset, fmt, value):
        struct.pack_into(fmt, body, offset - 8, value)

    put(8, "<I", 0)
    put(16, "<B", p["minor"] & 0xFF)
    put(17, "<B", p["major"] & 0xFF)
    put(20, "<H", p["date"] & 0xFFFF)
    put(68, "<B", p["type_code"] & 0xFF)
    put(71, "<B", p["generation"] & 0xFF)
    put(72, "<B", p["security_state"] & 0xFF)
    return bytes(body)


def register(sim):
    sim.processor = dict(BASE)

    sim.define_knob("foreign_replies", 0, "copies with a foreign sequence before the next reply")
    sim.define_knob("stale_at_open", 0, "stale replies queued on every new open")
    sim.define_knob("length_excess", 0, "bytes the next reply's length field over-claims")
    sim.define_knob("echo_command", None, "command answered with its own payload (benchmarks)")

    def reset():
        sim.processor = dict(BASE)

    sim.on_reset(reset)

    def make_preset(name):
        def apply(req):
            sim.processor.update(PRESETS[name])
            if name == "gen5-rsa" and "state" in req:
                sim.processor["security_state"] = int(req["state"])
            for k in OVERRIDES:
                if k in req:
                    sim.processor[k] = req[k]
        return apply

    for name in PRESETS:
        sim.add_preset(name, make_preset(name))

    def handle_status(conn, pkt):
        if pkt.service != 0 or (pkt.command & 0x7FFF) != STATUS_COMMAND:
            return False
        conn.send(pkt.reply(status_payload(sim.processor), command=STATUS_COMMAND | REPLY_BIT))
        return True

    sim.add_handler(handle_status, priority=20)

    def handle_echo(conn, pkt):
        echo = sim.knob("echo_command", conn.device)
        if echo is None or pkt.service != 0 or pkt.command != echo:
            return False
        conn.send(pkt.reply(pkt.payload, command=pkt.command | REPLY_BIT))
        return True

    sim.add_handler(handle_echo, priority=25)

    def foreign_then_real(conn, data):
        n = sim.knob("foreign_replies", conn.device) or 0
        if n > 0 and len(data) >= 8:
            sim.knobs["foreign_replies"] = 0
            sim.device_knobs.get(conn.index, {}).pop("foreign_replies", None)
            seq = struct.unpack_from("<H", data, 2)[0]
            for i in range(n):
                copy = bytearray(data)
                struct.pack_into("<H", copy, 2, (seq + 0x100 + i) & 0xFFFF)
                conn.send(bytes(copy))
        excess = sim.knob("length_excess", conn.device) or 0
        if excess and len(data) >= 8:
            sim.knobs["length_excess"] = 0
            sim.device_knobs.get(conn.index, {}).pop("length_excess", None)
            data = bytearray(data)
            struct.pack_into("<H", data, 0, (struct.unpack_from("<H", data, 0)[0] + excess) & 0xFFFF)
            data = bytes(data)
        return data

    sim.add_filter(outbound=foreign_then_real)

    def refuse_busy(conn, data):
        left = conn.state.get("busy_writes", 0)
        if left <= 0:
            return data
        conn.state["busy_writes"] = left - 1
        conn.send_raw(BUSY_SIGNAL)
        return None

    sim.add_filter(inbound=refuse_busy)

    def on_open(conn):
        for i in range(sim.knob("stale_at_open", conn.device) or 0):
            conn.send_raw(Packet.build(0x7A00 + i, STATUS_COMMAND | REPLY_BIT, bytes(92)))

    sim.on_open(on_open)

    def op_busy_writes(req):
        d = sim.device(req.get("device"))
        if d.holder is None:
            raise ControlError("device %d is not open" % d.index)
        d.holder.state["busy_writes"] = int(req.get("count", 1))
        return {}

    sim.add_control_op("busy_writes", op_busy_writes)

    def op_cpu(req):
        t = os.times()
        return {"user": t.user, "system": t.system}

    sim.add_control_op("cpu", op_cpu)

"""Management commands, processor side: the check command (0x0124) on channels
that carry no key (a keyed channel's is answered by chansec), the OEM
repository transfer (0x0129, sub-command 7) and the legacy flash pass string
(0x0050, sub-command 4).

Repository transfer: a request names a file and a byte offset; the reply holds
up to 2048 bytes from there (status at 8, chunk length at 24, data at 40). An
empty name resets the transfer. An unknown file is answered with status 2.

Knobs:
  repo_empty_first N   the next N transfer requests get an empty chunk
  repo_claim N         the next reply's chunk length field says N (null: off)
  pass_string S        the text of the pass-string query
Ops:
  repo_put {name, hex | size, byte?}   places a repository file
  repo_clear {}                        removes them all
  repo_log {clear?}                    the transfer requests [{name, offset}]
"""

import struct

from core import ControlError

CMD_CHECK = 0x0124
CMD_OEM = 0x0129
CMD_FLASH = 0x0050
REPLY_BIT = 0x8000
CHUNK = 2048
OEM_REPLY = 2088
NO_FILE = 2


def register(sim):
    repo = {}
    log = []
    sim.repository = repo
    sim.define_knob("repo_empty_first", 0, "transfer requests still to answer with an empty chunk")
    sim.define_knob("repo_claim", None, "chunk length claimed by the next transfer reply")
    sim.define_knob("pass_string", "moxsim-pass", "text of the pass-string query")

    def reset():
        repo.clear()
        del log[:]

    sim.on_reset(reset)

    def reply(conn, pkt, size, status, fill=None):
        body = bytearray(size - 8)
        struct.pack_into("<I", body, 0, status)
        if fill:
            fill(body)
        conn.send(pkt.reply(bytes(body), command=pkt.command | REPLY_BIT))

    def handle_check(conn, pkt):
        if pkt.service != 0 or (pkt.command & 0x7FFF) != CMD_CHECK:
            return False
        if conn.state.get("sec", {}).get("key") is not None:
            return False
        reply(conn, pkt, 24, 0)
        return True

    def handle_oem(conn, pkt):
        if pkt.service != 0 or pkt.command != CMD_OEM or not pkt.complete:
            return False
        raw = pkt.raw.ljust(152, b"\0")
        sub, _, offset = struct.unpack_from("<III", raw, 8)
        if sub != 7:
            reply(conn, pkt, OEM_REPLY, NO_FILE)
            return True
        name = raw[24:152].split(b"\0", 1)[0].decode("latin-1")
        log.append({"name": name, "offset": offset})
        if not name:
            reply(conn, pkt, OEM_REPLY, 0)
            return True
        if name not in repo:
            reply(conn, pkt, OEM_REPLY, NO_FILE)
            return True
        chunk = repo[name][offset:offset + CHUNK]
        if sim.knob("repo_empty_first", conn.device):
            sim._decrement_knob("repo_empty_first", conn.device)
            chunk = b""
        claim = sim.knob("repo_claim", conn.device)
        if claim is not None:
            sim.knobs["repo_claim"] = None
            sim.device_knobs.get(conn.index, {}).pop("repo_claim", None)
        length = len(chunk) if claim is None else int(claim)

        def fill(body):
            struct.pack_into("<I", body, 24 - 8, length)
            body[40 - 8:40 - 8 + len(chunk)] = chunk
        reply(conn, pkt, OEM_REPLY, 0, fill)
        return True

    def handle_flash(conn, pkt):
        if pkt.service != 0 or pkt.command != CMD_FLASH or not pkt.complete:
            return False
        sub = struct.unpack_from("<I", pkt.raw.ljust(12, b"\0"), 8)[0]
        if sub != 4:
            reply(conn, pkt, 189, NO_FILE)
            return True
        text = sim.knob("pass_string", conn.device).encode("latin-1")[:121]

        def fill(body):
            body[66 - 8:66 - 8 + len(text)] = text
        reply(conn, pkt, 189, 0, fill)
        return True

    sim.add_handler(handle_check, priority=40)
    sim.add_handler(handle_oem, priority=50)
    sim.add_handler(handle_flash, priority=50)

    def op_put(req):
        name = req.get("name")
        if not name:
            raise ControlError("a name is required")
        if "hex" in req:
            repo[name] = bytes.fromhex(req["hex"])
        else:
            repo[name] = bytes([int(req.get("byte", 0)) & 0xFF]) * int(req.get("size", 0))
        return {"name": name, "size": len(repo[name])}

    def op_clear(req):
        repo.clear()
        return {}

    def op_log(req):
        out = list(log)
        if req.get("clear"):
            del log[:]
        return {"requests": out}

    sim.add_control_op("repo_put", op_put)
    sim.add_control_op("repo_clear", op_clear)
    sim.add_control_op("repo_log", op_log)

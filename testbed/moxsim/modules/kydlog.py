"""Embedded health log, processor side: requests of 1008 bytes on service 0x11,
replies of 592 bytes (result at 8).

Logging (request class 2): class allocation (13) by name, feeders (1, 2) with
their current code (3), descriptors of kind 1 class, 2 code, 3 field (4),
filters (5) and data records (6, 7, 8, 9, 11). File store (request class 1): a
flat in-memory store of named files with open, close, read, write, seek, delete
and size; directories list that store.

Results this log answers:
  0  success
  3  bad request (size or count out of range, unknown operation)
  5  unknown feeder handle
  6  no such file or directory handle
  7  no such file
Classes are numbered from 32; feeder handles from 0x100; file and directory
handles from 1.

Knobs:
  kyd_result R   every request is answered with result R (null: off)
Ops:
  kydlog {}        {classes, feeders, records}: every record with its feeder,
                   class, code, operation, instance, field and data (hex)
  kyd_decoded {}   {classes, feeders, registered, codes, records}: the code and
                   field descriptors gathered per class ("codes"[class][code]:
                   name, severity, fields by index) and every record read by
                   its code's fields (kyddecode.py)
  kyd_forget {at}  the log forgets feeders: "now" every feeder at once,
                   "field" the feeder that sends the next field descriptor
                   (that request is answered 5)
  kyd_files {}     the file store (hex)
"""

import struct

import kyddecode

from core import ControlError  # noqa: F401 (ops raise it on bad input)

SERVICE = 0x11
REQUEST_SIZE = 1008
REPLY_SIZE = 592
BAD = 3
NO_FEEDER = 5
NO_HANDLE = 6
NO_FILE = 7
MAX_DATA = 976


def cstr(raw):
    return bytes(raw).split(b"\0", 1)[0].decode("latin-1")


def register(sim):
    state = {}
    sim.define_knob("kyd_result", None, "result forced on every health-log request")

    def reset():
        state.clear()
        state.update(classes={}, feeders={}, records=[], next_class=32, next_feeder=0x100,
                     class_descriptors={}, registered=0, forget_at_field=False,
                     files={}, open_files={}, dirs={}, next_handle=1)

    reset()
    sim.on_reset(reset)

    def u32(raw, off):
        return struct.unpack_from("<I", raw, off)[0]

    def feeder(raw):
        return state["feeders"].get(u32(raw, 16))

    def logging(op, raw):
        if op == 13:
            name = cstr(raw[20:52])
            if name not in state["classes"]:
                state["classes"][name] = state["next_class"]
                state["next_class"] += 1
            return state["classes"][name], {}
        if op == 1:
            handle = state["next_feeder"]
            state["next_feeder"] += 1
            state["registered"] += 1
            state["feeders"][handle] = {
                "handle": handle, "name": cstr(raw[16:48]), "class": u32(raw, 48),
                "flags": u32(raw, 52), "record_size": u32(raw, 56), "elements": u32(raw, 60),
                "code": None, "descriptors": {"1": [], "2": [], "3": []}, "filter": None}
            return 0, {12: struct.pack("<I", handle)}
        f = feeder(raw)
        if f is None:
            return NO_FEEDER, {}
        if op == 2:
            del state["feeders"][f["handle"]]
            return 0, {}
        if op == 3:
            f["code"] = u32(raw, 28)
            f["code_word"] = u32(raw, 20)
            return 0, {}
        if op == 4:
            kind, size = u32(raw, 20), u32(raw, 24)
            if str(kind) not in f["descriptors"] or size == 0 or size % 96 or size > 960:
                return BAD, {}
            if kind == 3 and state["forget_at_field"]:
                state["forget_at_field"] = False
                del state["feeders"][f["handle"]]
                return NO_FEEDER, {}
            for i in range(0, size, 96):
                d = bytes(raw[28 + i:28 + i + 96])
                f["descriptors"][str(kind)].append(d.hex())
                state["class_descriptors"].setdefault(f["class"], []).append(d)
            return 0, {}
        if op == 5:
            count = u32(raw, 24)
            if count > (REQUEST_SIZE - 28) // 4:
                return BAD, {}
            f["filter"] = {"type": u32(raw, 20),
                           "entries": list(struct.unpack_from("<%dI" % count, raw, 28))}
            return 0, {}
        if op in (6, 7, 8, 9, 11):
            size = u32(raw, 20)
            if size > MAX_DATA:
                return BAD, {}
            state["records"].append({"feeder": f["handle"], "class": f["class"], "code": f["code"],
                                     "op": op, "size": size,
                                     "instance": u32(raw, 24), "field": u32(raw, 28),
                                     "hex": bytes(raw[32:32 + size]).hex()})
            return 0, {}
        return BAD, {}

    def new_handle():
        h = state["next_handle"]
        state["next_handle"] += 1
        return h

    def file_store(op, raw):
        files, opened = state["files"], state["open_files"]
        if op == 1:
            name, mode = cstr(raw[24:56]), cstr(raw[60:68])
            if name not in files:
                if "w" not in mode and "a" not in mode:
                    return NO_FILE, {}
                files[name] = bytearray()
            elif "w" in mode:
                files[name] = bytearray()
            h = new_handle()
            opened[h] = {"name": name, "pos": len(files[name]) if "a" in mode else 0}
            return 0, {20: struct.pack("<I", h)}
        if op in (2, 3, 4, 5):
            f = opened.get(u32(raw, 20))
            if f is None:
                return NO_HANDLE, {}
            data = files[f["name"]]
            if op == 2:
                del opened[u32(raw, 20)]
                return 0, {}
            if op == 3:
                want = min(u32(raw, 68), 512)
                chunk = bytes(data[f["pos"]:f["pos"] + want])
                f["pos"] += len(chunk)
                return 0, {16: struct.pack("<I", len(chunk)), 80: chunk}
            if op == 4:
                length = min(u32(raw, 68), 512)
                pos = f["pos"]
                if len(data) < pos:
                    data.extend(bytes(pos - len(data)))
                data[pos:pos + length] = raw[80:80 + length]
                f["pos"] = pos + length
                return 0, {16: struct.pack("<I", length)}
            offset, origin = struct.unpack_from("<iI", raw, 72)
            base = {0: 0, 1: f["pos"], 2: len(data)}.get(origin)
            if base is None or base + offset < 0:
                return BAD, {}
            f["pos"] = base + offset
            return 0, {}
        if op == 6:
            name = cstr(raw[24:56])
            if name not in files:
                return NO_FILE, {}
            del files[name]
            return 0, {}
        if op == 11:
            name = cstr(raw[24:56])
            if name not in files:
                return NO_FILE, {}
            return 0, {68: struct.pack("<I", len(files[name]))}
        if op == 7:
            h = new_handle()
            state["dirs"][h] = {"name": cstr(raw[16:56]), "next": 0}
            return 0, {80: struct.pack("<I", h)}
        if op in (8, 9, 12):
            d = state["dirs"].get(u32(raw, 80))
            if d is None:
                return NO_HANDLE, {}
            if op == 9:
                del state["dirs"][u32(raw, 80)]
                return 0, {}
            if op == 12:
                d["next"] = 0
                return 0, {}
            names = sorted(files)
            if d["next"] >= len(names):
                return 0, {84: struct.pack("<I", 0)}
            name = names[d["next"]]
            d["next"] += 1
            entry = name.encode("latin-1")[:63].ljust(64, b"\0") + struct.pack("<II", len(files[name]), 0)
            return 0, {84: struct.pack("<I", 1), 88: entry}
        if op == 10:
            state["cwd"] = cstr(raw[16:56])
            return 0, {}
        return BAD, {}

    def handle(conn, pkt):
        if pkt.service != SERVICE or not pkt.complete:
            return False
        raw = pkt.raw.ljust(REQUEST_SIZE, b"\0")
        request_class, op = struct.unpack_from("<II", raw, 8)
        forced = sim.knob("kyd_result", conn.device)
        if forced is not None:
            result, fields = int(forced), {}
        elif request_class == 2:
            result, fields = logging(op, raw)
        elif request_class == 1:
            result, fields = file_store(op, raw)
        else:
            result, fields = BAD, {}
        body = bytearray(REPLY_SIZE - 8)
        struct.pack_into("<i", body, 0, result)
        for off, data in fields.items():
            body[off - 8:off - 8 + len(data)] = data
        conn.send(pkt.reply(bytes(body), command=pkt.command | 0x8000))
        return True

    sim.add_handler(handle, priority=50)

    def op_kydlog(req):
        return {"classes": state["classes"], "feeders": [dict(f) for f in state["feeders"].values()],
                "records": state["records"]}

    def op_files(req):
        return {"files": {n: bytes(d).hex() for n, d in state["files"].items()}}

    def op_decoded(req):
        codes = {}
        for cls, descriptors in state["class_descriptors"].items():
            for (c, code), entry in kyddecode.codes_of(kyddecode.descriptor(d) for d in descriptors).items():
                codes.setdefault(str(cls), {})[str(code)] = entry
        records = []
        for r in state["records"]:
            entry = codes.get(str(r["class"]), {}).get(str(r["code"]), {})
            decoded = kyddecode.record(bytes.fromhex(r["hex"]), entry.get("fields", []))
            records.append(dict(r, code_name=entry.get("name"), **decoded))
        feeders = [{k: v for k, v in f.items() if k != "descriptors"} for f in state["feeders"].values()]
        return {"classes": state["classes"], "feeders": feeders, "registered": state["registered"],
                "codes": codes, "records": records}

    def op_forget(req):
        at = req.get("at", "now")
        if at == "now":
            state["feeders"].clear()
        elif at == "field":
            state["forget_at_field"] = True
        else:
            raise ControlError("at: now or field")
        return {}

    sim.add_control_op("kydlog", op_kydlog)
    sim.add_control_op("kyd_decoded", op_decoded)
    sim.add_control_op("kyd_forget", op_forget)
    sim.add_control_op("kyd_files", op_files)

"""Blob store, processor side: the blob command (0x011C: create, write, get-info,
read, delete, finalize, and the HTTP carriage, operation 7) and the legacy
listing (0x0108). One store is shared by every connection.

Status words this store answers (host result code in brackets):
  0    success
  101  busy, only from the listing while the busy knob lasts (6)
  203  no such blob (3)
  204  blob already exists: create with if-none-match "*" or the blob's ETag (4)
  205  malformed request: empty namespace or key, chunk above 3820 bytes,
       unknown operation, no request blob for the carriage (5)
  207  ETag condition not met (7)
  209  blob is finalized and takes no more writes (9)
Create without a condition on an existing blob starts it afresh.
A write at an offset past the end fills the gap with zero bytes.

HTTP carriage: the request comes inline or from the request blob; the reply
goes inline when it fits (3820 bytes) and otherwise into the reply blob the host
named, created in its namespace. sim.http_handler(request_bytes, conn) -> reply
bytes answers it; another module may replace it. Until then a fixed reply
(knob http_reply, a text) is given.

Knobs:
  list_busy N        the next N listing requests are answered busy (101)
  list_page_size N   names per listing page (default 50)
  blob_status S      every blob request is answered with status S (null: off)
Ops:
  blobs {namespace?}                 [{namespace, key, size, etag, finalized, header}]
  blob_put {namespace, key, hex | size, byte?}   places a blob (size: filled with byte)
  blob_get {namespace, key}          {hex, header...}
  blob_clear {}                      empties the store
  http_log {clear?}                  the carried requests (hex) and where they came from
"""

import struct

from core import ControlError

CMD_BLOB = 0x011C
CMD_LEGACY = 0x0108
REPLY_BIT = 0x8000
REPLY_SIZE = 4096
MAX_CHUNK = 3820
MAX_INLINE_REPLY = 3820

OK = 0
BUSY = 101
NOT_FOUND = 203
EXISTS = 204
MALFORMED = 205
PRECONDITION = 207
FINALIZED = 209

HEADER_SIZE = 368
TEXT_FIELDS = (("content_type", 4, 64), ("content_encoding", 68, 32), ("etag", 100, 64),
               ("creator", 164, 64), ("extra", 228, 140))

DEFAULT_HTTP_REPLY = ("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                      "Content-Length: 15\r\n\r\n{\"moxsim\":true}")


def cstr(raw):
    return bytes(raw).split(b"\0", 1)[0].decode("latin-1")


def blob_id(raw, offset):
    return cstr(raw[offset:offset + 16]), cstr(raw[offset + 16:offset + 48])


def tag_field(raw, offset):
    """A 64-byte condition or ETag field; None when absent (empty or 0xFF-filled)."""
    field = bytes(raw[offset:offset + 64])
    if field[:1] in (b"\0", b"\xff"):
        return None
    return cstr(field)


def header_fields(header):
    out = {"version": header[0]}
    for name, off, size in TEXT_FIELDS:
        out[name] = cstr(header[off:off + size])
    return out


class Blob:
    def __init__(self, header):
        self.header = bytearray(header.ljust(HEADER_SIZE, b"\0")[:HEADER_SIZE])
        self.data = bytearray()
        self.finalized = False

    @property
    def etag(self):
        return cstr(self.header[100:164])

    def set_etag(self, tag):
        raw = tag.encode("latin-1")[:63]
        self.header[100:164] = raw + bytes(64 - len(raw))

    def describe(self, ns, key):
        return {"namespace": ns, "key": key, "size": len(self.data), "etag": self.etag,
                "finalized": self.finalized, "header": header_fields(self.header)}


def register(sim):
    store = {}
    http_log = []
    sim.blob_store = store
    sim.define_knob("list_busy", 0, "listing requests still to answer busy")
    sim.define_knob("list_page_size", 50, "names per listing page")
    sim.define_knob("blob_status", None, "status word forced on every blob request")
    sim.define_knob("http_reply", DEFAULT_HTTP_REPLY, "fixed reply of the HTTP carriage")

    def fixed_http(request, conn):
        return sim.knob("http_reply", conn.device).encode("latin-1")

    sim.http_handler = fixed_http

    def reset():
        store.clear()
        del http_log[:]

    sim.on_reset(reset)

    def answer(conn, pkt, status, body=b""):
        payload = bytearray(struct.pack("<I", status)) + bytearray(body)
        conn.send(pkt.reply(bytes(payload), command=pkt.command | REPLY_BIT))

    def condition_ok(blob, cond):
        return cond is None or cond == blob.etag

    def guarded(ns, key, raw, cond_offset):
        """(blob, None) when the blob exists and its condition holds, else (None, status)."""
        blob = store.get((ns, key))
        if blob is None:
            return None, NOT_FOUND
        if not condition_ok(blob, tag_field(raw, cond_offset)):
            return None, PRECONDITION
        return blob, None

    # ---- operations; each returns (status, reply body after the status word)
    def op_create(raw, ns, key):
        old = store.get((ns, key))
        cond = tag_field(raw, 428)
        if old is not None and cond is not None and (cond == "*" or cond == old.etag):
            return EXISTS, b""
        store[(ns, key)] = Blob(raw[60:60 + HEADER_SIZE])
        return OK, b""

    def op_write(raw, ns, key):
        blob, status = guarded(ns, key, raw, 60)
        if blob is None:
            return status, b""
        if blob.finalized:
            return FINALIZED, b""
        offset, length = struct.unpack_from("<II", raw, 124)
        if length > MAX_CHUNK:
            return MALFORMED, b""
        data = raw[196:196 + length]
        if len(blob.data) < offset:
            blob.data.extend(bytes(offset - len(blob.data)))
        blob.data[offset:offset + length] = data
        new_tag = tag_field(raw, 132)
        if new_tag is not None:
            blob.set_etag(new_tag)
        return OK, b""

    def op_info(raw, ns, key):
        blob = store.get((ns, key))
        if blob is None:
            return NOT_FOUND, b""
        return OK, struct.pack("<I", len(blob.data)) + bytes(blob.header)

    def op_read(raw, ns, key):
        blob, status = guarded(ns, key, raw, 68)
        if blob is None:
            return status, b""
        offset, length = struct.unpack_from("<II", raw, 60)
        if length > MAX_CHUNK:
            return MALFORMED, b""
        data = bytes(blob.data[offset:offset + length])
        return OK, struct.pack("<I", len(data)) + data

    def op_delete(raw, ns, key):
        blob, status = guarded(ns, key, raw, 60)
        if blob is None:
            return status, b""
        del store[(ns, key)]
        return OK, b""

    def op_finalize(raw, ns, key):
        blob, status = guarded(ns, key, raw, 60)
        if blob is None:
            return status, b""
        blob.finalized = True
        return OK, b""

    def op_redfish(raw, conn):
        in_blob = struct.unpack_from("<I", raw, 12)[0]
        reply_ns, reply_key = blob_id(raw, 16)
        if in_blob:
            src = blob_id(raw, 68)
            blob = store.get(src)
            if blob is None:
                return MALFORMED, b""
            request = bytes(blob.data)
        else:
            length = struct.unpack_from("<I", raw, 64)[0]
            if length == 0 or length > MAX_CHUNK:
                return MALFORMED, b""
            request = bytes(raw[68:68 + length])
            src = None
        http_log.append({"hex": request.hex(), "in_blob": bool(in_blob),
                         "request_blob": list(src) if src else None,
                         "reply_blob": [reply_ns, reply_key]})
        reply = bytes(sim.http_handler(request, conn))
        if len(reply) <= MAX_INLINE_REPLY:
            return OK, struct.pack("<II", 0, len(reply)) + reply
        if not reply_ns or not reply_key:
            return MALFORMED, b""
        out = Blob(b"")
        out.data = bytearray(reply)
        store[(reply_ns, reply_key)] = out
        return OK, struct.pack("<I", 1)

    ops = {1: op_create, 2: op_write, 3: op_info, 4: op_read, 5: op_delete, 6: op_finalize}

    def handle_blob(conn, pkt):
        if pkt.service != 0 or pkt.command != CMD_BLOB or not pkt.complete:
            return False
        raw = pkt.raw.ljust(4016, b"\0")
        forced = sim.knob("blob_status", conn.device)
        if forced is not None:
            answer(conn, pkt, int(forced))
            return True
        op = raw[8]
        if op == 7:
            status, body = op_redfish(raw, conn)
        elif op in ops:
            ns, key = blob_id(raw, 12)
            if not ns or not key:
                status, body = MALFORMED, b""
            else:
                status, body = ops[op](raw, ns, key)
        else:
            status, body = MALFORMED, b""
        answer(conn, pkt, status, body)
        return True

    def handle_listing(conn, pkt):
        if pkt.service != 0 or pkt.command != CMD_LEGACY or not pkt.complete:
            return False
        raw = pkt.raw.ljust(80, b"\0")
        if sim.knob("list_busy", conn.device):
            sim._decrement_knob("list_busy", conn.device)
            answer(conn, pkt, BUSY)
            return True
        ns = cstr(raw[16:28])
        index = struct.unpack_from("<I", raw, 32)[0]
        keys = sorted(k for (n, k) in store if n == ns)
        page = max(1, int(sim.knob("list_page_size", conn.device)))
        names = keys[index:index + page]
        text = "/".join(names).encode("latin-1")
        room = REPLY_SIZE - 44 - 1
        while len(text) > room and len(names) > 1:
            names = names[:-1]
            text = "/".join(names).encode("latin-1")
        more = index + len(names) < len(keys)
        body = bytes(28) + struct.pack("<I", len(names)) + text + b"\0"
        answer(conn, pkt, 1 if more else 0, body)
        return True

    sim.add_handler(handle_blob, priority=50)
    sim.add_handler(handle_listing, priority=50)

    def op_blobs(req):
        ns = req.get("namespace")
        return {"blobs": [b.describe(n, k) for (n, k), b in sorted(store.items())
                          if ns is None or n == ns]}

    def op_put(req):
        ns, key = req.get("namespace"), req.get("key")
        if not ns or not key:
            raise ControlError("namespace and key are required")
        blob = store.get((ns, key)) or Blob(bytes(
            bytearray([2, 0, 0, 0]) + b"application/json".ljust(64, b"\0") + b"identity".ljust(32, b"\0")
            + b"00000000".ljust(64, b"\0") + b"moxsim".ljust(64, b"\0") + b"none".ljust(140, b"\0")))
        if "hex" in req:
            blob.data = bytearray.fromhex(req["hex"])
        else:
            blob.data = bytearray([int(req.get("byte", 0)) & 0xFF]) * int(req.get("size", 0))
        store[(ns, key)] = blob
        return {"blob": blob.describe(ns, key)}

    def op_get(req):
        blob = store.get((req.get("namespace"), req.get("key")))
        if blob is None:
            raise ControlError("no such blob")
        out = blob.describe(req["namespace"], req["key"])
        out["hex"] = bytes(blob.data).hex()
        return out

    def op_clear(req):
        store.clear()
        return {}

    def op_http_log(req):
        out = list(http_log)
        if req.get("clear"):
            del http_log[:]
        return {"requests": out}

    sim.add_control_op("blobs", op_blobs)
    sim.add_control_op("blob_put", op_put)
    sim.add_control_op("blob_get", op_get)
    sim.add_control_op("blob_clear", op_clear)
    sim.add_control_op("http_log", op_http_log)

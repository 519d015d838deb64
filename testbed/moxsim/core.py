"""Core of the simulated management processor: device sockets, connections,
timers, recorded traffic, fault knobs and the JSON-lines control socket.

Protocol layers live in modules/ and plug in through the Simulator methods
documented in README.md; the core knows only the 8-byte packet header.
"""

import heapq
import itertools
import json
import logging
import os
import select
import selectors
import socket
import struct
import time

log = logging.getLogger("moxsim")

HEADER = struct.Struct("<HHHBB")
CHANNEL_ERROR = 0xFFFF
UNHANDLED_CODE = 0xFFFF0001
DEVICE_STATES = ("present", "busy", "absent", "denied")
GRANTED, BUSY, DENIED = b"OPEN", b"BUSY", b"DENY"


class Packet:
    """A received datagram read as a packet header plus payload."""

    __slots__ = ("raw", "length", "seq", "command", "service", "flags")

    def __init__(self, raw):
        self.raw = bytes(raw)
        head = self.raw[:8].ljust(8, b"\0")
        self.length, self.seq, self.command, self.service, self.flags = HEADER.unpack(head)

    @property
    def complete(self):
        return len(self.raw) >= 8

    @property
    def payload(self):
        return self.raw[8:]

    @staticmethod
    def build(seq, command, payload=b"", service=0, flags=0, length=None):
        payload = bytes(payload)
        if length is None:
            length = 8 + len(payload)
        return HEADER.pack(length & 0xFFFF, seq & 0xFFFF, command & 0xFFFF,
                           service & 0xFF, flags & 0xFF) + payload

    def reply(self, payload=b"", command=None, flags=0):
        """A reply with this request's sequence number, service and command."""
        return Packet.build(self.seq, self.command if command is None else command,
                            payload, self.service, flags)

    def channel_error(self, code):
        return Packet.build(self.seq, CHANNEL_ERROR, struct.pack("<I", code & 0xFFFFFFFF),
                            self.service)

    def __repr__(self):
        return ("Packet(len=%d seq=0x%04x cmd=0x%04x svc=0x%02x flags=0x%02x, %d bytes)"
                % (self.length, self.seq, self.command, self.service, self.flags, len(self.raw)))


class ControlError(Exception):
    """Raised by a control op to answer {"ok": false, "error": message}."""


class Timer:
    __slots__ = ("when", "fn", "cancelled")

    def __init__(self, when, fn):
        self.when = when
        self.fn = fn
        self.cancelled = False

    def cancel(self):
        self.cancelled = True


class Connection:
    """One open of one device; `state` belongs to the protocol modules."""

    def __init__(self, sim, device, sock, cid):
        self.sim = sim
        self.device = device
        self.sock = sock
        self.id = cid
        self.state = {}
        self.closed = False
        self.requests = 0

    @property
    def index(self):
        return self.device.index

    def send(self, data, delay_ms=0):
        """Queue one reply datagram through the outbound filters and the
        delay/drop knobs."""
        data = bytes(data)
        for f in self.sim._outbound:
            data = f(self, data)
            if data is None:
                return
        self.send_raw(data, delay_ms)

    def send_raw(self, data, delay_ms=0):
        """Queue one datagram as is (no filters), still subject to the knobs."""
        sim = self.sim
        drop = sim.knob("drop_replies", self.device)
        if drop:
            if drop > 0:
                sim._decrement_knob("drop_replies", self.device)
            sim.record(self, "drop", data)
            return
        delay = (delay_ms + (sim.knob("reply_delay_ms", self.device) or 0)) / 1000.0
        if delay > 0:
            sim.call_later(delay, lambda: self._write(data))
        else:
            self._write(data)

    def _write(self, data):
        if self.closed:
            return
        if self.sim.frozen:
            self.sim.record(self, "drop", data, frozen=True)
            return
        try:
            self.sock.send(data)
        except OSError as e:
            log.info("device %d conn %d: send failed: %s", self.index, self.id, e)
            self.sim.record(self, "error", data, error=str(e))
            self.close()
            return
        self.sim.record(self, "out", data)

    def close(self):
        if self.closed:
            return
        self.closed = True
        self.sim._drop_connection(self)


class Device:
    """One channel device: a socket file whose every accepted connection first
    gets a 4-byte verdict datagram, GRANTED ("OPEN"), BUSY ("BUSY": another
    opener holds the device) or DENIED ("DENY"); after BUSY or DENIED the
    connection is closed. "absent" removes the file (stat fails, connect
    ENOENT); "denied" also leaves the file with mode 000."""

    def __init__(self, sim, index, path):
        self.sim = sim
        self.index = index
        self.path = path
        self.state = "present"
        self.holder = None
        self.listener = None

    def _publish(self):
        """Atomically put a fresh listening socket at the path."""
        tmp = "%s/.%s.%d.tmp" % (os.path.dirname(self.path), os.path.basename(self.path), os.getpid())
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.bind(tmp)
        os.chmod(tmp, self._mode())
        s.listen(16)
        s.setblocking(False)
        os.rename(tmp, self.path)
        return s

    def _mode(self):
        return 0o000 if self.state == "denied" else 0o600

    def apply(self):
        if self.state == "absent":
            self.remove()
            return
        if self.listener is None:
            self.listener = self._publish()
            if not self.sim.frozen:
                self.sim._sel.register(self.listener, selectors.EVENT_READ, ("listen", self))
        else:
            os.chmod(self.path, self._mode())

    def remove(self):
        if self.listener is not None:
            try:
                self.sim._sel.unregister(self.listener)
            except (KeyError, ValueError):
                pass  # not watched while frozen
            self.listener.close()
            self.listener = None
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass

    def describe(self):
        return {"index": self.index, "path": self.path, "state": self.state,
                "held": self.holder is not None,
                "conn": self.holder.id if self.holder else None}


class Stop(Exception):
    """Ends the event loop (raised by the stop op and by SIGTERM/SIGINT)."""


class Simulator:
    """Event loop and plug-in registry. See README.md for the API."""

    def __init__(self, dev_dir, count, control_path, first=0, template="yxmox-d0ccb%d",
                 traffic_limit=200000):
        self._sel = selectors.DefaultSelector()
        self._timers = []
        self._timer_seq = itertools.count()
        self._conn_ids = itertools.count(1)
        self._handlers = []
        self._handler_seq = itertools.count()
        self._inbound = []
        self._outbound = []
        self._ops = {}
        self._presets = {}
        self._reset_hooks = []
        self._open_hooks = []
        self._close_hooks = []
        self._knob_defaults = {}
        self._knob_docs = {}
        self.knobs = {}
        self.device_knobs = {}
        self.queued = []
        self.traffic = []
        self._traffic_base = 0
        self._traffic_limit = traffic_limit
        self.t0 = time.monotonic()
        self.control_path = control_path
        self._control = None
        self._clients = {}
        self._stopping = False
        self.frozen = False
        self.dev_dir = dev_dir
        self._template = template
        self._first = first
        self._initial_count = count
        self.devices = [self._new_device(first + i) for i in range(count)]
        self._register_core()

    # ---- plug-in API -------------------------------------------------------
    def add_handler(self, fn, priority=100):
        """fn(conn, packet) -> True when it answered (or consumed) the packet.
        Handlers run in ascending priority until one returns True."""
        self._handlers.append((priority, next(self._handler_seq), fn))
        self._handlers.sort(key=lambda h: (h[0], h[1]))

    def add_filter(self, inbound=None, outbound=None):
        """inbound(conn, data) -> data or None (consumed); outbound likewise,
        applied by Connection.send to every reply."""
        if inbound:
            self._inbound.append(inbound)
        if outbound:
            self._outbound.append(outbound)

    def add_control_op(self, name, fn):
        """fn(request dict) -> dict merged into {"ok": true}; raise
        ControlError for {"ok": false}."""
        if name in self._ops:
            raise ValueError("control op %s registered twice" % name)
        self._ops[name] = fn

    def add_preset(self, name, fn):
        """fn(request dict) applied after a reset by {"op":"preset","name":...}."""
        self._presets[name] = fn

    def define_knob(self, name, default=None, doc=""):
        self._knob_defaults[name] = default
        self._knob_docs[name] = doc
        self.knobs.setdefault(name, default)

    def knob(self, name, device=None):
        """A knob's value for a device (its own value, else the global one)."""
        idx = device.index if isinstance(device, Device) else device
        if idx is not None:
            per = self.device_knobs.get(idx)
            if per and name in per:
                return per[name]
        return self.knobs.get(name, self._knob_defaults.get(name))

    def on_reset(self, fn):
        self._reset_hooks.append(fn)

    def on_open(self, fn):
        self._open_hooks.append(fn)

    def on_close(self, fn):
        self._close_hooks.append(fn)

    def call_later(self, delay_s, fn):
        t = Timer(time.monotonic() + max(0.0, delay_s), fn)
        heapq.heappush(self._timers, (t.when, next(self._timer_seq), t))
        return t

    def record(self, conn, direction, data=b"", **extra):
        ev = {"i": self._traffic_base + len(self.traffic),
              "t": round(time.monotonic() - self.t0, 6),
              "wall": time.time(),
              "device": conn.index if conn else None,
              "conn": conn.id if conn else None,
              "dir": direction,
              "hex": bytes(data).hex()}
        ev.update(extra)
        self.traffic.append(ev)
        if len(self.traffic) > self._traffic_limit:
            cut = len(self.traffic) // 2
            del self.traffic[:cut]
            self._traffic_base += cut

    def _new_device(self, index):
        return Device(self, index, os.path.join(self.dev_dir, self._template % index))

    def set_device_count(self, count):
        """Adds or removes devices at the top end (the holder of a removed
        device is disconnected)."""
        while len(self.devices) > count:
            d = self.devices.pop()
            if d.holder is not None:
                d.holder.close()
            d.remove()
        while len(self.devices) < count:
            d = self._new_device(self._first + len(self.devices))
            self.devices.append(d)
            d.apply()

    def device(self, index):
        for d in self.devices:
            if d.index == index:
                return d
        raise ControlError("no device %r" % (index,))

    # ---- internals ---------------------------------------------------------
    def _decrement_knob(self, name, device):
        per = self.device_knobs.get(device.index)
        if per and name in per:
            per[name] -= 1
        else:
            self.knobs[name] -= 1

    def _accept(self, dev):
        while dev.listener is not None:
            try:
                s, _ = dev.listener.accept()
            except (BlockingIOError, InterruptedError):
                break
            except OSError as e:
                log.warning("device %d: accept failed: %s", dev.index, e)
                break
            conn = Connection(self, dev, s, next(self._conn_ids))
            if dev.holder is not None:
                self._drain(dev.holder)  # a close already queued frees the device
            if dev.state == "denied":
                verdict = DENIED
            elif dev.state == "busy" or dev.holder is not None:
                verdict = BUSY
            else:
                verdict = GRANTED
            try:
                s.send(verdict)
            except OSError:
                s.close()
                continue
            if verdict != GRANTED:
                self.record(conn, verdict.decode().lower())
                s.close()
                continue
            s.setblocking(False)
            dev.holder = conn
            self._sel.register(s, selectors.EVENT_READ, ("conn", conn))
            self.record(conn, "open")
            for h in self._open_hooks:
                h(conn)

    def _drain(self, conn):
        """Handles what a connection has already sent (requests, or its close)."""
        while not conn.closed:
            r, _, _ = select.select([conn.sock], [], [], 0)
            if not r:
                break
            self._readable(conn)

    def _drop_connection(self, conn):
        try:
            self._sel.unregister(conn.sock)
        except (KeyError, ValueError):
            pass
        conn.sock.close()
        self.record(conn, "close")
        for h in self._close_hooks:
            try:
                h(conn)
            except Exception:
                log.exception("close hook failed")
        if conn.device.holder is conn:
            conn.device.holder = None

    def _readable(self, conn):
        try:
            data = conn.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            log.info("device %d conn %d: recv failed: %s", conn.index, conn.id, e)
            conn.close()
            return
        if not data:
            conn.close()
            return
        conn.requests += 1
        self.record(conn, "in", data)
        gone = self.knob("gone_after_requests")
        if gone:
            self.knobs["gone_after_requests"] = gone - 1
            if gone == 1:
                self._all_devices_gone()
                return
        self._dispatch(conn, data)

    def _all_devices_gone(self):
        """Every device file goes and every holder is disconnected, as when the
        processor's channel goes away while the host uses it."""
        log.info("all devices gone")
        for d in self.devices:
            d.state = "absent"
            d.apply()
        for d in self.devices:
            if d.holder is not None:
                d.holder.close()

    def _set_frozen(self, on):
        """Frozen: nothing is accepted, read or sent (the control socket still
        answers); connections wait in the listeners' queues as with SIGSTOP."""
        on = bool(on)
        if on == self.frozen:
            return
        self.frozen = on
        for d in self.devices:
            socks = [d.listener] if d.listener is not None else []
            if d.holder is not None and not d.holder.closed:
                socks.append(d.holder.sock)
            for sock in socks:
                try:
                    if on:
                        self._sel.unregister(sock)
                    else:
                        kind = ("listen", d) if sock is d.listener else ("conn", d.holder)
                        self._sel.register(sock, selectors.EVENT_READ, kind)
                except (KeyError, ValueError):
                    pass  # a device published or closed meanwhile

    def _dispatch(self, conn, data):
        for f in self._inbound:
            data = f(conn, data)
            if data is None or conn.closed:
                return
        pkt = Packet(data)
        if self._take_queued(conn, pkt):
            return
        for _, _, fn in self._handlers:
            try:
                if fn(conn, pkt):
                    return
            except Exception:
                log.exception("handler %r failed on %r", fn, pkt)
                conn.send_raw(pkt.channel_error(UNHANDLED_CODE))
                return
        if self.knob("unhandled", conn.device) == "error":
            conn.send_raw(pkt.channel_error(UNHANDLED_CODE))

    def _take_queued(self, conn, pkt):
        for i, (dev_index, replies) in enumerate(self.queued):
            if dev_index is None or dev_index == conn.index:
                del self.queued[i]
                for r in replies:
                    data = self._canned(r, pkt)
                    if r.get("raw", True):
                        conn.send_raw(data, r.get("delay_ms", 0))
                    else:
                        conn.send(data, r.get("delay_ms", 0))
                return True
        return False

    @staticmethod
    def _canned(r, pkt):
        if "hex" in r:
            data = bytes.fromhex(r["hex"])
        else:
            payload = bytes.fromhex(r.get("payload_hex", ""))
            if "error" in r:
                payload = struct.pack("<I", int(r["error"]) & 0xFFFFFFFF)
            data = Packet.build(r.get("seq", pkt.seq),
                                CHANNEL_ERROR if "error" in r else r.get("command", pkt.command),
                                payload, r.get("service", pkt.service), r.get("flags", 0),
                                r.get("length"))
        if "truncate" in r:
            data = data[:int(r["truncate"])]
        return data

    def reset(self):
        self._set_frozen(False)
        self.knobs = dict(self._knob_defaults)
        self.device_knobs = {}
        self.queued = []
        self.set_device_count(self._initial_count)
        for d in self.devices:
            d.state = "present"
            d.apply()
        for h in self._reset_hooks:
            h()

    # ---- core control ops --------------------------------------------------
    def _register_core(self):
        self.define_knob("reply_delay_ms", 0, "extra delay of every reply, in ms")
        self.define_knob("drop_replies", 0, "number of coming replies to drop; negative: every reply")
        self.define_knob("frozen", False,
                         "true: no device is opened, read or answered (as under SIGSTOP); "
                         "the control socket still answers")
        self.define_knob("gone_after_requests", 0,
                         "N: the N-th request from now is not answered and every device "
                         "goes (files removed, holders disconnected)")
        self.define_knob("unhandled", "error",
                         "answer to a packet no handler takes: 'error' (channel error "
                         "0xFFFF0001) or 'ignore'")
        op = self.add_control_op
        op("ping", lambda r: {"pong": True, "devices": len(self.devices)})
        op("ops", lambda r: {"ops": sorted(self._ops)})
        op("status", lambda r: {"devices": [d.describe() for d in self.devices],
                                "knobs": self.knobs, "device_knobs": self.device_knobs,
                                "queued": len(self.queued)})
        op("knob", self._op_knob)
        op("knobs", lambda r: {"knobs": self.knobs, "device_knobs": self.device_knobs,
                               "docs": self._knob_docs})
        op("device", self._op_device)
        op("devices", self._op_devices)
        op("disconnect", self._op_disconnect)
        op("inject", self._op_inject)
        op("queue", self._op_queue)
        op("traffic", self._op_traffic)
        op("reset", lambda r: self.reset() or {})
        op("preset", self._op_preset)
        op("stop", self._op_stop)

    def _op_knob(self, r):
        name = r.get("name")
        if name not in self._knob_defaults:
            raise ControlError("unknown knob %r" % (name,))
        if "device" in r and r["device"] is not None:
            idx = self.device(r["device"]).index
            per = self.device_knobs.setdefault(idx, {})
            old = per.get(name, self.knob(name))
            if "value" in r:
                per[name] = r["value"]
        else:
            old = self.knobs.get(name)
            if "value" in r:
                self.knobs[name] = r["value"]
        if name == "frozen":
            self._set_frozen(self.knobs.get("frozen"))
        return {"previous": old, "value": self.knob(name, r.get("device"))}

    def _op_device(self, r):
        d = self.device(r.get("index"))
        if "state" in r:
            if r["state"] not in DEVICE_STATES:
                raise ControlError("state must be one of %s" % ", ".join(DEVICE_STATES))
            d.state = r["state"]
            d.apply()
        return {"device": d.describe()}

    def _op_devices(self, r):
        count = r.get("count")
        if not isinstance(count, int) or not 0 <= count <= 64:
            raise ControlError("count must be an integer from 0 to 64")
        self.set_device_count(count)
        return {"devices": [d.describe() for d in self.devices]}

    def _holder(self, r):
        d = self.device(r.get("device"))
        if d.holder is not None:
            self._drain(d.holder)
        if d.holder is None:
            raise ControlError("device %d is not open" % d.index)
        return d.holder

    def _op_disconnect(self, r):
        self._holder(r).close()
        return {}

    def _op_inject(self, r):
        conn = self._holder(r)
        data = self._canned(r, Packet(b""))
        if r.get("raw", True):
            conn.send_raw(data, r.get("delay_ms", 0))
        else:
            conn.send(data, r.get("delay_ms", 0))
        return {}

    def _op_queue(self, r):
        replies = r.get("replies")
        if not isinstance(replies, list) or not all(isinstance(x, dict) for x in replies):
            raise ControlError("replies must be a list of objects")
        dev = r.get("device")
        if dev is not None:
            dev = self.device(dev).index
        self.queued.append((dev, replies))
        return {"queued": len(self.queued)}

    def _op_traffic(self, r):
        since = int(r.get("since", 0))
        dev = r.get("device")
        evs = [e for e in self.traffic if e["i"] >= since and (dev is None or e["device"] == dev)]
        nxt = self._traffic_base + len(self.traffic)
        if r.get("clear"):
            self._traffic_base = nxt
            self.traffic = []
        return {"events": evs, "next": nxt}

    def _op_preset(self, r):
        name = r.get("name")
        if name != "default" and name not in self._presets:
            raise ControlError("unknown preset %r" % (name,))
        self.reset()
        if name != "default":
            self._presets[name](r)
        return {}

    def _op_stop(self, r):
        self.call_later(0, self._raise_stop)
        return {}

    @staticmethod
    def _raise_stop():
        raise Stop()

    # ---- control socket ----------------------------------------------------
    def _open_control(self):
        os.makedirs(os.path.dirname(self.control_path), exist_ok=True)
        try:
            os.unlink(self.control_path)
        except FileNotFoundError:
            pass
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(self.control_path)
        s.listen(16)
        s.setblocking(False)
        self._control = s
        self._sel.register(s, selectors.EVENT_READ, ("control", None))

    def _control_accept(self):
        try:
            c, _ = self._control.accept()
        except (BlockingIOError, InterruptedError):
            return
        c.setblocking(False)
        self._clients[c] = bytearray()
        self._sel.register(c, selectors.EVENT_READ, ("client", c))

    def _client_close(self, c):
        self._sel.unregister(c)
        self._clients.pop(c, None)
        c.close()

    def _client_readable(self, c):
        try:
            data = c.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self._client_close(c)
            return
        buf = self._clients[c]
        buf += data
        while b"\n" in buf:
            line, _, rest = bytes(buf).partition(b"\n")
            buf[:] = rest
            if line.strip():
                reply = self.control(line)
                try:
                    c.setblocking(True)
                    c.sendall((json.dumps(reply) + "\n").encode())
                    c.setblocking(False)
                except OSError:
                    self._client_close(c)
                    return

    def control(self, line):
        """Runs one control request (a JSON object with "op") and returns the reply."""
        rid = None
        try:
            req = json.loads(line)
            if not isinstance(req, dict):
                raise ControlError("request must be a JSON object")
            rid = req.get("id")
            fn = self._ops.get(req.get("op"))
            if fn is None:
                raise ControlError("unknown op %r" % (req.get("op"),))
            out = fn(req) or {}
            reply = {"ok": True}
            reply.update(out)
        except ControlError as e:
            reply = {"ok": False, "error": str(e)}
        except (ValueError, TypeError, KeyError) as e:
            reply = {"ok": False, "error": "bad request: %s" % e}
        except Exception as e:
            log.exception("control op failed")
            reply = {"ok": False, "error": "internal: %r" % e}
        if rid is not None:
            reply["id"] = rid
        return reply

    # ---- loop --------------------------------------------------------------
    def start(self):
        os.makedirs(self.dev_dir, exist_ok=True)
        for d in self.devices:
            d.apply()
        self._open_control()

    def run(self):
        try:
            while True:
                now = time.monotonic()
                while self._timers and self._timers[0][0] <= now:
                    _, _, t = heapq.heappop(self._timers)
                    if not t.cancelled:
                        t.fn()
                timeout = max(0.0, self._timers[0][0] - time.monotonic()) if self._timers else None
                for key, _ in self._sel.select(timeout):
                    kind, obj = key.data
                    if kind == "listen":
                        self._accept(obj)
                    elif kind == "conn":
                        if not obj.closed:
                            self._readable(obj)
                    elif kind == "control":
                        self._control_accept()
                    elif kind == "client":
                        if obj in self._clients:
                            self._client_readable(obj)
        except Stop:
            pass
        finally:
            self.shutdown()

    def shutdown(self):
        self._stopping = True
        for d in self.devices:
            if d.holder is not None:
                d.holder.close()
        for d in self.devices:
            d.remove()
        for c in list(self._clients):
            self._client_close(c)
        if self._control is not None:
            self._sel.unregister(self._control)
            self._control.close()
            self._control = None
            try:
                os.unlink(self.control_path)
            except FileNotFoundError:
                pass

    def stop_from_signal(self, *_):
        if self._stopping:
            return
        self._stopping = True
        raise Stop()

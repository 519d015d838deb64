"""The simulated processor as the host's device layer sees it."""

import json
import socket
import stat
import struct
import time

import pytest

from conftest import MoxsimError, device_path


def open_device(n):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.settimeout(5)
    s.connect(str(device_path(n)))
    return s, s.recv(16)


def packet(seq, command, payload=b"", service=0, flags=0):
    return struct.pack("<HHHBB", 8 + len(payload), seq, command, service, flags) + payload


PING = packet(0xFFEE, 0x0FFF, bytes(8))


def test_devices_are_seqpacket_sockets(moxsim):
    assert moxsim.call("ping")["pong"]
    for n in range(8):
        assert stat.S_ISSOCK(device_path(n).stat().st_mode)
    assert not device_path(8).exists()
    s, verdict = open_device(0)
    assert verdict == b"OPEN"
    assert s.getsockopt(socket.SOL_SOCKET, socket.SO_TYPE) == socket.SOCK_SEQPACKET
    s.close()


def test_device_count_changes_and_reset_restores_it(moxsim):
    held, _ = open_device(7)
    moxsim.call("devices", count=25)
    assert device_path(24).exists() and not device_path(25).exists()
    moxsim.call("devices", count=5)
    assert not device_path(5).exists() and not device_path(7).exists()
    assert held.recv(16) == b""  # its device went away
    moxsim.call("reset")
    assert sorted(p.name for p in device_path(0).parent.iterdir()) == \
        sorted("yxmox-d0ccb%d" % n for n in range(8))


def test_one_opener_per_device_until_closed(moxsim):
    a, va = open_device(3)
    b, vb = open_device(3)
    assert (va, vb) == (b"OPEN", b"BUSY")
    assert b.recv(16) == b""  # a refused opener is hung up on
    a.close()
    c, vc = open_device(3)  # right after the holder's close
    assert vc == b"OPEN"
    c.close()


@pytest.mark.parametrize("state,check", [
    ("absent", lambda n: not device_path(n).exists()),
    ("busy", lambda n: open_device(n)[1] == b"BUSY"),
    ("denied", lambda n: open_device(n)[1] == b"DENY"
     and stat.S_IMODE(device_path(n).stat().st_mode) == 0),
])
def test_device_state_knobs(moxsim, state, check):
    moxsim.call("device", index=2, state=state)
    assert check(2)
    moxsim.call("device", index=2, state="present")
    s, v = open_device(2)
    assert v == b"OPEN"
    s.close()


def test_datagrams_keep_boundaries_and_are_recorded(moxsim):
    s, _ = open_device(1)
    s.send(PING)
    s.send(packet(7, 0x1234, b"abc"))
    assert s.recv(4096) == packet(0xFFEE, 0x0FFF, bytes(8))
    # No module takes command 0x1234: a channel error reply with the same sequence.
    assert s.recv(4096) == packet(7, 0xFFFF, struct.pack("<I", 0xFFFF0001))
    s.close()
    time.sleep(0.05)
    ev = moxsim.traffic(device=1)
    assert sorted(e["dir"] for e in ev) == ["close", "in", "in", "open", "out", "out"]
    assert ev[0]["dir"] == "open" and ev[-1]["dir"] == "close"
    assert bytes.fromhex(ev[1]["hex"]) == PING
    assert all(ev[i]["t"] <= ev[i + 1]["t"] for i in range(len(ev) - 1))
    assert moxsim.traffic(device=0) == []


def test_late_and_dropped_replies(moxsim):
    s, _ = open_device(0)
    moxsim.call("knob", name="reply_delay_ms", value=300, device=0)
    t = time.monotonic()
    s.send(PING)
    s.recv(64)
    assert time.monotonic() - t >= 0.3
    moxsim.call("knob", name="reply_delay_ms", value=0, device=0)
    moxsim.call("knob", name="drop_replies", value=1)
    s.send(PING)
    s.settimeout(0.3)
    with pytest.raises(socket.timeout):
        s.recv(64)
    s.send(PING)
    assert len(s.recv(64)) == 16
    assert "drop" in [e["dir"] for e in moxsim.traffic(device=0)]
    s.close()


def test_negative_drop_count_drops_every_reply(moxsim):
    s, _ = open_device(0)
    moxsim.call("knob", name="drop_replies", value=-1)
    s.settimeout(0.3)
    for _ in range(3):
        s.send(PING)
        with pytest.raises(socket.timeout):
            s.recv(64)
    assert moxsim.call("knob", name="drop_replies")["value"] == -1
    assert [e["dir"] for e in moxsim.traffic(device=0)].count("drop") == 3
    s.close()


def test_frozen_takes_and_answers_nothing_until_thawed(moxsim):
    held, _ = open_device(0)
    moxsim.call("knob", name="frozen", value=True)
    held.send(PING)
    held.settimeout(0.3)
    with pytest.raises(socket.timeout):
        held.recv(64)
    # A new opener is queued, as by a stopped process, and hears no verdict.
    waiting = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    waiting.settimeout(0.3)
    waiting.connect(str(device_path(1)))
    with pytest.raises(socket.timeout):
        waiting.recv(16)
    assert moxsim.call("ping")["pong"]
    moxsim.call("knob", name="frozen", value=False)
    held.settimeout(5)
    waiting.settimeout(5)
    assert len(held.recv(64)) == 16  # the request sent while frozen is answered now
    assert waiting.recv(16) == b"OPEN"
    moxsim.call("knob", name="frozen", value=True)
    moxsim.call("reset")  # thaws
    held.send(PING)
    assert len(held.recv(64)) == 16
    held.close()
    waiting.close()


def test_every_device_goes_at_the_given_request(moxsim):
    s, _ = open_device(2)
    moxsim.call("knob", name="gone_after_requests", value=2)
    s.send(PING)
    assert len(s.recv(64)) == 16
    s.send(PING)
    assert s.recv(64) == b""  # not answered: the device went away under it
    assert not any(device_path(n).exists() for n in range(8))
    assert [e["dir"] for e in moxsim.traffic(device=2)].count("in") == 2
    moxsim.call("reset")
    s2, verdict = open_device(2)
    assert verdict == b"OPEN"
    s2.close()


def test_queued_and_injected_replies(moxsim):
    s, _ = open_device(4)
    moxsim.call("queue", device=4, replies=[
        {"seq": 99, "command": 1},                   # a foreign sequence number
        {"error": 0xFFFF0004},                       # then the request's own
        {"command": 1, "length": 200, "payload_hex": "ab" * 192, "truncate": 20},
    ])
    s.send(packet(5, 0x0042))
    assert s.recv(4096) == packet(99, 1)
    assert s.recv(4096) == packet(5, 0xFFFF, struct.pack("<I", 0xFFFF0004))
    short = s.recv(4096)
    assert len(short) == 20 and struct.unpack("<H", short[:2])[0] == 200
    moxsim.call("inject", device=4, hex="0800010002000000")
    assert s.recv(4096) == bytes.fromhex("0800010002000000")
    s.close()
    with pytest.raises(MoxsimError):
        moxsim.call("inject", device=4, hex="00")  # nobody holds it now


def test_disconnect_and_bad_requests(moxsim):
    s, _ = open_device(5)
    moxsim.call("disconnect", device=5)
    assert s.recv(64) == b""
    for bad in ({"op": "knob", "name": "nope"}, {"op": "device", "index": 42},
                {"op": "device", "index": 0, "state": "odd"}, {"op": "queue", "replies": 3},
                {"op": "nope"}, {"no": "op"}):
        r = moxsim.raw(bad)
        assert r["ok"] is False and r["error"]
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
        c.settimeout(5)
        c.connect(moxsim.path)
        c.sendall(b'not json\n{"op": "ping", "id": 7}\n')
        f = c.makefile("rb")
        assert json.loads(f.readline())["ok"] is False
        assert json.loads(f.readline()) == {"ok": True, "pong": True, "devices": 8, "id": 7}

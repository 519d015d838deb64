"""The simulator's side of the benchmarks' floor: the wire sizes of protected
packets it records by exchange (knob record_sealed, op sealed_exchanges), and
the bare channel (op bare_channel) that answers a replay of them without key
agreement or login."""

import socket
import struct

import pytest
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from conftest import MoxsimError
from test_moxsim import open_device

TAG = 16
COMMAND = 0x0A56


def bump(iv):
    struct.pack_into("<I", iv, 8, (struct.unpack_from("<I", iv, 8)[0] + 1) & 0xFFFFFFFF)


class Bare:
    """A bare loop's end of the channel: seals and opens as the host does."""

    def __init__(self, moxsim, device, exchanges):
        self.sock, verdict = open_device(device)
        assert verdict == b"OPEN"
        keyed = moxsim.call("bare_channel", device=device, exchanges=exchanges)
        self.aead = AESGCM(bytes.fromhex(keyed["key"]))
        self.tx = bytearray.fromhex(keyed["host_tx_iv"])
        self.rx = bytearray.fromhex(keyed["host_rx_iv"])

    def send(self, size, seq):
        sealed = self.aead.encrypt(bytes(self.tx), bytes(size - 8 - TAG), None)
        bump(self.tx)
        self.sock.send(struct.pack("<HHHBB", size, seq, COMMAND, 0, 1) + sealed)

    def recv(self):
        data = self.sock.recv(70000)
        plain = self.aead.decrypt(bytes(self.rx), data[8:], None)
        bump(self.rx)
        length, seq, command, _, flags = struct.unpack_from("<HHHBB", data)
        return {"wire": len(data), "length": length, "seq": seq, "command": command, "flags": flags, "plain": plain}


def test_the_bare_channel_answers_each_request_with_the_recorded_reply_sizes(moxsim):
    # An exchange without a request (replies the host got unasked) is left out.
    bare = Bare(moxsim, 2, [[100, 60, 4096], [0, 80], [200], [56, 24]])
    bare.send(100, 1)
    first, second = bare.recv(), bare.recv()
    assert [(r["wire"], r["length"], r["seq"], r["command"], r["flags"] & 1) for r in (first, second)] == [
        (60, 60, 1, COMMAND | 0x8000, 1), (4096, 4096, 1, COMMAND | 0x8000, 1)]
    assert first["plain"] == bytes(60 - 8 - TAG)
    bare.send(200, 2)  # answered with nothing
    bare.send(56, 3)
    assert bare.recv()["wire"] == 24
    # Past the plan: a protected channel error.
    bare.send(56, 4)
    past = bare.recv()
    assert (past["command"], struct.unpack_from("<I", past["plain"])[0]) == (0xFFFF, 0xFFFF0001)
    bare.sock.settimeout(0.3)
    with pytest.raises(socket.timeout):
        bare.sock.recv(100)


def test_sizes_are_recorded_by_exchange_only_while_the_knob_is_on(moxsim):
    bare = Bare(moxsim, 0, [[100, 60, 70], [56], [56, 24], [56, 24]])
    bare.send(100, 1)
    bare.recv(), bare.recv()
    moxsim.call("knob", name="record_sealed", value=True)
    # A reply before any request of the recording.
    moxsim.call("inject", device=0, raw=False, seq=9, command=COMMAND | 0x8000, payload_hex="00" * 10)
    bare.recv()
    bare.send(56, 2)
    bare.send(56, 3)
    bare.recv()
    assert moxsim.call("sealed_exchanges") == {"ok": True, "exchanges": [[0, 34], [56], [56, 24]], "devices": [0]}
    assert moxsim.call("sealed_exchanges", clear=True)["exchanges"] == [[0, 34], [56], [56, 24]]
    moxsim.call("knob", name="record_sealed", value=False)
    bare.send(56, 4)
    bare.recv()
    assert moxsim.call("sealed_exchanges")["exchanges"] == []


def test_a_reset_forgets_what_was_recorded(moxsim):
    moxsim.call("knob", name="record_sealed", value=True)
    bare = Bare(moxsim, 1, [[56, 24]])
    bare.send(56, 1)
    bare.recv()
    assert moxsim.call("sealed_exchanges")["devices"] == [1]
    moxsim.call("reset")
    assert moxsim.call("sealed_exchanges")["exchanges"] == []


@pytest.mark.parametrize("exchanges,message", [
    ([[56, 23]], "cannot be protected"),          # the smallest reply is 24 bytes
    ([[65536]], "exchanges is a list"),           # sizes fit the 16-bit length
    ([[]], "exchanges is a list"),
    ([56], "exchanges is a list"),
    ("56", "exchanges is a list"),
])
def test_plans_that_cannot_be_answered_are_refused(moxsim, exchanges, message):
    sock, _ = open_device(3)
    with pytest.raises(MoxsimError, match=message):
        moxsim.call("bare_channel", device=3, exchanges=exchanges)
    sock.close()


def test_a_device_nobody_opened_gets_no_bare_channel(moxsim):
    with pytest.raises(MoxsimError, match="device 4 is not open"):
        moxsim.call("bare_channel", device=4, exchanges=[[56, 24]])
    assert Bare(moxsim, 4, [[65535, 65535]]).sock  # the last sizes accepted

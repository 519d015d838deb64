"""Channel security, processor side: the certificate (0x0140), key agreement
(0x0141, RSA key transport or ECDHE on P-384), login (0x0078), credential check
(0x0124) and AES-256-GCM on every eligible packet in both directions.

State per open device (conn.state["sec"]): channel key, the two IVs with their
32-bit little-endian counters in bytes 8..11, the login token. A new open starts
with nothing. The processor's certificate is made at start under a CA of its own.

Knobs:
  corrupt_tag N   the next N protected replies carry a damaged tag
  password_at_check true: a login with the account's user and a wrong password
                  is let in (token, status 0); the credential check then refuses
                  it in its reply's status word
  record_sealed true: every protected packet's size on the wire is recorded, by
                  exchange (a request and the replies sent after it on its open)
Ops:
  security {}     the certificate (hex DER), the CA (hex DER) and per-device state
  sealed_exchanges {clear?}   what record_sealed recorded: "exchanges"
                  [[request size, reply size, ...], ...] (request size 0: replies
                  sent before any request) and the "devices" they went over
  bare_channel {device, exchanges}   keys the device's open connection at once,
                  without key agreement or login, and answers its n-th request
                  with replies of the sizes of exchanges[n][1:] (zero bytes,
                  protected as any reply); answers "key", "host_tx_iv" and
                  "host_rx_iv" (hex). For benchmarks: a bare loop that seals,
                  sends, receives and opens the same packets as the host did,
                  with no host code
"""

import datetime
import hashlib
import hmac
import os
import struct

from cryptography import x509
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives import padding as sympad
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.x509.oid import NameOID

from core import ControlError, Packet

CMD_CERTIFICATE = 0x0140
CMD_KEY_AGREEMENT = 0x0141
CMD_LOGIN = 0x0078
CMD_CREDENTIAL_CHECK = 0x0124
EXEMPT = {0x0002, 0x0140, 0x0141, 0x0FFF}
REPLY_BIT = 0x8000
ACCESS_DENIED = 0xFFFF0004
UNHANDLED = 0xFFFF0001
TAG = 16
TOKEN = 32
CERT_REPLY_SIZE = 3602

# Fixed texts of the ECDHE key derivation, shared with the host.
KDF_LABEL = b"HCHANKEY"
KDF_CONTEXT = b"host-channel/1"


def make_certificates():
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "moxsim test CA")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
          .public_key(ca_key.public_key()).serial_number(1)
          .not_valid_before(now - datetime.timedelta(days=1))
          .not_valid_after(now + datetime.timedelta(days=3650))
          .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "moxsim management processor")])
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(ca_name)
            .public_key(key.public_key()).serial_number(2)
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=3650))
            .sign(ca_key, hashes.SHA256()))
    return ca, cert, key


def derive_key(shared):
    secret = shared.lstrip(b"\0")
    k0 = hashlib.sha384(secret).digest() + bytes(16)
    data = struct.pack("<I", 1) + KDF_LABEL + b"\0" + KDF_CONTEXT + struct.pack("<I", 512)
    return hmac.new(k0, data, hashlib.sha512).digest()[:32]


def bump(iv):
    n = (struct.unpack_from("<I", iv, 8)[0] + 1) & 0xFFFFFFFF
    struct.pack_into("<I", iv, 8, n)


def eligible(data):
    service = data[6]
    command = struct.unpack_from("<H", data, 4)[0]
    return service == 0 and (command & 0x7FFF) not in EXEMPT


def register(sim):
    ca, cert, cert_key = make_certificates()
    cert_der = cert.public_bytes(serialization.Encoding.DER)
    sim.define_knob("corrupt_tag", 0, "protected replies still to send with a damaged tag")
    sim.define_knob("password_at_check", False, "a wrong password passes the login; the credential check refuses it")
    sim.define_knob("record_sealed", False, "record the wire size of every protected packet, by exchange")
    # Protected traffic of every open since the last reset, for benchmarks: the
    # bytes the host sealed (in) and opened (out), GCM's share of each packet.
    totals = {"packets_in": 0, "packets_out": 0, "bytes_in": 0, "bytes_out": 0}
    # What knob record_sealed records: wire sizes by exchange, and the devices.
    recorded = {"exchanges": [], "devices": set()}

    def clear_totals():
        for k in totals:
            totals[k] = 0
        recorded.update(exchanges=[], devices=set())

    sim.on_reset(clear_totals)

    def sec(conn):
        return conn.state.setdefault("sec", {"key": None, "aead": None, "token": None, "ec": None,
                                             "tx": None, "rx": None, "packets_in": 0,
                                             "packets_out": 0, "bad_tags_in": 0})

    def secured_processor():
        return sim.processor["generation"] >= 5

    def status_reply(pkt, size, fill=None, status=0):
        body = bytearray(size - 8)
        struct.pack_into("<I", body, 0, status)
        if fill:
            fill(body)
        return pkt.reply(bytes(body), command=pkt.command | REPLY_BIT)

    def deny(conn, pkt):
        conn.send(pkt.channel_error(ACCESS_DENIED))

    # ---- commands ---------------------------------------------------------
    def handle_certificate(conn, pkt):
        if not secured_processor():
            return False
        st = sec(conn)
        st["ec"] = ec.generate_private_key(ec.SECP384R1())
        point = st["ec"].public_key().public_bytes(serialization.Encoding.X962,
                                                   serialization.PublicFormat.UncompressedPoint)
        sig = cert_key.sign(point, padding.PKCS1v15(), hashes.SHA512())

        def fill(b):
            def put(offset, raw):
                b[offset - 8:offset - 8 + len(raw)] = raw
            put(12, struct.pack("<H", len(cert_der)))
            put(14, cert_der)
            put(3086, struct.pack("<H", len(point)))
            put(3088, point)
            put(3344, struct.pack("<H", len(sig)))
            put(3346, sig)
        conn.send(status_reply(pkt, CERT_REPLY_SIZE, fill))
        return True

    def agree_rsa(raw):
        klen = struct.unpack_from("<H", raw, 8)[0]
        transport = cert_key.decrypt(raw[10:10 + klen], padding.PKCS1v15())
        iv = raw[266:282]
        blen = struct.unpack_from("<H", raw, 284)[0]
        dec = Cipher(algorithms.AES(transport), modes.CBC(iv)).decryptor()
        padded = dec.update(raw[286:286 + blen]) + dec.finalize()
        unpad = sympad.PKCS7(128).unpadder()
        material = unpad.update(padded) + unpad.finalize()
        if len(material) != 64:
            raise ValueError("key block of %d bytes" % len(material))
        return material[:32]

    def agree_ecdhe(st, raw):
        if st["ec"] is None:
            raise ValueError("no processor key issued")
        klen = struct.unpack_from("<H", raw, 8)[0]
        host = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP384R1(), bytes(raw[10:10 + klen]))
        return derive_key(st["ec"].exchange(ec.ECDH(), host))

    def handle_key_agreement(conn, pkt):
        if not secured_processor():
            return False
        st = sec(conn)
        raw = pkt.raw
        want = 1 if sim.processor["security_state"] > 5 else 0
        try:
            if len(raw) < 901 or raw[900] != want:
                raise ValueError("method %r where %d was due" % (raw[900:901], want))
            key = agree_ecdhe(st, raw) if want else agree_rsa(raw)
        except (ValueError, TypeError) as e:
            sim.record(conn, "note", b"", note="key agreement refused: %s" % e)
            conn.send(status_reply(pkt, 28, status=1))
            return True
        tx = bytearray(os.urandom(12))
        st.update(key=key, aead=AESGCM(key), token=None, ec=None,
                  rx=bytearray(raw[884:896]), tx=None)
        # The reply itself goes out in clear; protection starts with the next one.
        conn.send(status_reply(pkt, 28, lambda b: b.__setitem__(slice(4, 20), bytes(tx) + bytes(4))))
        st["tx"] = tx
        return True

    def handle_login(conn, pkt):
        st = sec(conn)
        if st["key"] is None:
            return False
        body = pkt.raw
        user = body[12:140].split(b"\0", 1)[0].decode("utf-8", "replace")
        password = body[140:268].split(b"\0", 1)[0].decode("utf-8", "replace")
        account = sim.processor["account"]
        st["wrong_password"] = password != account.get("password")
        if user == account.get("user") and (not st["wrong_password"] or sim.knob("password_at_check", conn.device)):
            st["token"] = os.urandom(TOKEN)
            privileges = sim.processor["privileges"]

            def fill(b):
                struct.pack_into("<I", b, 20 - 8, privileges)
                b[24 - 8:24 - 8 + TOKEN] = st["token"]
            conn.send(status_reply(pkt, 56, fill))
        else:
            st["token"] = None
            conn.send(status_reply(pkt, 56, status=1))
        return True

    def handle_credential_check(conn, pkt):
        st = sec(conn)
        if st["key"] is None:
            return False
        if sim.processor["login_policy"] == "required" and st["token"] is None:
            deny(conn, pkt)
        elif st["token"] is not None and st.get("wrong_password"):
            conn.send(status_reply(pkt, 24, status=1))
        else:
            conn.send(status_reply(pkt, 24))
        return True

    commands = {CMD_CERTIFICATE: handle_certificate, CMD_KEY_AGREEMENT: handle_key_agreement,
                CMD_LOGIN: handle_login, CMD_CREDENTIAL_CHECK: handle_credential_check}

    def handle(conn, pkt):
        fn = commands.get(pkt.command & 0x7FFF)
        if fn is None or pkt.service != 0 or not pkt.complete:
            return False
        return fn(conn, pkt)

    sim.add_handler(handle, priority=30)

    def unhandled_on_keyed(conn, pkt):
        # A keyed channel's error replies are protected like any other reply.
        if sec(conn)["tx"] is None or sim.knob("unhandled", conn.device) != "error":
            return False
        conn.send(pkt.channel_error(UNHANDLED))
        return True

    sim.add_handler(unhandled_on_keyed, priority=100000)

    # ---- protection -------------------------------------------------------
    def inbound(conn, data):
        st = sec(conn)
        if len(data) < 8 or not eligible(data):
            return data
        if st["key"] is None:
            if secured_processor() and sim.processor["login_policy"] == "required":
                deny(conn, Packet(data))
                return None
            return data
        pkt = Packet(data)
        rx = st["rx"]
        iv = bytes(rx)
        bump(rx)
        st["packets_in"] += 1
        totals["packets_in"] += 1
        totals["bytes_in"] += max(min(pkt.length, len(data)) - 8 - TAG, 0)
        if not pkt.flags & 1 or pkt.length < 8 + TOKEN + TAG or len(data) < pkt.length:
            sim.record(conn, "note", data, note="unprotected or short packet on a keyed channel")
            deny(conn, pkt)
            return None
        try:
            plain = st["aead"].decrypt(iv, data[8:pkt.length], None)
        except InvalidTag:
            st["bad_tags_in"] += 1
            sim.record(conn, "note", data, note="bad tag")
            deny(conn, pkt)
            return None
        if sim.knob("record_sealed", conn.device):
            st["exchange"] = [len(data)]
            recorded["exchanges"].append(st["exchange"])
            recorded["devices"].add(conn.index)
        token, body = plain[-TOKEN:], plain[:-TOKEN]
        # The bare loop's channel never logs in.
        if (st.get("plan") is None and sim.processor["login_policy"] == "required"
                and (pkt.command & 0x7FFF) != CMD_LOGIN and (st["token"] is None or token != st["token"])):
            sim.record(conn, "note", b"", note="missing or wrong login token")
            deny(conn, pkt)
            return None
        out = bytearray(data[:8]) + body
        struct.pack_into("<H", out, 0, len(out))
        return bytes(out)

    def outbound(conn, data):
        st = sec(conn)
        if st["tx"] is None or len(data) < 8 or not eligible(data):
            return data
        tx = st["tx"]
        iv = bytes(tx)
        bump(tx)
        st["packets_out"] += 1
        totals["packets_out"] += 1
        totals["bytes_out"] += len(data) - 8
        sealed = bytearray(st["aead"].encrypt(iv, bytes(data[8:]), None))
        left = sim.knob("corrupt_tag", conn.device) or 0
        if left > 0:
            sim._decrement_knob("corrupt_tag", conn.device)
            sealed[-1] ^= 0x5A
        head = bytearray(data[:8])
        struct.pack_into("<H", head, 0, (struct.unpack_from("<H", head, 0)[0] + TAG) & 0xFFFF)
        head[7] |= 1
        if sim.knob("record_sealed", conn.device):
            if st.get("exchange") is None:
                st["exchange"] = [0]
                recorded["exchanges"].append(st["exchange"])
            st["exchange"].append(len(head) + len(sealed))
            recorded["devices"].add(conn.index)
        return bytes(head + sealed)

    sim.add_filter(inbound=inbound, outbound=outbound)

    def op_security(req):
        devices = {}
        for d in sim.devices:
            if d.holder is not None and "sec" in d.holder.state:
                st = d.holder.state["sec"]
                devices[str(d.index)] = {
                    "keyed": st["key"] is not None, "logged_in": st["token"] is not None,
                    "rx_iv": bytes(st["rx"]).hex() if st["rx"] else None,
                    "tx_iv": bytes(st["tx"]).hex() if st["tx"] else None,
                    "packets_in": st["packets_in"], "packets_out": st["packets_out"],
                    "bad_tags_in": st["bad_tags_in"]}
        return {"certificate_hex": cert_der.hex(),
                "ca_hex": ca.public_bytes(serialization.Encoding.DER).hex(),
                "devices": devices, "totals": dict(totals)}

    sim.add_control_op("security", op_security)

    def op_sealed_exchanges(req):
        out = {"exchanges": [list(e) for e in recorded["exchanges"]], "devices": sorted(recorded["devices"])}
        if req.get("clear"):
            recorded.update(exchanges=[], devices=set())
            for d in sim.devices:
                if d.holder is not None and "sec" in d.holder.state:
                    d.holder.state["sec"]["exchange"] = None
        return out

    sim.add_control_op("sealed_exchanges", op_sealed_exchanges)

    # ---- the bare loop's channel (benchmarks) ------------------------------
    def op_bare_channel(req):
        d = sim.device(req.get("device"))
        if d.holder is not None:
            sim._drain(d.holder)
        if d.holder is None:
            raise ControlError("device %d is not open" % d.index)
        plan = req.get("exchanges")
        if not isinstance(plan, list) or not all(
                isinstance(e, list) and e and all(isinstance(n, int) and 0 <= n < 65536 for n in e) for e in plan):
            raise ControlError("exchanges is a list of [request size, reply size, ...] lists")
        for e in plan:
            if any(n < 8 + TAG for n in e[1:]):
                raise ControlError("a reply of %d bytes cannot be protected" % min(e[1:]))
        key, rx, tx = os.urandom(32), bytearray(os.urandom(12)), bytearray(os.urandom(12))
        st = sec(d.holder)
        st.update(key=key, aead=AESGCM(key), token=None, ec=None, rx=rx, tx=tx,
                  plan=[list(e[1:]) for e in plan if e[0] > 0], exchange=None)
        return {"key": key.hex(), "host_tx_iv": bytes(rx).hex(), "host_rx_iv": bytes(tx).hex()}

    sim.add_control_op("bare_channel", op_bare_channel)

    def handle_bare(conn, pkt):
        st = conn.state.get("sec")
        if not st or st.get("plan") is None:
            return False
        if not st["plan"]:
            conn.send(pkt.channel_error(UNHANDLED))
            return True
        for size in st["plan"].pop(0):
            conn.send(pkt.reply(bytes(size - 8 - TAG), command=pkt.command | REPLY_BIT))
        return True

    sim.add_handler(handle_bare, priority=1)

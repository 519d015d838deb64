"""Channel ping: the host's 16-byte ping (sequence 0xFFEE, command 0x0FFF)
comes back as a 16-byte reply with the same header and a zero payload."""

PING_SEQ = 0xFFEE
PING_COMMAND = 0x0FFF


def register(sim):
    sim.define_knob("ping_answer", True, "whether pings are answered")

    def handle(conn, pkt):
        if pkt.seq != PING_SEQ or pkt.command != PING_COMMAND or pkt.service != 0:
            return False
        if sim.knob("ping_answer", conn.device):
            conn.send(pkt.reply(bytes(8)))
        return True

    sim.add_handler(handle, priority=10)

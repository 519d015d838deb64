#!/usr/bin/python3
"""A system-log listener for the sandbox: binds the datagram socket /dev/log
and appends one JSON line per received message to the records file, so that
tests can read what a program sent to syslog(3).

Each line holds: raw (the datagram, text with undecodable bytes escaped),
priority, facility, severity, timestamp, ident, pid (null when absent) and
message. A datagram that is not in the BSD form keeps only raw and message.
"""

import argparse
import json
import os
import re
import signal
import socket
import sys

BSD = re.compile(r"^<(\d{1,3})>([A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d) ([^\s\[:]+)(?:\[(\d+)\])?: ?(.*)\Z", re.S)


def parse(data):
    text = data.decode("utf-8", "backslashreplace")
    rec = {"raw": text}
    m = BSD.match(text)
    if not m:
        rec["message"] = text
        return rec
    pri = int(m.group(1))
    rec.update(priority=pri, facility=pri >> 3, severity=pri & 7, timestamp=m.group(2),
               ident=m.group(3), pid=int(m.group(4)) if m.group(4) else None,
               message=m.group(5))
    return rec


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--socket", default="/dev/log")
    ap.add_argument("--records", required=True)
    ap.add_argument("--ready-file", help="created once the socket is bound")
    args = ap.parse_args()

    try:
        os.unlink(args.socket)
    except FileNotFoundError:
        pass
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(args.socket)
    os.chmod(args.socket, 0o666)
    out = open(args.records, "a", encoding="utf-8")

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    if args.ready_file:
        open(args.ready_file, "w").close()

    sock.settimeout(0.05)
    while True:
        try:
            data = sock.recv(65536)
        except socket.timeout:
            if stopping:
                break
            continue
        except InterruptedError:
            continue
        out.write(json.dumps(parse(data)) + "\n")
        out.flush()
    out.close()
    sock.close()
    try:
        os.unlink(args.socket)
    except OSError:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

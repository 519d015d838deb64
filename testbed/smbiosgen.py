#!/usr/bin/env python3
"""Writes an SMBIOS table file as the host exposes it: the 31-byte 2.x entry
point followed by the structure table (types 0, 1, 2, 3, the maker's OEM
records 193, 195, 216, 224, 229 and the end record 127).

  smbiosgen.py [--preset tpm|tpm-disabled|no-tpm] [--tpm-status N] [--layout] -o FILE

--layout prints one line per record: type, handle, file offset, formatted length.
"""
import argparse
import struct
import sys

PRESETS = {"tpm": 0x01, "tpm-disabled": 0x02, "no-tpm": None}


def record(rtype, handle, formatted, strings=()):
    head = struct.pack("<BBH", rtype, 4 + len(formatted), handle)
    if strings:
        tail = b"".join(s.encode() + b"\0" for s in strings) + b"\0"
    else:
        tail = b"\0\0"
    return head + bytes(formatted) + tail


def bios():
    f = bytearray(20)  # offsets 4..23
    f[0], f[1], f[4] = 1, 2, 3  # vendor, version, release date
    f[16], f[17], f[18], f[19] = 2, 68, 1, 17  # BIOS 2.68, EC 1.17
    return record(0, 0x0000, f, ["Zeta Systems", "Z46", "07/14/2026"])


def system():
    f = bytearray(23)  # offsets 4..26
    f[0], f[1], f[2], f[3] = 1, 2, 3, 4
    f[4:20] = bytes(range(0x10, 0x20))  # UUID
    f[20] = 6
    f[21], f[22] = 5, 6  # SKU, family
    return record(1, 0x0100, f, ["Zeta", "Zeta Server Z9", "1.0", "SRV0001", "SKU-42", "Z9"])


def baseboard():
    f = bytearray(11)  # offsets 4..14
    f[0], f[1], f[2], f[3], f[4] = 1, 2, 3, 4, 0
    return record(2, 0x0200, f, ["Zeta Board Co", "Board 7", "Rev A", "BRD-123"])


def chassis():
    f = bytearray(17)  # offsets 4..20
    f[0], f[1], f[2], f[3], f[4] = 1, 0x17, 0, 2, 3
    return record(3, 0x0300, f, ["Zeta Chassis", "CHS-9", "ASSET-5"])


def rom_info():
    f = bytearray(24)  # offsets 4..27
    f[2], f[3], f[4], f[5] = 1, 2, 3, 4  # bb date, rom name, rom date, power pic
    for i in range(6):  # CPLD versions, little-endian at 10 + 2n
        struct.pack_into("<H", f, 6 + 2 * i, 0x0100 + i)
    for i in range(6):  # CPLD names at 22 + n
        f[18 + i] = 5 + i
    names = ["CPLD-%d" % i for i in range(6)]
    return record(193, 0xC100, f, ["04/01/2026", "Z46", "07/14/2026", "PIC 1.0"] + names)


def system_id():
    f = bytearray(3)  # offsets 4..6
    f[0] = 1
    struct.pack_into("<H", f, 1, 0x0241)
    return record(195, 0xC300, f, ["$ZE01"])


def version(handle, fw_type, name, text, extra=b""):
    f = bytearray(19)  # offsets 4..22
    struct.pack_into("<H", f, 0, fw_type)
    f[2], f[3] = 1, 2  # name, version strings at 6 and 7
    f[4:4 + len(extra)] = extra
    return record(216, handle, f, [name, text])


def versions():
    sps = struct.pack(">BHHHH", 0, 4, 1, 0x12, 0x300)  # BE words at offsets 9..16
    return [
        version(0xD800, 1, "System ROM", "v2.68 (07/14/2026)"),
        version(0xD801, 3, "Boot Block", "05/09/2026"),
        version(0xD802, 4, "Power PIC", "1.0.9"),
        # CPLD version: high byte at offset 10, low byte at 11
        version(0xD803, 8, "System Programmable Logic Device", "0x2C", bytes([0, 0, 0x00, 0x2C])),
        version(0xD804, 8, "Backplane CPLD", "0x105", bytes([0, 0, 0x01, 0x05])),
        version(0xD805, 9, "SPS Firmware", "4.1.18.768", sps),
    ]


def tpm(status):
    f = bytearray(7)  # offsets 4..10
    f[0] = status
    f[2] = 0x02  # TPM 2.0
    return record(224, 0xE000, f)


def reserved_memory():
    f = bytearray(32)
    f[0:4] = b"$ZAM"
    struct.pack_into("<QI", f, 4, 0x7F000000, 0x1000)
    f[16:20] = b"BMS$"  # stored with its bytes reversed
    struct.pack_into("<QI", f, 20, 0x7E000000, 0x2000)
    return record(229, 0xE500, f)


def build(tpm_status):
    recs = [bios(), system(), baseboard(), chassis(), rom_info(), system_id()] + versions()
    if tpm_status is not None:
        recs.append(tpm(tpm_status))
    recs += [reserved_memory(), record(127, 0x7F00, b"")]
    return recs


def entry_point(table_length, count):
    ep = bytearray(31)
    ep[0:4] = b"_SM_"
    ep[5], ep[6], ep[7] = 31, 2, 8
    struct.pack_into("<H", ep, 8, 256)
    ep[16:21] = b"_DMI_"
    struct.pack_into("<HIH", ep, 22, table_length, 0x000E0000, count)
    ep[30] = 0x28
    ep[21] = (-sum(ep[16:31])) & 0xFF
    ep[4] = (-sum(ep)) & 0xFF
    return bytes(ep)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--preset", choices=sorted(PRESETS), default="tpm")
    p.add_argument("--tpm-status", type=lambda s: int(s, 0), help="status byte of the TPM record")
    p.add_argument("--layout", action="store_true")
    p.add_argument("-o", "--output", required=True)
    a = p.parse_args()
    status = PRESETS[a.preset] if a.tpm_status is None else a.tpm_status
    recs = build(status)
    table = b"".join(recs)
    data = entry_point(len(table), len(recs)) + table
    with open(a.output, "wb") as f:
        f.write(data)
    if a.layout:
        at = 31
        for r in recs:
            rtype, length, handle = struct.unpack_from("<BBH", r)
            print(rtype, handle, at, length)
            at += len(r)
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Decoding of what feeders put into the health log: the 96-byte code and field
descriptors and the data records laid out by those descriptors. Helpers of
modules/kydlog.py.

Descriptor (code or field), as the host sends it:
  0  0x84 for a code, with 0x0C added (0x8C) for a field
  1  class number (low byte)      2  code
  3  field index (fields)         4  severity (bits 0-3), field type (bits 4-7)
  5  field size (fields)          6  1
  8  name, NUL-padded (88 bytes)

A record is read field by field in index order: a field of size N > 0 takes N
bytes (shown as hex, and as the byte list "bytes"); a field of size 0 is text
up to its NUL. What is left after the last field is kept as "rest".
"""

CODE_MARK = 0x84
FIELD_MARK = 0x8C


def _name(raw):
    return raw.split(b"\0", 1)[0].decode("utf-8", "backslashreplace")


def descriptor(data):
    """One 96-byte descriptor as a dict (kind "code", "field" or "unknown")."""
    data = bytes(data)
    if len(data) != 96:
        return {"kind": "unknown", "hex": data.hex()}
    kind = {CODE_MARK: "code", FIELD_MARK: "field"}.get(data[0], "unknown")
    d = {"kind": kind, "mark": data[0], "class": data[1], "code": data[2],
         "severity": data[4] & 0x0F, "byte6": data[6], "name": _name(data[8:])}
    if kind == "field":
        d.update(index=data[3], type=data[4] >> 4, size=data[5])
    return d


def codes_of(descriptors):
    """Code and field descriptors (decoded dicts, in the order sent) gathered
    per (class, code): {"name", "severity", "fields": [by index]}; a later
    descriptor of the same code or field replaces an earlier one."""
    codes = {}
    for d in descriptors:
        if d["kind"] not in ("code", "field"):
            continue
        entry = codes.setdefault((d["class"], d["code"]), {"name": None, "severity": None, "fields": {}})
        if d["kind"] == "code":
            entry["name"], entry["severity"] = d["name"], d["severity"]
        else:
            entry["fields"][d["index"]] = {"index": d["index"], "type": d["type"], "size": d["size"],
                                           "name": d["name"], "severity": d["severity"]}
    for entry in codes.values():
        entry["fields"] = [entry["fields"][i] for i in sorted(entry["fields"])]
    return codes


def record(data, fields):
    """A data record read by its code's fields: {"fields": {name: value}, "rest": hex}
    with "complete" false when the data ran out or a text had no NUL."""
    data = bytes(data)
    out, pos, complete = {}, 0, True
    for f in fields:
        if f["size"] > 0:
            chunk = data[pos:pos + f["size"]]
            if len(chunk) < f["size"]:
                complete = False
            out[f["name"]] = {"hex": chunk.hex(), "bytes": list(chunk)}
            pos += len(chunk)
        else:
            end = data.find(b"\0", pos)
            if end < 0:
                complete = False
                end = len(data)
            out[f["name"]] = data[pos:end].decode("utf-8", "backslashreplace")
            pos = min(end + 1, len(data))
    return {"fields": out, "rest": data[pos:].hex(), "complete": complete}

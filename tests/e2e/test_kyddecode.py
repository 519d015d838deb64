"""moxsim's reading of health-log descriptors and records, and its way of
forgetting feeders, checked on their own."""

import kyddecode
import pytest
from control import MoxsimError

FIELDS = [{"index": 0, "type": 2, "size": 2, "name": "Flags"},
          {"index": 1, "type": 1, "size": 0, "name": "Guid"},
          {"index": 2, "type": 1, "size": 0, "name": "Data"}]


def desc(mark, cls, code, index, sev_type, size, name):
    return bytes([mark, cls, code, index, sev_type, size, 1, 0]) + name.encode().ljust(88, b"\0")


def test_descriptors_gather_per_code_and_later_ones_replace_earlier():
    ds = [desc(0x84, 33, 1, 0, 5, 0, "Logs"),
          desc(0x8C, 33, 1, 1, 0x15, 0, "Guid"),
          desc(0x8C, 33, 1, 0, 0x25, 2, "Old"),
          desc(0x8C, 33, 1, 0, 0x25, 2, "Flags"),
          b"\x84" * 95]
    decoded = [kyddecode.descriptor(d) for d in ds]
    assert decoded[-1]["kind"] == "unknown"
    codes = kyddecode.codes_of(decoded)
    assert list(codes) == [(33, 1)]
    entry = codes[(33, 1)]
    assert (entry["name"], entry["severity"]) == ("Logs", 5)
    assert [(f["index"], f["type"], f["size"], f["name"]) for f in entry["fields"]] == \
        [(0, 2, 2, "Flags"), (1, 1, 0, "Guid")]


def test_records_read_by_their_fields():
    cases = [
        (b"\0\3g\0d\xc3\xa9\0", {"Flags": [0, 3], "Guid": "g", "Data": "d\u00e9"}, True, ""),
        (b"\0\1g\0text", {"Flags": [0, 1], "Guid": "g", "Data": "text"}, False, ""),
        (b"\0\2g\0d\0extra", {"Flags": [0, 2], "Guid": "g", "Data": "d"}, True, "6578747261"),
        (b"\0", {"Flags": [0], "Guid": "", "Data": ""}, False, ""),
    ]
    for data, fields, complete, rest in cases:
        r = kyddecode.record(data, FIELDS)
        got = {k: (v["bytes"] if isinstance(v, dict) else v) for k, v in r["fields"].items()}
        assert (got, r["complete"], r["rest"]) == (fields, complete, rest), data


def test_forget_op_takes_now_or_field(moxsim):
    moxsim.call("kyd_forget", at="now")
    moxsim.call("kyd_forget", at="field")
    with pytest.raises(MoxsimError):
        moxsim.call("kyd_forget", at="later")
    decoded = moxsim.call("kyd_decoded")
    assert decoded["feeders"] == [] and decoded["records"] == []

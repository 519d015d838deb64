"""The REST service's scripted replies, its provider-header rule, its schema and
registry stores and its security-state session rule, on the loopback port."""

import gzip
import http.client
import json
import socket

import pytest

from conftest import MoxsimError
from conftest import redfish_request as request

PROVIDER = {"X-QVRN-HOX-PROVIDER-ID": "VOB-PROVIDER"}


@pytest.fixture
def open_tree(moxsim):
    moxsim.call("knob", name="redfish_require_session", value=False)
    moxsim.call("redfish_requests", clear=True)
    return moxsim


def test_scripted_replies_come_in_order_then_the_handler(open_tree):
    m = open_tree
    m.call("redfish_script", method="get", path="/redfish/v1/Systems/1/", replies=[
        {"status": 401, "json": {"error": {"@Message.ExtendedInfo": [{"MessageId": "A"}]}}},
        {"status": 200, "text": "", "headers": {"X-Test": "1"}},
        {"status": 200, "hex": "00017b7d"},
        {"status": 202, "headers": [["Location", "/redfish/v1/TaskService/Tasks/1"]], "text": "{}"},
    ])
    # Other methods and paths are not touched by the script.
    assert request("PATCH", "/redfish/v1/Systems/1", {"A": 1}, PROVIDER)[0] == 200
    status, _, body = request("GET", "/redfish/v1/systems/1")
    assert status == 401 and json.loads(body)["error"]["@Message.ExtendedInfo"][0]["MessageId"] == "A"
    status, headers, body = request("GET", "/redfish/v1/Systems/1")
    assert (status, body, headers["X-Test"]) == (200, b"", "1")
    assert request("GET", "/redfish/v1/Systems/1")[2] == b"\x00\x01{}"
    status, headers, _ = request("GET", "/redfish/v1/Systems/1")
    assert status == 202 and headers["Location"] == "/redfish/v1/TaskService/Tasks/1"
    status, _, body = request("GET", "/redfish/v1/Systems/1")
    assert status == 200 and json.loads(body)["@odata.id"] == "/redfish/v1/Systems/1"
    log = [e for e in m.call("redfish_requests")["requests"] if e["method"] == "GET"]
    assert [e.get("scripted") for e in log] == [0, 1, 2, 3, None]
    assert m.call("redfish_script")["scripts"] == [{"method": "GET", "path": "/redfish/v1/systems/1", "left": 0}]


def test_scripted_no_reply_and_append_and_refusals(open_tree):
    m = open_tree
    m.call("redfish_script", method="GET", path="/redfish/v1/", replies=[{"no_reply": True}])
    m.call("redfish_script", method="GET", path="/redfish/v1/", replies=[{"status": 500, "text": "{}"}],
           append=True)
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError, socket.timeout)):
        request("GET", "/redfish/v1/")
    assert request("GET", "/redfish/v1/")[0] == 500
    assert request("GET", "/redfish/v1/")[0] == 200
    assert m.call("redfish_requests")["requests"][0]["no_reply"] is True
    for bad in ({"replies": [{"status": 99}]}, {"replies": [{"status": 1000}]}, {"replies": "x"}, {"replies": [1]}):
        with pytest.raises(MoxsimError):
            m.call("redfish_script", method="GET", path="/x", **bad)
    # A script runs ahead of the session check; a reset drops it.
    m.call("knob", name="redfish_require_session", value=True)
    m.call("redfish_script", method="GET", path="/redfish/v1/Systems/1", replies=[{"status": 204}])
    assert request("GET", "/redfish/v1/Systems/1")[0] == 204
    m.call("redfish_script", method="GET", path="/redfish/v1/Systems/1", replies=[{"status": 204}])
    m.call("reset")
    assert m.call("redfish_script")["scripts"] == []


def test_writes_need_the_provider_header(open_tree):
    m = open_tree
    m.call("knob", name="redfish_require_provider", value=True)
    user, password = next(iter(m.call("redfish_accounts")["accounts"].items()))
    # Login and logout are exempt.
    status, headers, _ = request("POST", "/redfish/v1/SessionService/Sessions/",
                                 {"UserName": user, "Password": password})
    assert status == 201
    session = headers["Location"].split("8000", 1)[1]
    cases = [("PATCH", "/redfish/v1/Systems/1", {"A": 1}), ("POST", "/redfish/v1/Systems", {"Name": "n"}),
             ("PUT", "/redfish/v1/Systems/9", {"Name": "n"})]
    for method, path, body in cases:
        assert request(method, path, body)[0] == 400
        assert request(method, path, body, {"X-QVRN-HOX-PROVIDER-ID": "OTHER"})[0] == 400
        assert request(method, path, body, PROVIDER)[0] in (200, 201)
    assert request("DELETE", "/redfish/v1/Systems/9")[0] == 400
    assert request("DELETE", "/redfish/v1/Systems/9", None, PROVIDER)[0] == 204
    assert request("GET", "/redfish/v1/Systems/1")[0] == 200
    assert request("DELETE", session)[0] == 204
    log = m.call("redfish_requests")["requests"]
    marks = [(e["method"], e.get("provider"), e.get("refused")) for e in log]
    assert marks[0] == ("POST", None, None)
    assert ("PATCH", False, "provider header missing") in marks and ("PATCH", True, None) in marks
    assert marks[-2] == ("GET", None, None) and marks[-1] == ("DELETE", None, None)
    # Off (the default), writes without it are served but still marked.
    m.call("knob", name="redfish_require_provider", value=False)
    assert request("PATCH", "/redfish/v1/Systems/1", {"A": 2})[0] == 200
    assert m.call("redfish_requests")["requests"][-1]["provider"] is False


def test_gzip_uploads_to_the_stores(open_tree):
    m = open_tree
    registry = {"Id": "vobreg", "Messages": {"Ok": {"Message": "done"}}}
    data = gzip.compress(json.dumps(registry).encode())
    path = "/redfish/v1/registrystore/registries/en/vobreg.v2_4_0.vobreg/"
    gz = dict(PROVIDER, **{"Content-Encoding": "gzip", "Content-Type": "application/json"})
    assert request("PUT", path, data, gz)[0] == 201
    assert request("PUT", path, data, gz)[0] == 200
    stored = m.call("redfish_stores", path=path)["stores"]
    assert len(stored) == 1 and bytes.fromhex(stored[0]["hex"]) == data
    assert stored[0]["json"] == registry and stored[0]["puts"] == 2
    status, _, body = request("GET", path)
    assert status == 200 and json.loads(body)["Messages"] == registry["Messages"]
    schema = "/redfish/v1/schemastore/en/VOB.v2_4_0.json/"
    refused = [
        (gzip.compress(b"{}"), dict(PROVIDER, **{"Content-Type": "application/json"})),  # no encoding
        (b"{}", gz),                                                                       # not gzip
        (gzip.compress(b"{not json"), gz),
        (gzip.compress(b"\xff\xfe"), gz),
        (data[:-4], gz),                                                                   # cut short
    ]
    for body, headers in refused:
        assert request("PUT", schema, body, headers)[0] == 400
    log = [e for e in m.call("redfish_requests")["requests"] if e["path"] == schema]
    assert len(log) == len(refused) and all(e.get("refused") for e in log)
    assert m.call("redfish_stores", path=schema)["stores"] == []
    # The store root itself and other trees are ordinary resources.
    assert request("PUT", "/redfish/v1/schemastore/", {"A": 1}, PROVIDER)[0] in (200, 201)


def test_tokenless_requests_follow_the_security_state(moxsim):
    moxsim.call("knob", name="redfish_require_session", value="security_state")
    for state, expected in ((3, 200), (4, 401), (5, 401), (6, 401)):
        moxsim.call("preset", name="gen5-rsa" if state <= 5 else "gen5-ecdhe",
                    **({"state": state} if state <= 5 else {}))
        moxsim.call("knob", name="redfish_require_session", value="security_state")
        assert request("GET", "/redfish/v1/Systems/1")[0] == expected, state

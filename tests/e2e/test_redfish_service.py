"""The simulated processor's REST service as a standard client sees it on the
loopback port: sessions, the resource store and its control ops."""

import base64
import http.client
import json

import pytest

from conftest import MoxsimError


def request(method, path, body=None, token=None, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", 8000, timeout=10)
    h = dict(headers or {})
    if token:
        h["X-Auth-Token"] = token
    data = None
    if body is not None:
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        h.setdefault("Content-Type", "application/json")
    c.request(method, path, body=data, headers=h)
    r = c.getresponse()
    raw = r.read()
    c.close()
    value = json.loads(raw) if raw else None
    return r.status, r.headers, value


def account(moxsim):
    accounts = moxsim.call("redfish_accounts")["accounts"]
    return next(iter(accounts.items()))


def login(user, password):
    status, headers, _ = request("POST", "/redfish/v1/SessionService/Sessions/",
                                 {"UserName": user, "Password": password})
    assert status == 201
    return headers["X-Auth-Token"], headers["Location"]


def test_sessions_guard_the_tree(moxsim):
    assert moxsim.call("redfish_http")["port"] == 8000
    # The service root is public; everything else needs a session.
    status, _, root = request("GET", "/redfish/v1/")
    assert status == 200 and root["Systems"] == {"@odata.id": "/redfish/v1/Systems"}
    assert "@moxsim.public" not in root
    status, headers, value = request("GET", "/redfish/v1/Systems/1")
    assert status == 401 and "NoValidSession" in json.dumps(value)
    assert request("GET", "/redfish/v1/Systems/1", token="0" * 32)[0] == 401
    user, password = account(moxsim)
    assert (user, password) == ("admin", "secret")  # the processor's channel account
    assert request("POST", "/redfish/v1/SessionService/Sessions",
                   {"UserName": user, "Password": "wrong"})[0] == 401

    token, location = login(user, password)
    assert location.startswith("http://127.0.0.1:8000/redfish/v1/SessionService/Sessions/")
    status, _, system = request("GET", "/REDFISH/v1/systems/1/", token=token)
    assert status == 200 and system["@odata.id"] == "/redfish/v1/Systems/1"
    sessions = moxsim.call("redfish_sessions")["sessions"]
    assert [s["token"] for s in sessions] == [token]
    members = request("GET", "/redfish/v1/SessionService/Sessions", token=token)[2]["Members"]
    assert members == [{"@odata.id": location[len("http://127.0.0.1:8000"):]}]

    # Logout ends the session; its token is refused afterwards.
    assert request("DELETE", location[len("http://127.0.0.1:8000"):], token=token)[0] == 204
    assert request("GET", "/redfish/v1/Systems/1", token=token)[0] == 401
    assert moxsim.call("redfish_sessions")["sessions"] == []

    # Standard clients may use Basic credentials instead.
    basic = "Basic " + base64.b64encode(b"admin:secret").decode()
    assert request("GET", "/redfish/v1/Systems/1", headers={"Authorization": basic})[0] == 200
    basic = "Basic " + base64.b64encode(b"admin:nope").decode()
    assert request("GET", "/redfish/v1/Systems/1", headers={"Authorization": basic})[0] == 401

    moxsim.call("redfish_accounts", accounts={"ops": "s3cr\"et"})
    assert request("POST", "/redfish/v1/SessionService/Sessions",
                   {"UserName": user, "Password": password})[0] == 401
    login("ops", "s3cr\"et")

    moxsim.call("knob", name="redfish_require_session", value=False)
    assert request("GET", "/redfish/v1/Systems/1")[0] == 200
    assert request("GET", "/redfish/v1/Systems/1", token="bad")[0] == 401


def test_store_methods(moxsim):
    token, _ = login(*account(moxsim))
    status, headers, member = request("POST", "/redfish/v1/Systems", {"Name": "Second", "Tags": {"a": 1}},
                                      token=token)
    assert status == 201
    assert headers["Location"] == "http://127.0.0.1:8000/redfish/v1/Systems/2"
    assert member["@odata.id"] == "/redfish/v1/Systems/2" and member["Id"] == "2"
    coll = request("GET", "/redfish/v1/Systems", token=token)[2]
    assert coll["Members@odata.count"] == 2

    status, _, patched = request("PATCH", "/redfish/v1/systems/2", {"Tags": {"b": 2, "a": None}, "Model": "X"},
                                 token=token)
    assert status == 200 and patched["Tags"] == {"b": 2} and patched["Model"] == "X"
    assert patched["@odata.id"] == "/redfish/v1/Systems/2"

    status, _, put = request("PUT", "/redfish/v1/Systems/2", {"Name": "Only"}, token=token)
    assert status == 200 and put == {"Name": "Only", "@odata.id": "/redfish/v1/Systems/2"}
    assert request("PUT", "/redfish/v1/Fresh", {"A": 1}, token=token)[0] == 201
    assert moxsim.call("redfish_get", path="/redfish/v1/fresh")["resource"]["A"] == 1

    assert request("DELETE", "/redfish/v1/Systems/2", token=token)[0] == 204
    assert request("GET", "/redfish/v1/Systems/2", token=token)[0] == 404
    coll = request("GET", "/redfish/v1/Systems", token=token)[2]
    assert coll["Members"] == [{"@odata.id": "/redfish/v1/Systems/1"}]
    assert request("DELETE", "/redfish/v1/Systems/2", token=token)[0] == 404
    assert request("PATCH", "/redfish/v1/Nowhere", {"a": 1}, token=token)[0] == 404
    assert request("POST", "/redfish/v1/Systems/1", {"a": 1}, token=token)[0] == 405

    # A malformed body is refused and logged with its error.
    moxsim.call("redfish_requests", clear=True)
    assert request("PATCH", "/redfish/v1/Systems/1", b"{not json", token=token)[0] == 400
    log = moxsim.call("redfish_requests")["requests"]
    assert log[-1]["method"] == "PATCH" and "not JSON" in log[-1]["error"]


def test_resources_by_control_and_redirects(moxsim):
    token, _ = login(*account(moxsim))
    moxsim.call("redfish_put", path="/redfish/v1/Old", resource={"@moxsim.redirect":
                                                                "https://127.0.0.1/redfish/v1/Systems/1"})
    status, headers, _ = request("GET", "/redfish/v1/old", token=token)
    assert status == 308 and headers["Location"] == "https://127.0.0.1/redfish/v1/Systems/1"

    moxsim.call("redfish_put", path="/redfish/v1/Big", resource={"Blob": "x" * (1 << 20)})
    status, _, big = request("GET", "/redfish/v1/Big", token=token)
    assert status == 200 and len(big["Blob"]) == 1 << 20
    assert "/redfish/v1/Big" in moxsim.call("redfish_paths")["paths"]

    moxsim.call("redfish_delete", path="/redfish/v1/Big")
    assert request("GET", "/redfish/v1/Big", token=token)[0] == 404
    with pytest.raises(MoxsimError):
        moxsim.call("redfish_delete", path="/redfish/v1/Big")
    with pytest.raises(MoxsimError):
        moxsim.call("redfish_put", path="/redfish/v1/Bad", resource=[1, 2])

    # A reset brings the tree, accounts and sessions back to the data files.
    moxsim.call("redfish_put", path="/redfish/v1/Systems/1", resource={"Name": "changed"})
    moxsim.call("reset")
    assert moxsim.call("redfish_get", path="/redfish/v1/Systems/1")["resource"]["Name"] == "Computer System"
    assert moxsim.call("redfish_sessions")["sessions"] == []
    assert request("GET", "/redfish/v1/Systems/1", token=token)[0] == 401

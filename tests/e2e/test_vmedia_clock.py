"""The simulated processor's virtual media and clock on the loopback port, as
standard clients (python3-sushy, redfishtool) and plain HTTP see them."""

import datetime
import json
import subprocess

import sushy
from sushy import auth

from test_redfish_service import account, login, request

VM = "/redfish/v1/Managers/1/VirtualMedia"


def test_sushy_lists_the_managers_virtual_media_with_their_media_types(moxsim):
    user, password = account(moxsim)
    root = sushy.Sushy("http://127.0.0.1:8000/redfish/v1", auth=auth.BasicAuth(user, password))
    manager = root.get_manager("/redfish/v1/Managers/1")
    found = {vm.identity: ([str(t.value) for t in vm.media_types], vm.inserted)
             for vm in manager.virtual_media.get_members()}
    assert found == {"1": (["Floppy", "USBStick"], False), "2": (["CD", "DVD"], False)}


def test_redfishtool_reads_the_collection_and_a_device(moxsim):
    user, password = account(moxsim)
    base = ["redfishtool", "-r", "127.0.0.1:8000", "-S", "Never", "-u", user, "-p", password, "raw", "GET"]
    out = subprocess.run(base + [VM], capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    members = [m["@odata.id"] for m in json.loads(out.stdout)["Members"]]
    assert members == [VM + "/1", VM + "/2"]
    out = subprocess.run(base + [VM + "/2"], capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    assert json.loads(out.stdout)["MediaTypes"] == ["CD", "DVD"]


def test_patch_inserts_and_ejects_and_refusals_come_in_order(moxsim):
    token, _ = login(*account(moxsim))
    assert request("PATCH", VM + "/2", {"Image": "http://x/a.iso"})[0] == 401
    status, _, dev = request("PATCH", VM + "/2", {"Image": "http://h/b.iso",
                                                  "Oem": {"Zam": {"BootOnNextServerReset": False}}}, token=token)
    assert status == 200 and dev["Image"] == "http://h/b.iso" and dev["Inserted"] is True
    assert request("GET", VM + "/1", token=token)[2]["Inserted"] is False
    status, _, dev = request("PATCH", VM + "/2", {"Image": None}, token=token)
    assert status == 200 and dev["Image"] is None and dev["Inserted"] is False
    assert "Image" in dev, "an eject empties the image, it does not drop the member"

    moxsim.call("vmedia_refuse", count=2)
    moxsim.call("vmedia_refuse", message="no such image")
    for text in ("Maximum number of connections are already established",) * 2 + ("no such image",):
        status, _, body = request("PATCH", VM + "/2", {"Image": "http://h/c.iso"}, token=token)
        assert status == 400 and body["error"]["@Message.ExtendedInfo"][0]["Message"] == text
    assert request("PATCH", VM + "/2", {"Image": "http://h/c.iso"}, token=token)[0] == 200
    assert moxsim.call("vmedia")["devices"][1]["Image"] == "http://h/c.iso"
    moxsim.call("reset")
    assert moxsim.call("vmedia")["devices"][1]["Inserted"] is False


def test_single_member_preset_holds_objects(moxsim):
    moxsim.call("preset", name="vmedia-single")
    token, _ = login(*account(moxsim))
    assert request("GET", "/redfish/v1/Managers", token=token)[2]["Members"] == {"@odata.id": "/redfish/v1/Managers/1"}
    assert request("GET", VM, token=token)[2]["Members"] == {"@odata.id": VM + "/2"}
    moxsim.call("preset", name="vmedia-single", device="1")
    token, _ = login(*account(moxsim))  # a preset resets the sessions too
    assert request("GET", VM, token=token)[2]["Members"] == {"@odata.id": VM + "/1"}


def test_clock_follows_the_real_clock_with_an_offset_or_stands_fixed(moxsim):
    token, _ = login(*account(moxsim))
    path = "/redfish/v1/Managers/1/DateTime"
    assert request("GET", "/redfish/v1/Managers/1", token=token)[2]["DateTime"] == {"@odata.id": path}

    def served():
        status, _, body = request("GET", path, token=token)
        assert status == 200
        return body["DateTime"]

    def parsed(text):
        assert text.endswith("Z")
        return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)

    now = datetime.datetime.now(datetime.timezone.utc)
    assert abs((parsed(served()) - now).total_seconds()) < 5
    moxsim.call("knob", name="mox_clock_offset_s", value=-7200)
    assert abs((parsed(served()) - now).total_seconds() + 7200) < 5
    moxsim.call("knob", name="mox_clock_fixed", value="2024-05-01T12:00:00Z")
    assert served() == "2024-05-01T12:00:00Z"

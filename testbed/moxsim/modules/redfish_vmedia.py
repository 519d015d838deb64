"""The processor's virtual media and clock in the REST tree (over modules/redfish.py).

Virtual media: /redfish/v1/Managers/1 links "VirtualMedia", a collection of
device 1 (MediaTypes ["Floppy", "USBStick"]) and device 2 (["CD", "DVD"]), each
with "Image" (null when empty) and "Inserted". PATCH {"Image": url} on a device
inserts the image, {"Image": null} ejects it; both are answered 200 with the
device. Other members of the body (the DVD's "Oem" block) are taken and
ignored; the request log (op redfish_requests) keeps the body as sent.

Clock: /redfish/v1/Managers/1/DateTime answers {"DateTime": ISO 8601 in UTC
with "Z"}: the real clock plus knob mox_clock_offset_s, or knob mox_clock_fixed
(a text served as it is) when set.

Knobs:
  mox_clock_offset_s (0)       seconds added to the real clock
  mox_clock_fixed (null)       a fixed "DateTime" text
Ops:
  vmedia_refuse {count?, status?, message?}   the next count (1) PATCHes of a
      device are answered status (400) with an error body whose message is
      message (default the processor's busy text, "Maximum number of
      connections are already established")
  vmedia {}                                  {devices: [{path, MediaTypes, Image, Inserted}]}
Presets:
  vmedia-single {device?}   the Managers collection holds Managers/1 and the
                  VirtualMedia collection holds device (2) each as one object,
                  not as a list
"""

import datetime

from core import ControlError

MANAGER = "/redfish/v1/Managers/1"
COLLECTION = MANAGER + "/VirtualMedia"
DATETIME = MANAGER + "/DateTime"
BUSY_TEXT = "Maximum number of connections are already established"

DEVICES = (("1", ["Floppy", "USBStick"], "Virtual Removable Media"),
           ("2", ["CD", "DVD"], "Virtual CD/DVD"))


def device_path(ident):
    return COLLECTION + "/" + ident


def register(sim):
    service = getattr(sim, "redfish", None)
    if service is None:
        return
    # The REST module's helpers (modules are loaded by path, not imported).
    rf = type(service).answer.__globals__
    error_body, norm = rf["error_body"], rf["norm"]

    # Loaded in name order, after the service it extends.
    sim.define_knob("mox_clock_offset_s", 0, "seconds added to the real clock in Managers/1/DateTime")
    sim.define_knob("mox_clock_fixed", None, "fixed DateTime text (null: the real clock plus the offset)")
    refusals = []  # [status, message, count left]
    # Called with (device id, MediaTypes, image or None) after each insert or eject.
    sim.vmedia_listeners = []

    def populate():
        with service.lock:
            manager = service.get(MANAGER)
            if manager is not None:
                manager["VirtualMedia"] = {"@odata.id": COLLECTION}
                manager["DateTime"] = {"@odata.id": DATETIME}
            service.put(COLLECTION, {
                "@odata.type": "#VirtualMediaCollection.VirtualMediaCollection",
                "Name": "Virtual Media Services",
                "Members": [{"@odata.id": device_path(i)} for i, _, _ in DEVICES],
                "Members@odata.count": len(DEVICES)})
            for ident, types, name in DEVICES:
                service.put(device_path(ident), {
                    "@odata.type": "#VirtualMedia.v1_3_0.VirtualMedia",
                    "Id": ident, "Name": name, "MediaTypes": list(types),
                    "Image": None, "ImageName": "", "Inserted": False,
                    "WriteProtected": True, "ConnectedVia": "NotConnected"})
            service.put(DATETIME, {"@odata.type": "#MoxDateTime.v1_0_0.MoxDateTime",
                                   "Id": "DateTime", "Name": "Processor clock", "DateTime": ""})
            del refusals[:]

    def clock_text():
        fixed = sim.knob("mox_clock_fixed")
        if fixed is not None:
            return str(fixed)
        now = datetime.datetime.now(datetime.timezone.utc) \
            + datetime.timedelta(seconds=float(sim.knob("mox_clock_offset_s") or 0))
        return now.strftime("%Y-%m-%dT%H:%M:%SZ")

    devices = {norm(device_path(i)) for i, _, _ in DEVICES}

    # Runs once the service has checked the session.
    def hook(method, path, headers, body, base):
        key = norm(path)
        if key == norm(DATETIME) and method == "GET":
            resource = service.get(DATETIME)
            if resource is not None:
                resource["DateTime"] = clock_text()
            return None
        if key not in devices or method != "PATCH":
            return None
        patch = service.body_object(body)
        if refusals:
            refusal = refusals[0]
            refusal[2] -= 1
            if refusal[2] <= 0:
                refusals.pop(0)
            return service.json(refusal[0], error_body("Base.1.0.GeneralError", refusal[1]))
        device = dict(service.get(path))
        if "Image" in patch:
            image = patch["Image"]
            if image is not None and not isinstance(image, str):
                return service.json(400, error_body("Base.1.0.PropertyValueTypeError", "Image is a URL or null"))
            device["Image"] = image
            device["ImageName"] = image.rsplit("/", 1)[-1] if image else ""
            device["Inserted"] = image is not None
            device["ConnectedVia"] = "URI" if image else "NotConnected"
        service.put(path, device)
        if "Image" in patch:
            for listener in sim.vmedia_listeners:
                listener(device["Id"], device["MediaTypes"], patch["Image"])
        return service.json(200, {k: v for k, v in device.items() if not k.startswith("@moxsim.")})

    service.hooks.append(hook)
    populate()
    sim.on_reset(populate)

    def op_refuse(req):
        count = int(req.get("count", 1))
        if count < 1:
            raise ControlError("count is at least 1")
        with service.lock:
            refusals.append([int(req.get("status", 400)), str(req.get("message", BUSY_TEXT)), count])
        return {}

    def op_vmedia(req):
        with service.lock:
            out = []
            for ident, _, _ in DEVICES:
                d = service.get(device_path(ident)) or {}
                out.append({"path": device_path(ident), "MediaTypes": d.get("MediaTypes"),
                            "Image": d.get("Image"), "Inserted": d.get("Inserted")})
            return {"devices": out}

    def preset_single(req):
        keep = str(req.get("device", "2"))
        if keep not in [i for i, _, _ in DEVICES]:
            raise ControlError("no virtual-media device %s" % keep)
        with service.lock:
            managers = service.get("/redfish/v1/Managers")
            managers["Members"] = {"@odata.id": MANAGER}
            managers["Members@odata.count"] = 1
            coll = service.get(COLLECTION)
            coll["Members"] = {"@odata.id": device_path(keep)}
            coll["Members@odata.count"] = 1

    sim.add_control_op("vmedia_refuse", op_refuse)
    sim.add_control_op("vmedia", op_vmedia)
    sim.add_preset("vmedia-single", preset_single)


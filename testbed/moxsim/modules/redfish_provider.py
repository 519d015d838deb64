"""The provider rule of the REST service: a write (POST, PATCH, PUT, DELETE)
other than a login (POST to the session collection) or a logout (DELETE of a
session) must carry "X-QVRN-HOX-PROVIDER-ID: VOB-PROVIDER".

Every write's entry in the request log gets "provider": whether it carried
the header; while knob redfish_require_provider is true a write without it
is refused 400 and its entry gets "refused": "provider header missing".

Knob:
  redfish_require_provider (false)
"""

import types

redfish = None  # the REST module's names, set by register (modules are loaded by path)

HEADER = "X-QVRN-HOX-PROVIDER-ID"
VALUE = "VOB-PROVIDER"
WRITES = ("POST", "PATCH", "PUT", "DELETE")


def is_session_call(method, path):
    key = redfish.norm(path)
    return (method == "POST" and key == redfish.SESSIONS) or \
        (method == "DELETE" and key.startswith(redfish.SESSIONS + "/"))


def register(sim):
    global redfish
    service = getattr(sim, "redfish", None)
    if service is None:
        return
    redfish = types.SimpleNamespace(**type(service).__init__.__globals__)
    sim.define_knob("redfish_require_provider", False,
                    "writes other than login and logout without the provider header are refused 400")

    def hook(method, path, headers, body, base):
        entry = service.current_entry
        method = method.upper()
        if method not in WRITES or is_session_call(method, path):
            return None
        carried = headers.get(HEADER) == VALUE
        entry["provider"] = carried
        if carried or not sim.knob("redfish_require_provider"):
            return None
        entry["refused"] = "provider header missing"
        return service.json(400, redfish.error_body("Base.1.0.InsufficientPrivilege",
                                                    "%s: %s is required" % (HEADER, VALUE)))

    service.hooks.append(hook)

"""The schema and registry stores of the REST service: a PUT under
/redfish/v1/registrystore/ or /redfish/v1/schemastore/ must carry
"Content-Encoding: gzip" and a body that gunzips to JSON, else it is refused
400. An accepted upload is kept as sent (and its JSON, when an object, served
at its path), logged, and answered 201 when new, 200 when it replaced one.

Ops:
  redfish_stores {path?}   {stores: [{path, hex, json, encoding, puts}]}
                           (one path: only that one)
"""

import gzip
import json
import logging
import threading
import types
import zlib

redfish = None  # the REST module's names, set by register (modules are loaded by path)

PREFIXES = ("/redfish/v1/registrystore/", "/redfish/v1/schemastore/")


def in_store(path):
    key = redfish.norm(path) + "/"
    return any(key.startswith(p) and key != p for p in PREFIXES)


def register(sim):
    global redfish
    service = getattr(sim, "redfish", None)
    if service is None:
        return
    redfish = types.SimpleNamespace(**type(service).__init__.__globals__)
    lock = threading.Lock()
    stores = {}  # normalised path -> {path, data, json, puts}

    def refuse(entry, why):
        entry["refused"] = why
        return service.json(400, redfish.error_body("Base.1.0.MalformedJSON", why))

    def hook(method, path, headers, body, base):
        entry = service.current_entry
        if method.upper() != "PUT" or not in_store(path):
            return None
        if (headers.get("Content-Encoding") or "").strip().lower() != "gzip":
            return refuse(entry, "a store upload must be sent with Content-Encoding: gzip")
        try:
            value = json.loads(gzip.decompress(body).decode("utf-8"))
        except (OSError, EOFError, zlib.error, UnicodeDecodeError, ValueError) as e:
            return refuse(entry, "the body does not gunzip to JSON: %s" % e)
        key = redfish.norm(path)
        with lock:
            old = stores.get(key)
            stores[key] = {"path": path, "data": bytes(body), "json": value,
                           "puts": (old["puts"] if old else 0) + 1}
        if isinstance(value, dict):
            with service.lock:
                service.put(path, value)
        entry["stored"] = len(body)
        logging.info("redfish store: %s %d gzip bytes (%s)", path, len(body), "replaced" if old else "new")
        return service.json(200 if old else 201, {"@odata.id": path, "Stored": len(body)})

    service.hooks.append(hook)

    def op_stores(req):
        with lock:
            items = [s for k, s in stores.items()
                     if "path" not in req or k == redfish.norm(req["path"])]
            return {"stores": [{"path": s["path"], "hex": s["data"].hex(), "json": s["json"],
                                "puts": s["puts"]} for s in items]}

    def reset():
        with lock:
            stores.clear()

    sim.on_reset(reset)
    sim.add_control_op("redfish_stores", op_stores)

"""Scripted replies of the REST service: per method and path, a list of
replies that the next requests get, in order, ahead of everything else (the
session check included); once a list is used up the service answers as usual.

A reply is {"status": N, "headers": {name: value} or [[name, value]...],
"text": "..." or "hex": "..." or "json": value} (body empty when none is given;
"Content-Type: application/json" is added unless headers name one), or
{"no_reply": true}: nothing comes back (over the carriage an empty reply, on
the loopback port the connection is closed).

Scripted requests stay in the request log (op redfish_requests) with
"scripted": the reply's index in its list, or "no_reply": true.

Ops:
  redfish_script {method, path, replies, append?}  replaces (or with append
                                                   extends) the list of that
                                                   method and path
  redfish_script {}                                {scripts: [{method, path, left}]}
  redfish_script_clear {}                          drops every list
"""

import json
import threading
import types

from core import ControlError

redfish = None  # the REST module's names, set by register (modules are loaded by path)


def build(reply):
    if not isinstance(reply, dict):
        raise ControlError("a scripted reply is an object")
    if reply.get("no_reply"):
        return redfish.NO_REPLY
    status = reply.get("status")
    if not isinstance(status, int) or not 100 <= status <= 999:
        raise ControlError("a scripted reply needs a status of 100 to 999")
    if "hex" in reply:
        body = bytes.fromhex(reply["hex"])
    elif "text" in reply:
        body = reply["text"].encode("utf-8")
    elif "json" in reply:
        body = json.dumps(reply["json"]).encode("utf-8")
    else:
        body = b""
    raw = reply.get("headers") or []
    headers = list(raw.items()) if isinstance(raw, dict) else [tuple(h) for h in raw]
    if not any(name.lower() == "content-type" for name, _ in headers) and body:
        headers.append(("Content-Type", "application/json; charset=utf-8"))
    return status, headers, body


def register(sim):
    global redfish
    service = getattr(sim, "redfish", None)
    if service is None:
        return
    redfish = types.SimpleNamespace(**type(service).__init__.__globals__)
    lock = threading.Lock()
    scripts = {}  # (METHOD, normalised path) -> [[index, reply], ...]

    def before(method, path, headers, body, entry):
        key = (method.upper(), redfish.norm(path))
        with lock:
            queue = scripts.get(key)
            if not queue:
                return None
            index, reply = queue.pop(0)
        if reply is redfish.NO_REPLY:
            entry["no_reply"] = True
            return reply
        entry["scripted"] = index
        return reply

    service.before.insert(0, before)

    def op_script(req):
        if "method" not in req and "path" not in req:
            with lock:
                return {"scripts": [{"method": m, "path": p, "left": len(q)} for (m, p), q in scripts.items()]}
        if not isinstance(req.get("method"), str) or not isinstance(req.get("path"), str):
            raise ControlError("redfish_script needs method and path")
        replies = req.get("replies")
        if not isinstance(replies, list):
            raise ControlError("redfish_script needs replies (a list)")
        built = [build(r) for r in replies]
        key = (req["method"].upper(), redfish.norm(req["path"]))
        with lock:
            queue = scripts.setdefault(key, []) if req.get("append") else scripts.setdefault(key, [])
            if not req.get("append"):
                del queue[:]
            start = queue[-1][0] + 1 if queue else 0
            queue.extend([start + i, b] for i, b in enumerate(built))
            return {"left": len(queue)}

    def op_clear(req):
        with lock:
            scripts.clear()
        return {}

    def reset():
        with lock:
            scripts.clear()

    sim.on_reset(reset)
    sim.add_control_op("redfish_script", op_script)
    sim.add_control_op("redfish_script_clear", op_clear)

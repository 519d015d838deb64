"""Refused writes of the REST service: the PATCH or PUT of a chosen resource,
or only the one that sets a chosen member (to a chosen value), is answered
with an error and changes nothing, as a processor that will not take it.

Knob:
  refuse_writes ([])  rules; a write matching any of them is refused:
                      {"path": P,           resource path (as the store
                                            matches it: any case, no query)
                       "method"?: M,        "PATCH" or "PUT" (default both)
                       "member"?: NAME,     only bodies with this top-level
                                            member
                       "value"?: V,         ... holding this value
                       "status"?: N}        reply status (default 400); the
                                            body carries the MessageId
                                            "Base.1.0.ActionNotSupported"
Refused requests stay in the request log (op redfish_requests), marked
"refused" (true).
"""

import json

WRITES = ("PATCH", "PUT")


def matches(norm, rule, method, path, body):
    if not isinstance(rule, dict) or norm(rule.get("path", "")) != norm(path):
        return False
    if method not in ([rule["method"].upper()] if rule.get("method") else WRITES):
        return False
    if "member" not in rule:
        return True
    try:
        doc = json.loads(body.decode("utf-8") or "null")
    except (UnicodeDecodeError, ValueError):
        return False
    if not isinstance(doc, dict) or rule["member"] not in doc:
        return False
    return "value" not in rule or doc[rule["member"]] == rule["value"]


def register(sim):
    service = getattr(sim, "redfish", None)
    if service is None:
        return
    # The REST module's own helpers (modules are loaded by path, not imported).
    rest = type(service).__init__.__globals__
    sim.define_knob("refuse_writes", [], "PATCH/PUT rules answered with an error (see redfish_refuse)")
    # Other modules choose writes by the same rules (redfish_hold).
    service.matches_write_rule = lambda rule, method, path, body: matches(rest["norm"], rule, method, path, body)

    def hook(method, path, headers, body, base):
        method = method.upper()
        if method not in WRITES:
            return None
        for rule in sim.knob("refuse_writes") or []:
            if matches(rest["norm"], rule, method, path, body):
                service.current_entry["refused"] = True
                return service.json(int(rule.get("status", 400)), rest["error_body"](
                    "Base.1.0.ActionNotSupported", "the processor refuses this write"))
        return None

    service.hooks.insert(0, hook)

"""Held replies of the REST service: a carried write that matches a rule is
carried out as usual, but its reply is kept back until released, so that the
host waits for it (until its own time-out) with the write already made. A
test stops the agent at that seam: the state is written, the next step has not
begun.

A rule has the shape of a refuse_writes rule ({"path": P, "method"?: M,
"member"?: NAME, "value"?: V}, see redfish_refuse) and holds the first carried
request that matches it; then it is used up. Requests over the loopback port
are never held.

Held requests stay in the request log (op redfish_requests) marked "held"
(true).

Ops:
  redfish_hold {rules}     replaces the rules
  redfish_hold {}          {rules: rules not used up, held: [{method, path}]}
  redfish_release {}       sends the held replies (to hosts still connected)
                           and drops the rules; {released: N}
"""

import threading

from core import ControlError


def register(sim):
    service = getattr(sim, "redfish", None)
    if service is None:
        return
    lock = threading.Lock()
    rules = []
    held = []  # [{method, path, conn, data}]
    # Set by the request hook, taken by the next reply the carriage sends:
    # both happen in one pass of the simulator's loop.
    pending = []

    def before(method, path, headers, body, entry):
        if entry.get("via") != "carriage" or method.upper() not in ("PATCH", "PUT"):
            return None
        with lock:
            for rule in rules:
                if service.matches_write_rule(rule, method.upper(), path, body):
                    rules.remove(rule)
                    entry["held"] = True
                    pending.append({"method": method.upper(), "path": path})
                    break
        return None

    # Ahead of the scripted replies, which may answer without the write.
    service.before.insert(0, before)

    def outbound(conn, data):
        with lock:
            if not pending:
                return data
            request = pending.pop(0)
            held.append(dict(request, conn=conn, data=data))
        sim.record(conn, "held", data)
        return None

    sim.add_filter(outbound=outbound)

    def op_hold(req):
        with lock:
            if "rules" not in req:
                return {"rules": list(rules), "held": [{"method": h["method"], "path": h["path"]} for h in held]}
            given = req["rules"]
            if not isinstance(given, list) or not all(isinstance(r, dict) and "path" in r for r in given):
                raise ControlError("redfish_hold needs rules: a list of objects with a path")
            rules[:] = given
            return {"rules": list(rules)}

    def op_release(req):
        with lock:
            out = list(held)
            del held[:]
            del rules[:]
            del pending[:]
        for h in out:
            h["conn"].send_raw(h["data"])
        return {"released": len(out)}

    def reset():
        with lock:
            del rules[:]
            del held[:]
            del pending[:]

    sim.on_reset(reset)
    sim.add_control_op("redfish_hold", op_hold)
    sim.add_control_op("redfish_release", op_release)

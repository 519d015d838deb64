"""Per-case members of the agent's own namespaces, set and read through the
control socket: the provider whose first resource ends in "/yxvob/" holds the
agent namespace ("YXVOB", at that href) and the others below it ("Settings" at
href + "settings/", and so on). A test sets what a case needs, such as
"RebootOptions", "RequestStatus", "LastBootUptime" or "OperationRequestor",
after the agent registered its provider, and reads back what the agent wrote.

Ops:
  agent_members {namespace, members?}   merges members into the namespace's
                                        document (a member given as null is
                                        removed; objects are replaced whole);
                                        answers {path, document}
"""

from core import ControlError

AGENT_END = "/yxvob"


def register(sim):
    service = getattr(sim, "redfish", None)
    if service is None:
        return
    rf = type(service).__init__.__globals__
    norm = rf["norm"]

    def agent_root():
        coll = service.get("/redfish/v1/Providers")
        for m in (coll or {}).get("Members", []):
            doc = service.get(m.get("@odata.id", ""))
            for r in (doc or {}).get("Resources") or []:
                href = r.get("href") if isinstance(r, dict) else None
                if isinstance(href, str) and norm(href).lower().endswith(AGENT_END):
                    return href if href.endswith("/") else href + "/"
                break
        return None

    def op_members(req):
        ns = req.get("namespace")
        members = req.get("members", {})
        if not isinstance(ns, str) or not ns:
            raise ControlError("agent_members needs namespace (YXVOB, Settings, ...)")
        if not isinstance(members, dict):
            raise ControlError("members is an object")
        with service.lock:
            root = agent_root()
            if root is None:
                raise ControlError("the agent's provider is not registered")
            path = root if ns.upper() == "YXVOB" else root + ns.lower() + "/"
            resource = service.get(path)
            if resource is None:
                raise ControlError("no namespace at %s" % path)
            doc = dict(resource)
            if members:
                doc.pop("@moxsim.empty", None)
                for name, value in members.items():
                    if value is None:
                        doc.pop(name, None)
                    else:
                        doc[name] = value
                doc["@odata.id"] = resource.get("@odata.id", path)
                if resource.get("@moxsim.type"):
                    doc["@odata.type"] = resource["@moxsim.type"]
                service.put(path, doc)
            shown = {} if doc.get("@moxsim.empty") else {
                k: v for k, v in doc.items() if not k.startswith("@moxsim.")}
            return {"path": path, "document": shown}

    sim.add_control_op("agent_members", op_members)

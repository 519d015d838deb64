"""REST providers and the namespaces they publish, the update service's task
queue and component repository, and the appliance's scenarios.

Providers: a POST to /redfish/v1/Providers holding "Resources" [{"href",
"Type"}] creates a provider (201, absolute Location). Each href becomes a
namespace that exists empty: GET answers 204 until the first PUT. PUT replaces
and PATCH merges (JSON merge patch); both answer 200 with the document, whose
"@odata.type" is the resource's "Type". A repeated POST for the same root (the
first href) replaces that provider and keeps its namespaces. DELETE of a
provider answers 200 and removes its namespaces and everything below them.
Before a provider lists them, the namespaces are simply absent (404).

Collections: a GET with "$expand=." in its query puts each member's document
inline in "Members" (the task queue and the component repository use it).

Scenarios (testbed/moxsim/scenarios/appliance.json): named sets of the
appliance's provider (href ending "/yxserversettings/") and its documents, or
none of them ("absent").

Ops:
  providers {}                          [{path, root, resources}]
  appliance_scenario {name}             places the scenario; {names} without a name
  taskqueue {entries?, absent?}         replaces the queue's entries; absent removes
                                        the queue (404); answers {count}
  components {records?}                 replaces the component repository's records
"""

import copy
import json
import pathlib
import urllib.parse

from core import ControlError

PROVIDERS = "/redfish/v1/Providers"
UPDATE_SERVICE = "/redfish/v1/UpdateService"
TASK_QUEUE = UPDATE_SERVICE + "/UpdateTaskQueue"
COMPONENTS = UPDATE_SERVICE + "/ComponentRepository"
OS_SETTINGS_ROOT = "/redfish/v1/systems/1/yxserversettings"
SCENARIOS = pathlib.Path(__file__).resolve().parent.parent / "scenarios" / "appliance.json"

NS_OF = "@moxsim.namespace_of"  # the provider that publishes this namespace
NS_TYPE = "@moxsim.type"
NS_EMPTY = "@moxsim.empty"


def register(sim):
    service = sim.redfish
    # Modules are loaded by path, not imported: reach the REST module's helpers
    # through its service class.
    rf = type(service).__init__.__globals__
    norm = rf["norm"]

    def json_reply(status, value, headers=()):
        return service.json(status, value, headers)

    def public(resource):
        return {k: v for k, v in resource.items() if not k.startswith("@moxsim.")}

    # ---- the fixed resources -------------------------------------------------
    def place_fixed():
        root = service.get("/redfish/v1")
        if root is not None:
            root.setdefault("UpdateService", {"@odata.id": UPDATE_SERVICE})
        system = service.get("/redfish/v1/Systems/1")
        if system is not None:
            # what standard clients require of a computer system
            system.setdefault("Boot", {"BootSourceOverrideEnabled": "Disabled",
                                       "BootSourceOverrideTarget": "None",
                                       "BootSourceOverrideTarget@Redfish.AllowableValues": ["None", "Pxe", "Cd", "Hdd"]})
            system.setdefault("Actions", {"#ComputerSystem.Reset": {
                "target": "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset",
                "ResetType@Redfish.AllowableValues": ["On", "ForceOff", "GracefulRestart", "ForceRestart"]}})
        service.put(PROVIDERS, {"@odata.type": "#ProviderCollection.ProviderCollection",
                                "Name": "Providers", "Members": [], "Members@odata.count": 0})
        service.put(UPDATE_SERVICE, {"@odata.type": "#UpdateService.v1_2_0.UpdateService",
                                     "Id": "UpdateService", "Name": "Update Service",
                                     "ServiceEnabled": True,
                                     "Actions": {"#UpdateService.SimpleUpdate": {
                                         "target": UPDATE_SERVICE + "/Actions/UpdateService.SimpleUpdate",
                                         "TransferProtocol@Redfish.AllowableValues": ["HTTPS"]}},
                                     "Oem": {"Zam": {"UpdateTaskQueue": {"@odata.id": TASK_QUEUE},
                                                     "ComponentRepository": {"@odata.id": COMPONENTS}}}})
        place_collection(TASK_QUEUE, "#UpdateTaskItemCollection.UpdateTaskItemCollection",
                         "Update Task Queue", [])
        place_collection(COMPONENTS, "#ComponentRepositoryCollection.ComponentRepositoryCollection",
                         "Component Repository", [])

    def place_collection(path, odata_type, name, members):
        old = service.get(path)
        if old is not None:
            for m in old.get("Members", []):
                service.tree.pop(norm(m.get("@odata.id", "")), None)
        refs = []
        for n, doc in enumerate(members, 1):
            ident = str(doc.get("Id") or n)
            member = "%s/%s" % (path, ident)
            body = dict(doc)
            body["Id"] = ident
            body["@odata.id"] = member
            service.put(member, body)
            refs.append({"@odata.id": member})
        service.put(path, {"@odata.type": odata_type, "Name": name,
                           "Members": refs, "Members@odata.count": len(refs)})
        return len(refs)

    # ---- providers -------------------------------------------------------------
    def providers():
        coll = service.get(PROVIDERS)
        out = []
        for m in (coll or {}).get("Members", []):
            doc = service.get(m.get("@odata.id", ""))
            if doc is not None:
                out.append(doc)
        return out

    def root_of(doc):
        for r in doc.get("Resources") or []:
            if isinstance(r, dict) and isinstance(r.get("href"), str):
                return norm(r["href"])
        return None

    def publish(provider_path, doc):
        for r in doc.get("Resources") or []:
            if not (isinstance(r, dict) and isinstance(r.get("href"), str)):
                continue
            ns = service.get(r["href"])
            kind = r.get("Type") if isinstance(r.get("Type"), str) else None
            if ns is None:
                service.put(r["href"], {NS_OF: provider_path, NS_TYPE: kind, NS_EMPTY: True})
            else:
                ns[NS_OF] = provider_path
                ns[NS_TYPE] = kind
                if kind and not ns.get(NS_EMPTY):
                    ns["@odata.type"] = kind

    def withdraw(provider_path):
        doomed = [key for key, (_, res) in service.tree.items() if res.get(NS_OF) == provider_path]
        for key in doomed:
            prefix = key + "/"
            for other in [k for k in service.tree if k == key or k.startswith(prefix)]:
                service.tree.pop(other, None)

    def post_provider(headers, body, base):
        value = service.body_object(body)
        root = root_of(value)
        if root is None:
            return None  # an ordinary collection member
        for doc in providers():
            if root_of(doc) == root:
                path = doc["@odata.id"]
                replaced = dict(value)
                replaced["Id"] = doc.get("Id")
                replaced["@odata.id"] = path
                service.put(path, replaced)
                publish(path, replaced)
                return json_reply(201, public(replaced), [("Location", base + path)])
        status, hdrs, out = service.create(PROVIDERS, service.get(PROVIDERS), value, base)
        path = service.get(PROVIDERS)["Members"][-1]["@odata.id"]
        publish(path, service.get(path))
        return status, hdrs, out

    def namespace_request(method, path, resource, body):
        if method == "GET":
            if resource.get(NS_EMPTY):
                return 204, [], b""
            return json_reply(200, public(resource))
        if method in ("PUT", "PATCH"):
            value = service.body_object(body)
            current = {} if resource.get(NS_EMPTY) else public(resource)
            doc = value if method == "PUT" else rf["merge_patch"](current, value)
            doc = dict(doc)
            doc["@odata.id"] = resource["@odata.id"]
            if resource.get(NS_TYPE):
                doc["@odata.type"] = resource[NS_TYPE]
            doc[NS_OF] = resource[NS_OF]
            doc[NS_TYPE] = resource.get(NS_TYPE)
            service.put(path, doc)
            return json_reply(200, public(service.get(path)))
        return None

    def expanded(resource):
        out = public(resource)
        members = []
        for m in resource.get("Members", []):
            doc = service.get(m.get("@odata.id", "")) if isinstance(m, dict) else None
            members.append(public(doc) if doc is not None else m)
        out["Members"] = members
        return out

    def hook(method, path, headers, body, base):
        key = norm(path)
        resource = service.get(path)
        if method == "POST" and key == norm(PROVIDERS) and resource is not None:
            return post_provider(headers, body, base)
        if resource is None:
            return None
        if NS_OF in resource:
            return namespace_request(method, path, resource, body)
        if method == "DELETE" and key.startswith(norm(PROVIDERS) + "/") and "Resources" in resource:
            withdraw(resource["@odata.id"])
            service.remove(path)
            return json_reply(200, {"@Message.ExtendedInfo": [
                {"MessageId": "Base.1.0.Success", "Message": "the provider is removed"}]})
        if method == "GET" and isinstance(resource.get("Members"), list):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
            if "." in query.get("$expand", []):
                return json_reply(200, expanded(resource))
        return None

    service.hooks.append(hook)

    # ---- scenarios ------------------------------------------------------------
    def load_scenarios():
        try:
            return json.loads(SCENARIOS.read_text())
        except (OSError, ValueError) as e:
            raise ControlError("cannot read %s: %s" % (SCENARIOS, e))

    def place_scenario(name):
        data = load_scenarios()
        scenarios = data["scenarios"]
        if name not in scenarios:
            raise ControlError("unknown appliance scenario %r (known: %s)" % (name, ", ".join(sorted(scenarios))))
        scenario = scenarios[name]
        for doc in providers():
            if root_of(doc) == norm(OS_SETTINGS_ROOT):
                withdraw(doc["@odata.id"])
                service.remove(doc["@odata.id"])
        if not scenario.get("provider"):
            return
        provider = copy.deepcopy(data["provider"])
        coll = service.get(PROVIDERS)
        status, _, out = service.create(PROVIDERS, coll, provider, "")
        path = coll["Members"][-1]["@odata.id"]
        publish(path, service.get(path))
        for sub, doc in (scenario.get("documents") or {}).items():
            target = "%s/%s" % (OS_SETTINGS_ROOT, sub)
            ns = service.get(target)
            body = dict(doc)
            body["@odata.id"] = target
            if ns is not None and NS_OF in ns:
                body[NS_OF] = ns[NS_OF]
                body[NS_TYPE] = ns.get(NS_TYPE)
                if ns.get(NS_TYPE):
                    body["@odata.type"] = ns[NS_TYPE]
            service.put(target, body)

    def op_providers(req):
        with service.lock:
            return {"providers": [{"path": d["@odata.id"], "root": root_of(d),
                                   "resources": d.get("Resources")} for d in providers()]}

    def op_scenario(req):
        with service.lock:
            if "name" not in req:
                return {"names": sorted(load_scenarios()["scenarios"])}
            place_scenario(req["name"])
            return {}

    def op_taskqueue(req):
        with service.lock:
            if req.get("absent"):
                old = service.get(TASK_QUEUE)
                for m in (old or {}).get("Members", []):
                    service.tree.pop(norm(m.get("@odata.id", "")), None)
                service.tree.pop(norm(TASK_QUEUE), None)
                return {"count": None}
            entries = req.get("entries", [])
            if not isinstance(entries, list) or not all(isinstance(e, dict) for e in entries):
                raise ControlError("entries is a list of objects")
            return {"count": place_collection(TASK_QUEUE, "#UpdateTaskItemCollection.UpdateTaskItemCollection",
                                              "Update Task Queue", entries)}

    def op_components(req):
        with service.lock:
            records = req.get("records", [])
            if not isinstance(records, list) or not all(isinstance(e, dict) for e in records):
                raise ControlError("records is a list of objects")
            return {"count": place_collection(
                COMPONENTS, "#ComponentRepositoryCollection.ComponentRepositoryCollection",
                "Component Repository", records)}

    def reset():
        with service.lock:
            place_fixed()

    reset()
    sim.on_reset(reset)
    sim.add_control_op("providers", op_providers)
    sim.add_control_op("appliance_scenario", op_scenario)
    sim.add_control_op("taskqueue", op_taskqueue)
    sim.add_control_op("components", op_components)


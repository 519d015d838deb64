"""The update task queue's entries and the component repository's records as
the agent's queued-update road uses them, with each record's file on the
repository transfer (module mgmt).

Entries live at /redfish/v1/UpdateService/UpdateTaskQueue/<Id> and records at
/redfish/v1/UpdateService/ComponentRepository/<Id> (module redfish_providers
serves both collections). An entry carries the keys the agent reads: "State",
"UpdatableBy", "Command", "Filename", "StartAfter", "Expire", "ResultLog",
"Result" {"MessageId"}, "Component" (the record's URI) and, for a Wait entry,
"WaitTimeSeconds" (the seconds to wait). A record carries "Filename",
"Version", "Name", "UpdatableBy", "SizeBytes", "ExecutionParameters",
"Configuration" (Base64 of a JSON object) and, where wanted, "Sha256".

PATCHes of entries are merged (JSON merge patch) and recorded in order; a
PATCH of an entry that does not exist answers 404.

Op taskqueue_place {entries, components?} replaces the queue and the
repository together. Keys starting "@moxsim." in them steer the simulator and
are never served:
  entry  "@moxsim.component": n       "Component" names the n-th record (1-based)
  entry  "@moxsim.final_after": s     s seconds after placing, the entry is
         "@moxsim.final": {patch}     merged with the patch (default
                                      {"State": "Complete", "Result": {"MessageId": "Success"}})
  entry  "@moxsim.vanish_after": s    s seconds after placing, the entry is gone (404)
  record "@moxsim.file": {"b64" | "hex" | "text" | "size" | "path"}   its file in the
         repository ("path": the bytes of that file, read when placing)
         (the record's "SizeBytes" is set from it unless given)
  record "@moxsim.short_by": n        the repository holds the file n bytes short
  record "@moxsim.no_transfer": true  the file is not in the repository (the transfer fails)
  record "@moxsim.fail_reads": n      the next n GETs of the record answer 500
Seconds count from the placing; op taskqueue_clock {advance: s} moves that
count on (entries due then change at once).

Ops:
  taskqueue_place {entries, components?}   answers {entries: [paths], components: [paths]}
  taskqueue_patches {clear?}               [{path, body}] in order
  taskqueue_clock {advance?}               {elapsed}: seconds since placing
  taskqueue_file {name}                    {size, hex} of a repository file; an error when absent
"""

import base64
import copy
import json
import time

from core import ControlError

QUEUE = "/redfish/v1/UpdateService/UpdateTaskQueue"
REPOSITORY = "/redfish/v1/UpdateService/ComponentRepository"
DEFAULT_FINAL = {"State": "Complete", "Result": {"MessageId": "Success"}}


def register(sim):
    service = sim.redfish
    rf = type(service).__init__.__globals__
    norm = rf["norm"]
    state = {"patches": [], "placed": time.monotonic(), "offset": 0.0, "reads": {}, "timed": []}

    def elapsed():
        return time.monotonic() - state["placed"] + state["offset"]

    def reset():
        state.update(patches=[], placed=time.monotonic(), offset=0.0, reads={}, timed=[])

    sim.on_reset(reset)

    def file_bytes(spec, record):
        if not isinstance(spec, dict):
            raise ControlError("@moxsim.file is an object")
        if "b64" in spec:
            return base64.b64decode(spec["b64"])
        if "hex" in spec:
            return bytes.fromhex(spec["hex"])
        if "text" in spec:
            return spec["text"].encode("utf-8")
        if "path" in spec:
            try:
                with open(spec["path"], "rb") as f:
                    return f.read()
            except OSError as e:
                raise ControlError("@moxsim.file: %s" % e)
        return bytes([int(spec.get("byte", 0x5A)) & 0xFF]) * int(spec.get("size", 0))

    def place_members(path, docs):
        old = service.get(path)
        for m in (old or {}).get("Members", []):
            service.tree.pop(norm(m.get("@odata.id", "")), None)
        refs = []
        for n, doc in enumerate(docs, 1):
            ident = str(doc.get("Id") or n)
            member = "%s/%s" % (path, ident)
            body = dict(doc)
            body["Id"] = ident
            body["@odata.id"] = member
            service.put(member, body)
            refs.append({"@odata.id": member})
        collection = service.get(path) or {}
        collection = dict(collection)
        collection["Members"] = refs
        collection["Members@odata.count"] = len(refs)
        service.put(path, collection)
        return [r["@odata.id"] for r in refs]

    def op_place(req):
        entries = req.get("entries", [])
        components = req.get("components", [])
        if not all(isinstance(e, dict) for e in entries) or not all(isinstance(c, dict) for c in components):
            raise ControlError("entries and components are lists of objects")
        with service.lock:
            reset()
            records = []
            for c in components:
                c = copy.deepcopy(c)
                name = c.get("Filename")
                if "@moxsim.file" in c:
                    data = file_bytes(c["@moxsim.file"], c)
                    c.setdefault("SizeBytes", len(data))
                    short = int(c.get("@moxsim.short_by", 0))
                    if name and not c.get("@moxsim.no_transfer"):
                        sim.repository[name] = data[:max(0, len(data) - short)]
                    elif name:
                        sim.repository.pop(name, None)
                records.append(c)
            component_paths = place_members(REPOSITORY, records)
            for path, c in zip(component_paths, records):
                if c.get("@moxsim.fail_reads"):
                    state["reads"][norm(path)] = int(c["@moxsim.fail_reads"])
            placed = []
            for e in entries:
                e = copy.deepcopy(e)
                ref = e.get("@moxsim.component")
                if ref is not None:
                    if not (isinstance(ref, int) and 1 <= ref <= len(component_paths)):
                        raise ControlError("@moxsim.component %r names no record" % (ref,))
                    e["Component"] = component_paths[ref - 1]
                placed.append(e)
            entry_paths = place_members(QUEUE, placed)
            for path, e in zip(entry_paths, placed):
                if "@moxsim.final_after" in e:
                    state["timed"].append((float(e["@moxsim.final_after"]), path, e.get("@moxsim.final", DEFAULT_FINAL)))
                if "@moxsim.vanish_after" in e:
                    state["timed"].append((float(e["@moxsim.vanish_after"]), path, None))
            return {"entries": entry_paths, "components": component_paths}

    def advance():
        due = [t for t in state["timed"] if t[0] <= elapsed()]
        if not due:
            return
        state["timed"] = [t for t in state["timed"] if t[0] > elapsed()]
        for _, path, patch in due:
            resource = service.get(path)
            if resource is None:
                continue
            if patch is None:
                service.remove(path)
            else:
                service.put(path, rf["merge_patch"](resource, patch))

    def before(method, path, headers, body, entry):
        with service.lock:
            advance()
        return None

    def hook(method, path, headers, body, base):
        key = norm(path)
        if method == "GET" and state["reads"].get(key):
            state["reads"][key] -= 1
            return service.json(500, rf["error_body"]("Base.1.0.InternalError", "the record is not readable now"))
        if method == "PATCH" and key.startswith(norm(QUEUE) + "/") and service.get(path) is not None:
            try:
                value = json.loads(body.decode("utf-8")) if body else None
            except ValueError:
                value = None
            state["patches"].append({"path": path, "body": value})
        return None

    service.before.append(before)
    service.hooks.append(hook)

    def op_patches(req):
        with service.lock:
            out = list(state["patches"])
            if req.get("clear"):
                state["patches"] = []
            return {"patches": out}

    def op_clock(req):
        with service.lock:
            state["offset"] += float(req.get("advance", 0))
            advance()
            return {"elapsed": elapsed()}

    def op_file(req):
        data = sim.repository.get(req.get("name", ""))
        if data is None:
            raise ControlError("no repository file %r" % (req.get("name"),))
        return {"size": len(data), "hex": data.hex()}

    sim.add_control_op("taskqueue_place", op_place)
    sim.add_control_op("taskqueue_file", op_file)
    sim.add_control_op("taskqueue_patches", op_patches)
    sim.add_control_op("taskqueue_clock", op_clock)

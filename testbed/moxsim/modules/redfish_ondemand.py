"""Presets for the agent's on-demand runs: the agent's namespaces, the update
task queue and the processor account in the states that the on-demand gates,
provider migration and status reporting act on. Each preset resets the
simulator first (op "preset", name as below).

  ondemand-mode-81   queued updates on, no baseline, empty task queue
  ondemand-mode-82   queued updates off (a baseline request)
  ondemand-mode-83   one task-queue entry waiting ("Pending")
  ondemand-mode-84   entries done, the agent's MessageID not yet completed
  ondemand-mode-85   one entry running ("InProgress")
  ondemand-mode-86   entries done and MessageID "MoxQueuedUpdateCompleted"
  ondemand-mode-1    one entry waiting, but the expanded task-queue query
                     ("$expand") answers 200 with an empty object "{}"
  ondemand-old-provider        provider type of schema 2.3.0; {"selfupdate": bool}
  ondemand-offline-agent       current provider, OperationMode "Offline"
  ondemand-failed-dependencies inventory with failed dependencies (one entry
                               without a file name)
  ondemand-request-changed     the appliance is the requestor and changes its
                               request state on the agent's next settings write
  ondemand-refused-credentials the processor account's password is not the
                               one the tests give ({"password": text} to choose)
The ondemand-mode presets also take {"queue_status": n}, which answers the
plain task-queue query with status n (and an error body), and
{"expanded_status": n}, which answers the expanded query so; both are knobs as
well, which also take "empty" (200 with "{}").
Every preset but the last also takes {"requestor": text} for the agent's
OperationRequestor (default "OS Administrator"), {"password": text} for a
processor account "admin" that takes only that password, and {"type": text} for
the "@odata.type" of the agent's root, which the agent reads as its provider type
(default that of schema 2.4.0, "#VOB.v2_4_0.VOB"; null leaves it out).
"""

import copy

AGENT = "/redfish/v1/systems/1/yxvob/"
SETTINGS = AGENT + "settings/"
INVENTORY = AGENT + "systeminventory/"
# The appliance's request, where the agent reads and mirrors it.
APPLIANCE = "/redfish/v1/systems/1/yxserversettings/firmwaredriverbaselinesettings/"
QUEUE = "/redfish/v1/updateService/updatetaskqueue/"
# The expanded query names the same resource (paths are case-insensitive and
# the query is ignored), so the queue's members are stored expanded.

CURRENT_TYPE = "#VOB.v2_4_0.VOB"
OLD_TYPE = "#VOB.v2_3_0.VOB"

BASE_AGENT = {
    "@odata.id": AGENT, "@odata.type": CURRENT_TYPE, "Id": "yxvob", "Name": "VOB",
    "Mode": "OnDemand", "PollingIntervalInMinutes": 30, "StagingDirectory": "/var/tmp/vob/stagingdirectory",
    "OperationRequestor": "OS Administrator", "ServiceState": "Stopped", "IsSelfUpdate": False,
    "SelfUpdateStatus": "", "YXRYXPID": 0, "Verify": "autoVerify", "LastBootUptime": "",
}
BASE_SETTINGS = {
    "@odata.id": SETTINGS, "@odata.type": "#VOBSettings.v2_4_0.VOBSettings", "Id": "settings",
    "Name": "VOB settings", "OperationMode": "Online", "RequestStatus": "Idle", "MessageID": "",
    "AdditionalMessageIDs": [{"MessageID": ""} for _ in range(10)], "InstallOrStageOccurredViaMode": "None",
    "EnableMoxQueuedUpdates": True, "UriBaseline": "None", "UriBaselineVersion": "Unknown",
    "AdditionalBaseline": "None", "DirectDeploy": False, "IgnoreWarnings": False,
    "InstallationOptions": {"SoftwareOnly": False, "FirmwareOnly": False, "Rewrite": False, "Downgrade": False},
    "OptionalComponents": {"VIZ": False, "SNMP": False, "WBEM": False},
    "RebootOptions": {"DelaySeconds": 60, "RebootMessage": "Server restarts for updates", "Action": "IfNeeded"},
    "RebootAllowed": False, "SaveLogs": False,
    "Schedule": {"DateTime": "", "ScheduleStatus": "Idle", "ScheduleOptions": "", "ScheduleType": "",
                 "ScheduledDelayedDateTime": "", "Recurrence": 0},
    "StageRetryCount": 3, "StageRetryDelay": 60, "TpmByPassFlag": False, "WaitTimeInSeconds": 600,
}
PROVIDERS = "/redfish/v1/Providers/"
AGENT_PROVIDER = PROVIDERS + "vob"
BASE_INVENTORY = {
    "@odata.id": INVENTORY, "Id": "systeminventory", "Name": "VOB system inventory",
    "HasFailedDependencies": False, "FailedDependencyComponents": [],
}


def queue(states):
    members = entries(states)
    return {"@odata.id": QUEUE, "Name": "Update task queue", "Members": members,
            "Members@odata.count": len(members)}


def entries(states):
    return [{"@odata.id": QUEUE + str(i + 1), "Id": str(i + 1), "Name": "task %d" % (i + 1), "State": s}
            for i, s in enumerate(states)]


def register(sim):
    service = getattr(sim, "redfish", None)
    if service is None:
        return
    # Replies of the queue's own queries in place of the stored queue.
    sim.define_knob("queue_status", None,
                    "the plain task-queue query's reply: null (the stored queue), \"empty\" (200 {}) or a status")
    sim.define_knob("expanded_status", None,
                    "the expanded task-queue query's reply: null (the stored queue), \"empty\" (200 {}) or a status")
    state = {"change_on_write": False}

    def reset():
        state["change_on_write"] = False

    sim.on_reset(reset)

    def place(req, agent=None, settings=None, inventory=None, tasks=()):
        a = dict(BASE_AGENT, **(agent or {}))
        if "password" in req:
            sim.processor["account"] = {"user": "admin", "password": req["password"]}
        a["OperationRequestor"] = req.get("requestor", a["OperationRequestor"])
        if "type" in req:
            a["@odata.type"] = req["type"]
            if req["type"] is None:
                del a["@odata.type"]
        service.put(AGENT, a)
        service.put(SETTINGS, dict(copy.deepcopy(BASE_SETTINGS), **(settings or {})))
        service.put(INVENTORY, dict(copy.deepcopy(BASE_INVENTORY), **(inventory or {})))
        # The agent's provider entry, of the root's type, so that it can be found and removed.
        collection = service.get(PROVIDERS)
        if collection is not None:
            service.put(AGENT_PROVIDER, {
                "@odata.id": AGENT_PROVIDER, "Id": "vob", "Name": "VOB", "ProviderId": "VOB-PROVIDER",
                "Resources": [{"href": AGENT, "Type": a.get("@odata.type", "").lstrip("#")},
                              {"href": SETTINGS, "Type": "VOBSettings.v2_4_0.VOBSettings"}]})
            collection = copy.deepcopy(collection)
            collection["Members"].append({"@odata.id": AGENT_PROVIDER})
            collection["Members@odata.count"] = len(collection["Members"])
            service.put(PROVIDERS, collection)
        service.put(QUEUE, queue(tasks))
        for entry in entries(tasks):
            service.put(entry["@odata.id"], entry)

    modes = {
        "81": dict(),
        "82": dict(settings={"EnableMoxQueuedUpdates": False, "UriBaseline": "http://repo.example.test/b.iso"}),
        "83": dict(tasks=["Complete", "Pending"]),
        "84": dict(tasks=["Complete"]),
        "85": dict(tasks=["InProgress"]),
        "86": dict(tasks=["Complete"], settings={"MessageID": "MoxQueuedUpdateCompleted"}),
        "1": dict(tasks=["Pending"]),
    }

    def mode_preset(code, kwargs):
        def apply(req):
            place(req, **kwargs)
            sim.knobs["queue_status"] = req.get("queue_status")
            sim.knobs["expanded_status"] = req.get("expanded_status", "empty" if code == "1" else None)
        return apply

    for code, kwargs in modes.items():
        sim.add_preset("ondemand-mode-" + code, mode_preset(code, kwargs))

    sim.add_preset("ondemand-old-provider", lambda req: place(
        req, agent={"@odata.type": OLD_TYPE, "IsSelfUpdate": bool(req.get("selfupdate", False))}))
    sim.add_preset("ondemand-offline-agent", lambda req: place(req, settings={"OperationMode": "Offline"}))
    sim.add_preset("ondemand-failed-dependencies", lambda req: place(req, inventory={
        "HasFailedDependencies": True,
        "FailedDependencyComponents": [{"ComponentFileName": "cp-alpha.zip"}, {"Name": "no file"},
                                       {"ComponentFileName": "cp-gamma.zip"}]}))

    def request_changed(req):
        place(dict(req, requestor=req.get("requestor", "YXLumet")), settings={"RequestStatus": "Staging"})
        # The appliance's provider and documents as the providers module places them.
        sim._ops["appliance_scenario"]({"name": "staged-scheduled"})
        changed = copy.deepcopy(service.get(APPLIANCE))
        changed["InstallState"]["State"] = "Staging"
        service.put(APPLIANCE, changed)
        state["change_on_write"] = True

    sim.add_preset("ondemand-request-changed", request_changed)

    def refused_credentials(req):
        sim.processor["account"] = {"user": "admin", "password": req.get("password", "not-what-was-given")}

    sim.add_preset("ondemand-refused-credentials", refused_credentials)

    def hook(method, path, headers, body, base):
        key = path.split("?", 1)[0].rstrip("/").lower()
        method = method.upper()
        if method == "GET" and key == QUEUE.rstrip("/").lower():
            reply = sim.knob("expanded_status" if "$expand" in path else "queue_status")
            if reply == "empty":
                return service.json(200, {})
            if reply is not None:
                return service.json(int(reply), {"error": {"code": "Base.1.0.InternalError",
                                                           "message": "task queue unavailable"}})
        if state["change_on_write"] and method in ("PATCH", "PUT") and key == SETTINGS.rstrip("/").lower():
            # The appliance moves its request on while the agent reports.
            appliance = service.get(APPLIANCE)
            if appliance is not None:
                changed = copy.deepcopy(appliance)
                changed["InstallState"]["State"] = "Pending"
                service.put(APPLIANCE, changed)
            state["change_on_write"] = False
        return None

    service.hooks.append(hook)

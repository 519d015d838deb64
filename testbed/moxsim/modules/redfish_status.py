"""Presets for STATUS in direct task-queue mode: the agent's namespaces of
"ondemand-mode-83" with an update task queue and a component repository in the
forms the status command's inventory section tells apart, and faults of the
expanded reads of both collections. Each preset resets the simulator first and
takes the fields of the on-demand presets ({"requestor": text}, {"type": text}).

  status-queue-reset-wait   only reset and wait entries (nothing to install)
  status-queue-updatable    "UpdatableBy" as a single string, as a list with
                            "Bmc" and "RuntimeAgent", with "Uefi", and in
                            lower case
  status-queue-missing      a queued component that the repository lacks
  status-queue-activates    "Activates" "immediately", "AfterReboot" and absent
  status-queue-duplicates   two install entries naming the same file, another
                            between them

Every queue holds at least one "Pending" entry, so the agent's update-mode
check finds direct task-queue mode (83); {"state": text} gives every entry
that state instead (for instance "Complete": a queue that has been walked).

For the status report outside task-queue mode, on "ondemand-mode-82":

  status-report-appliance  requestor "YXLumet" and the appliance's scenario
                           "baseline-pending" (its "ApplianceUri" and
                           "InstallType")
  status-report-scheduled  request "Scheduled", the schedule "Waiting" at the
                           processor's clock plus {"seconds": N} (default 600);
                           the clock is fixed (knob mox_clock_fixed, default
                           "2026-12-26T12:00:00Z", or {"clock": text})
  status-report-staged     request "Staged", "Rewrite" set, optional components
                           "VIZ" and "WBEM", the system inventory of a staging
                           run: a firmware, a driver and an unknown component,
                           one with failed dependencies
  status-report-deployed   the same inventory after a failed deployment
                           (request "InstallFailed", "IsInstallerSuccess" false,
                           "NodeStatus", results and previous versions) and
                           additional message ids of the agent's registry and
                           the deployment manager's ("RYXRegistry.1.0.RyxFailure")
These four also take {"security_state": N}, the processor's security state
(3 Production, 4 High Security, 5 FIPS, 6 CNSA; another number is unknown).

Ops:
  expanded_read_fault {collection, after?, reply?}
      collection "queue" (UpdateTaskQueue) or "repository"
      (ComponentRepository); the expanded reads ("$expand=.") of it after the
      first `after` (default 0) are answered with `reply`: "error" (500,
      default), "empty" (no members, count 0) or "no_count" (members but no
      "Members@odata.count"). Answers {armed}.
  expanded_read_fault {}                 {faults: {collection: {after, reply, seen}}}
A reset disarms the faults.
"""

import copy
import datetime
import urllib.parse

from core import ControlError

UPDATE_SERVICE = "/redfish/v1/UpdateService"
COLLECTIONS = {"queue": UPDATE_SERVICE + "/UpdateTaskQueue", "repository": UPDATE_SERVICE + "/ComponentRepository"}
REPLIES = ("error", "empty", "no_count")


def install(name, filename, state="Pending", updatable_by="RuntimeAgent"):
    entry = {"Name": name, "Command": "ApplyUpdate", "Filename": filename, "State": state,
             "Created": "2026-12-01T08:00:00Z", "StartAfter": "2026-12-01T08:00:00Z",
             "Expire": "2027-12-01T08:00:00Z"}
    if updatable_by is not None:
        entry["UpdatableBy"] = updatable_by
    return entry


def step(name, command, state="Pending"):
    return {"Name": name, "Command": command, "State": state, "Created": "2026-12-01T08:00:00Z"}


def component(name, filename, version, criticality="Recommended", activates="AfterReboot"):
    record = {"Name": name, "Filename": filename, "Version": version, "Criticality": criticality,
              "ComponentType": "Firmware", "Locked": False, "SizeBytes": 1048576,
              "UpdatableBy": ["RuntimeAgent"], "Targets": []}
    if activates is not None:
        record["Activates"] = activates
    return record


QUEUES = {
    "status-queue-reset-wait": (
        [step("Reset the server", "ResetServer"), step("Wait a minute", "Wait"),
         step("Reset the processor", "ResetBmc", "Complete")],
        [component("Unlisted firmware", "fw-unlisted.fwpkg", "1.0")]),
    "status-queue-updatable": (
        [install("Agent firmware", "fw-agent.fwpkg", updatable_by="RuntimeAgent"),
         install("Shared firmware", "fw-shared.fwpkg", "Complete", ["Bmc", "RuntimeAgent"]),
         step("Wait a minute", "Wait"),
         install("Uefi driver", "fw-uefi.fwpkg", updatable_by=["Uefi"]),
         install("Lower-case firmware", "fw-lower.fwpkg", updatable_by=["runtimeagent"])],
        [component("Agent firmware", "fw-agent.fwpkg", "2.10", "Critical", "Immediately"),
         component("Shared firmware", "fw-shared.fwpkg", "3.0", "Optional", "Immediately"),
         component("Uefi driver", "fw-uefi.fwpkg", "4.1.2", activates="Immediately"),
         component("Lower-case firmware", "fw-lower.fwpkg", "5.0", activates="Immediately")]),
    "status-queue-missing": (
        [install("Listed firmware", "fw-listed.fwpkg"), install("Missing firmware", "fw-missing.fwpkg")],
        [component("Listed firmware", "fw-listed.fwpkg", "1.2", activates="Immediately")]),
    "status-queue-activates": (
        [install("Immediate firmware", "fw-now.fwpkg"), install("Reboot firmware", "fw-reboot.fwpkg"),
         install("Unsaid firmware", "fw-unsaid.fwpkg")],
        [component("Immediate firmware", "fw-now.fwpkg", "1.0", activates="immediately"),
         component("Reboot firmware", "fw-reboot.fwpkg", "2.0", activates="AfterReboot"),
         component("Unsaid firmware", "fw-unsaid.fwpkg", "3.0", activates=None)]),
    "status-queue-duplicates": (
        [install("First of two", "fw-twice.fwpkg", "Complete", "Bmc"),
         install("Other firmware", "fw-other.fwpkg"),
         install("Second of two", "fw-twice.fwpkg", "Pending", ["RuntimeAgent"])],
        [component("Twice firmware", "fw-twice.fwpkg", "7.0", "Critical", "Immediately"),
         component("Other firmware", "fw-other.fwpkg", "1.1", activates="Immediately")]),
}


INVENTORY = {
    "HasFailedDependencies": True, "HasOmittedComponents": False, "RebootRequiredAfterDeploy": True,
    "ComponentCount": 3, "SoftwareAndDriverComponentCount": 1, "FirmwareComponentCount": 1,
    "ComponentInventory": [
        {"ComponentFileName": "cp-fw.fwpkg", "ComponentName": "System ROM", "ComponentType": "Firmware",
         "InstalledVersion": "1.0", "VersionInBaseline": "1.2", "RebootRequired": "Yes"},
        {"ComponentFileName": "cp-drv.zip", "ComponentName": "Network driver", "ComponentType": "driver",
         "InstalledVersion": "4.0", "VersionInBaseline": "", "RebootRequired": "No"},
        {"ComponentFileName": "cp-odd.bin", "ComponentName": "Odd", "ComponentType": "Other"}],
    "FailedDependencyComponents": [
        {"ComponentFileName": "cp-dep.zip", "ComponentName": "Storage tool", "VersionInBaseline": "2.0",
         "ReasonForFailedDependency": "libfoo,,libbar"}],
}
DEPLOYED = {"cp-fw.fwpkg": {"DeploymentResult": "Success", "PreviousInstalledVersion": "0.9"},
            "cp-drv.zip": {"DeploymentResult": "Failed", "PreviousInstalledVersion": "3.9"}}
CLOCK = "2026-12-26T12:00:00Z"


def register(sim):
    service = getattr(sim, "redfish", None)
    if service is None:
        return
    norm = type(service).__init__.__globals__["norm"]
    faults = {}  # collection -> {"after", "reply", "seen"}

    sim.on_reset(faults.clear)

    def queue_preset(name):
        entries, records = QUEUES[name]

        def apply(req):
            sim._presets["ondemand-mode-83"](req)
            walked = copy.deepcopy(entries)
            for entry in walked:
                entry["State"] = req.get("state", entry["State"])
            sim._ops["taskqueue"]({"entries": walked})
            sim._ops["components"]({"records": copy.deepcopy(records)})
        return apply

    for name in QUEUES:
        sim.add_preset(name, queue_preset(name))

    def report_base(req):
        sim._presets["ondemand-mode-82"](req)
        if "security_state" in req:
            sim.processor["security_state"] = int(req["security_state"])

    def agent_members(ns, members):
        sim._ops["agent_members"]({"namespace": ns, "members": members})

    def report_appliance(req):
        report_base(dict(req, requestor="YXLumet"))
        sim._ops["appliance_scenario"]({"name": "baseline-pending"})

    def report_scheduled(req):
        report_base(req)
        clock = req.get("clock", CLOCK)
        sim.knobs["mox_clock_fixed"] = clock
        when = datetime.datetime.strptime(clock, "%Y-%m-%dT%H:%M:%SZ") + datetime.timedelta(
            seconds=int(req.get("seconds", 600)))
        agent_members("Settings", {"RequestStatus": "Scheduled", "Schedule": {
            "DateTime": when.strftime("%Y-%m-%dT%H:%M:%SZ"), "ScheduleStatus": "Waiting", "ScheduleOptions": "",
            "ScheduleType": "", "ScheduledDelayedDateTime": "", "Recurrence": 0}})

    def staged_settings(state):
        return {"RequestStatus": state,
                "InstallationOptions": {"SoftwareOnly": False, "FirmwareOnly": False, "Rewrite": True,
                                        "Downgrade": False},
                "OptionalComponents": {"VIZ": True, "SNMP": False, "WBEM": True}}

    def report_staged(req):
        report_base(req)
        agent_members("Settings", staged_settings("Staged"))
        agent_members("SystemInventory", copy.deepcopy(INVENTORY))

    def report_deployed(req):
        report_base(req)
        settings = staged_settings("InstallFailed")
        settings["MessageID"] = "ComponentFailedToDeploy"
        settings["AdditionalMessageIDs"] = [{"MessageID": "VOB.2.4.0.ComponentFailedToDeploy"},
                                            {"MessageID": "RYXRegistry.1.0.RyxFailure", "MessageArgs": ["cp-drv.zip"]}]
        agent_members("Settings", settings)
        inventory = copy.deepcopy(INVENTORY)
        for c in inventory["ComponentInventory"]:
            c.update(DEPLOYED.get(c["ComponentFileName"], {}))
        inventory.update({"IsInstallerSuccess": False, "NodeStatus": "Failed"})
        agent_members("SystemInventory", inventory)

    sim.add_preset("status-report-appliance", report_appliance)
    sim.add_preset("status-report-scheduled", report_scheduled)
    sim.add_preset("status-report-staged", report_staged)
    sim.add_preset("status-report-deployed", report_deployed)

    def op_fault(req):
        if "collection" not in req:
            with service.lock:
                return {"faults": copy.deepcopy(faults)}
        collection = req["collection"]
        reply = req.get("reply", "error")
        after = req.get("after", 0)
        if collection not in COLLECTIONS:
            raise ControlError("collection is one of %s" % ", ".join(sorted(COLLECTIONS)))
        if reply not in REPLIES:
            raise ControlError("reply is one of %s" % ", ".join(REPLIES))
        if not isinstance(after, int) or after < 0:
            raise ControlError("after is a count of reads")
        with service.lock:
            faults[collection] = {"after": after, "reply": reply, "seen": 0}
        return {"armed": collection}

    sim.add_control_op("expanded_read_fault", op_fault)

    def hook(method, path, headers, body, base):
        if method.upper() != "GET" or not faults:
            return None
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
        if "." not in query.get("$expand", []):
            return None
        key = norm(path)
        for collection, fault in list(faults.items()):
            if key != norm(COLLECTIONS[collection]):
                continue
            fault["seen"] += 1
            if fault["seen"] <= fault["after"]:
                return None
            if fault["reply"] == "error":
                return service.json(500, {"error": {"code": "Base.1.0.InternalError",
                                                    "message": "the collection cannot be read now"}})
            resource = service.get(COLLECTIONS[collection]) or {}
            out = {k: v for k, v in resource.items() if not k.startswith("@moxsim.")}
            if fault["reply"] == "empty":
                out["Members"] = []
                out["Members@odata.count"] = 0
            else:
                out["Members"] = [service.get(m.get("@odata.id", "")) or m for m in resource.get("Members", [])]
                out["Members"] = [{k: v for k, v in m.items() if not k.startswith("@moxsim.")}
                                  for m in out["Members"]]
                out.pop("Members@odata.count", None)
            return service.json(200, out)
        return None

    # Ahead of the providers module, which answers expanded reads.
    service.hooks.insert(0, hook)

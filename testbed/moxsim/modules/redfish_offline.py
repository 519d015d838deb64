"""The appliance's share of an offline run (the configure command and the
offline status): its settings document, its task settings and the chunks of
the configure scripts in the blob store, placed in one op after an on-demand
preset (modules/redfish_ondemand.py).

Ops:
  offline_appliance {state?, baseline_uri?, force_install?, tasks?, chunks?}
      places the appliance scenario "uninitialized" and then:
        state          InstallState.State of firmwaredriverbaselinesettings
                       (YxServerSettings); null removes InstallState
        baseline_uri   its BaselineUri
        force_install  its ForceInstall
        tasks          the "TaskSettings" list of the appliance's tasksettings
        chunks         {namespace: {key: hex}}: script chunks placed as the
                       appliance does: each key listed in namespace as an
                       empty blob, its bytes under the same key in "tmp"
      answers {settings, tasks}: the two documents as placed
"""

from core import ControlError

SETTINGS = "/redfish/v1/systems/1/yxserversettings/firmwaredriverbaselinesettings/"
TASKS = "/redfish/v1/systems/1/yxserversettings/tasksettings/"
# Where the appliance leaves the bytes of the chunks it lists elsewhere.
CHUNK_NAMESPACE = "tmp"


def register(sim):
    service = getattr(sim, "redfish", None)
    if service is None:
        return

    def op_offline(req):
        sim._ops["appliance_scenario"]({"name": "uninitialized"})
        with service.lock:
            settings = service.get(SETTINGS)
            tasks = service.get(TASKS)
        if settings is None or tasks is None:
            raise ControlError("the appliance scenario placed no documents")
        if "state" in req:
            if req["state"] is None:
                settings.pop("InstallState", None)
            else:
                settings.setdefault("InstallState", {})["State"] = req["state"]
        if "baseline_uri" in req:
            settings["BaselineUri"] = req["baseline_uri"]
        if "force_install" in req:
            settings["ForceInstall"] = bool(req["force_install"])
        if "tasks" in req:
            if not isinstance(req["tasks"], list):
                raise ControlError("tasks is a list of task-settings entries")
            tasks["TaskSettings"] = req["tasks"]
        for namespace, blobs in (req.get("chunks") or {}).items():
            for key, data in blobs.items():
                if namespace != CHUNK_NAMESPACE:
                    sim._ops["blob_put"]({"namespace": namespace, "key": key, "hex": ""})
                sim._ops["blob_put"]({"namespace": CHUNK_NAMESPACE, "key": key, "hex": data})
        return {"settings": settings, "tasks": tasks}

    sim.add_control_op("offline_appliance", op_offline)

"""The baseline road with queued updates on: the agent's update mode comes out
undetermined (1) when the expanded read of a non-empty task queue
("$expand=.") gives back a 200 reply that holds an empty object, and then
STAGE, DEPLOY and DEPLOYREBOOT pass the on-demand gate.

  baseline-mode-1 {the fields of stage-request}
      the stage request of preset "stage-request" (state, URI, retries, ...),
      with "EnableMoxQueuedUpdates" true, one waiting entry in the task queue,
      knob expanded_status set to "empty" (as preset "ondemand-mode-1"), and
      the agent's "ServiceVersion" and "VOBCompName" as its registration
      writes them
"""

import copy

AGENT = "/redfish/v1/systems/1/yxvob/"
SETTINGS = AGENT + "settings/"
QUEUE = "/redfish/v1/updateService/updatetaskqueue/"


def register(sim):
    service = getattr(sim, "redfish", None)
    if service is None:
        return

    def mode_1(req):
        sim._presets["stage-request"](req)
        # The agent's root as its own registration leaves it, which its
        # configuration export reads whole.
        agent = copy.deepcopy(service.get(AGENT))
        agent.update({"ServiceVersion": "2.4.0.0", "VOBCompName": ""})
        service.put(AGENT, agent)
        settings = copy.deepcopy(service.get(SETTINGS))
        settings["EnableMoxQueuedUpdates"] = True
        service.put(SETTINGS, settings)
        entry = {"@odata.id": QUEUE + "1", "Id": "1", "Name": "task 1", "State": "Pending"}
        service.put(entry["@odata.id"], entry)
        service.put(QUEUE, {"@odata.id": QUEUE, "Name": "Update task queue", "Members": [entry],
                            "Members@odata.count": 1})
        # Answered by the on-demand module's queue hook.
        sim.knobs["expanded_status"] = "empty"

    sim.add_preset("baseline-mode-1", mode_1)

"""The baseline road with queued updates on: the agent's update mode comes out
undetermined (1) when the expanded read of a non-empty task queue
("$expand=.") gives back a 200 reply that holds an empty object, and then
STAGE, DEPLOY and DEPLOYREBOOT pass the on-demand gate.

  baseline-mode-1 {the fields of stage-request}
      the stage request of preset "stage-request" (state, URI, retries, ...),
      with "EnableMoxQueuedUpdates" true, one waiting entry in the task queue,
      knob expanded_queue_reply set to {}, and the agent's "ServiceVersion"
      and "VOBCompName" as its registration writes them

Knob:
  expanded_queue_reply (null)  a JSON value: the expanded reads of the update
                               task queue are answered 200 with exactly it
"""

import copy
import json

AGENT = "/redfish/v1/systems/1/yxvob/"
SETTINGS = AGENT + "settings/"
QUEUE = "/redfish/v1/updateService/updatetaskqueue/"


def register(sim):
    service = getattr(sim, "redfish", None)
    if service is None:
        return
    sim.define_knob("expanded_queue_reply", None,
                    "JSON value answered (200) to the expanded reads of the update task queue")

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
        sim.knobs["expanded_queue_reply"] = {}

    sim.add_preset("baseline-mode-1", mode_1)

    def hook(method, path, headers, body, base):
        reply = sim.knob("expanded_queue_reply")
        if reply is None or method.upper() != "GET" or "$expand" not in path:
            return None
        if path.split("?", 1)[0].rstrip("/").lower() != QUEUE.rstrip("/").lower():
            return None
        return 200, [("Content-Type", "application/json; charset=utf-8")], json.dumps(reply).encode("utf-8")

    # Ahead of the modules that answer expanded reads themselves.
    service.hooks.insert(0, hook)

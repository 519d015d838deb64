"""The service's scenarios as data (testbed/moxsim/scenarios/service.json):
each names a base preset of the on-demand presets, then the members of the
agent's namespace ("agent") and of its settings ("settings") to merge (null
removes a member), an appliance scenario ("appliance"), the task queue's
entries ("queue") and knobs ("knobs"). A member given as "$pid" takes the
request's "pid" (a live process the case names, such as a deployment manager).

  preset {name: service-..., pid?}    applies the scenario
  service_scenarios {}                {names}
"""

import json
import pathlib

from core import ControlError

SCENARIOS = pathlib.Path(__file__).resolve().parent.parent / "scenarios" / "service.json"


def register(sim):
    if getattr(sim, "redfish", None) is None:
        return

    def load():
        try:
            return json.loads(SCENARIOS.read_text())["scenarios"]
        except (OSError, ValueError, KeyError) as e:
            raise ControlError("cannot read %s: %s" % (SCENARIOS, e))

    def call(op, **fields):
        reply = sim.control(json.dumps(dict(fields, op=op)))
        if not reply.get("ok"):
            raise ControlError("%s: %s" % (op, reply.get("error")))
        return reply

    def substituted(members, req):
        out = {}
        for name, value in (members or {}).items():
            if value == "$pid":
                if not isinstance(req.get("pid"), int):
                    raise ControlError("this scenario needs pid (an integer)")
                value = req["pid"]
            out[name] = value
        return out

    def apply(name):
        def fn(req):
            scenario = load()[name]
            call("preset", name=scenario["base"], requestor=req.get("requestor", "OS Administrator"))
            if "appliance" in scenario:
                call("appliance_scenario", name=scenario["appliance"])
            for ns, key in (("YXVOB", "agent"), ("Settings", "settings")):
                if scenario.get(key):
                    call("agent_members", namespace=ns, members=substituted(scenario[key], req))
            if "queue" in scenario:
                call("taskqueue", entries=scenario["queue"])
            for knob, value in (scenario.get("knobs") or {}).items():
                call("knob", name=knob, value=value)
        return fn

    for name in load():
        sim.add_preset(name, apply(name))
    sim.add_control_op("service_scenarios", lambda req: {"names": sorted(load())})

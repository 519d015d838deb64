"""Presets for the agent's settings commands (SET and EXPORTCONFIG): the
agent's namespaces in the states their gates and the configuration file act
on. Each preset resets the simulator first and starts from the on-demand
preset "ondemand-mode-81" (queued updates on, an empty task queue), or from
"ondemand-mode-83" where a task is queued, with the agent's ServiceVersion
"2.4.0.0" and a VOBCompName unless a preset says otherwise.

  settings-gate        {requeststatus, requestor, mode, selfupdate, queued}
                       the request state, OperationRequestor, Mode and
                       IsSelfUpdate the gates read; queued: one task waiting
  settings-multiline   a RebootMessage that holds line breaks
  settings-credentials a UriBaseline that carries a user name and password
  settings-version-235 ServiceVersion "2.3.5"
  settings-no-reboot   no RebootOptions in the settings namespace (which the
                       agent refuses to load)

Every preset also takes {"agent": {...}, "settings": {...}} of further
members (null removes one). Failures of the agent's PUTs are scripted with
redfish_script; every request, PUT and PATCH included, is in redfish_requests
in the order received.
"""

AGENT = "/redfish/v1/systems/1/yxvob/"
SETTINGS = AGENT + "settings/"
CREDENTIALS_URI = "https://depotuser:depot-pw-9b1@depot.example.test/bundles/fw-2024.iso"


def register(sim):
    service = getattr(sim, "redfish", None)
    if service is None:
        return

    def merge(path, members):
        doc = dict(service.get(path) or {})
        for name, value in (members or {}).items():
            if value is None:
                doc.pop(name, None)
            else:
                doc[name] = value
        service.put(path, doc)

    def preset(agent=None, settings=None, queued=False):
        def apply(req):
            sim._presets["ondemand-mode-83" if queued or req.get("queued") else "ondemand-mode-81"](req)
            merge(AGENT, dict({"ServiceVersion": "2.4.0.0", "VOBCompName": "vob-2.4.0.0-1.x86_64.vib"}, **dict(agent or {}, **req.get("agent", {}))))
            merge(SETTINGS, dict(settings or {}, **req.get("settings", {})))
        return apply

    def gate(req):
        agent = {"Mode": req.get("mode", "OnDemand"), "IsSelfUpdate": bool(req.get("selfupdate", False)),
                 "OperationRequestor": req.get("requestor", "OS Administrator")}
        settings = {"RequestStatus": req.get("requeststatus", "Idle")}
        preset(agent, settings)(req)

    sim.add_preset("settings-gate", gate)
    sim.add_preset("settings-multiline", preset(settings={
        "RebootOptions": {"Action": "IfNeeded", "RebootMessage": "Updates done.\nRestarting now", "DelaySeconds": 90}}))
    sim.add_preset("settings-credentials", preset(settings={"UriBaseline": CREDENTIALS_URI}))
    sim.add_preset("settings-version-235", preset(agent={"ServiceVersion": "2.3.5"}))
    sim.add_preset("settings-no-reboot", preset(settings={"RebootOptions": None}))

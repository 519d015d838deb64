"""Preset for a stage request: the on-demand baseline request (preset
"ondemand-mode-82") with the members that a staging run reads, each settable:

  stage-request {uri, retries, delay, reboot, requestor, schedule, install_set,
                 direct_deploy, save_logs, offline, state}

  uri            "UriBaseline"; default a URI with a user name and a password
                 holding "@", and "@" in its path
  retries, delay "StageRetryCount" (default 0), "StageRetryDelay" in seconds (1)
  reboot         "RebootOptions" members to change ({"Action": ...})
  requestor      "OperationRequestor" (default "OS Administrator")
  schedule       "Schedule" members to change ({"ScheduleStatus": "Waiting",
                 "ScheduleOptions": "StageImmediatelyAndRetryAtDeployTime"})
  install_set    file names: "InstallSet" [{"InstallComponent": name}, ...]
  direct_deploy  "DirectDeploy" (default false)
  save_logs      "SaveLogs" (default false)
  offline        "OperationMode" "Offline" (default "Online")
  state          "RequestStatus" (default "Pending")
"""

import copy

AGENT = "/redfish/v1/systems/1/yxvob/"
SETTINGS = AGENT + "settings/"
DEFAULT_URI = "https://stager:pa@ss@depot.example.test/fw@2026/bundle.iso"


def register(sim):
    service = getattr(sim, "redfish", None)
    if service is None:
        return

    def stage_request(req):
        sim._presets["ondemand-mode-82"](req)
        settings = copy.deepcopy(service.get(SETTINGS))
        settings["RequestStatus"] = req.get("state", "Pending")
        settings["UriBaseline"] = req.get("uri", DEFAULT_URI)
        settings["StageRetryCount"] = int(req.get("retries", 0))
        settings["StageRetryDelay"] = int(req.get("delay", 1))
        settings["RebootOptions"].update(req.get("reboot") or {})
        settings["Schedule"].update(req.get("schedule") or {})
        settings["InstallSet"] = [{"InstallComponent": n} for n in req.get("install_set") or []]
        settings["DirectDeploy"] = bool(req.get("direct_deploy", False))
        settings["SaveLogs"] = bool(req.get("save_logs", False))
        settings["OperationMode"] = "Offline" if req.get("offline") else "Online"
        service.put(SETTINGS, settings)

    sim.add_preset("stage-request", stage_request)

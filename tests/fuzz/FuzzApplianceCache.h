#ifndef FUZZAPPLIANCECACHE_H
#define FUZZAPPLIANCECACHE_H

// A namespace cache whose agent, settings and appliance documents are already
// loaded from the fuzzer's input, over a scripted Redfish transport that
// answers every request with the same reply, and no sleeps.
#include "../src/ScriptedRedfish.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXToolsSettingsNS.h"
#include "FuzzWorkingFolder.h"

#include <cstdlib>
#include <string>

namespace FuzzApplianceCache {

inline FuzzWorkingFolder& setup()
{
    static FuzzWorkingFolder folder;
    return folder;
}

class Cache : public CHOXInterface
{
public:
    Cache(CHOXAdapter& adapter, bool applianceFlag, const CHIntent* appliance) : CHOXInterface(adapter, applianceFlag)
    {
        const HSharedPtr agent = CHIntent::toHIntentFromJson(QStringLiteral(
            "{\"OperationRequestor\":\"YXLumet\",\"IsSelfUpdate\":false,\"LastOperationTime\":\"\"}"));
        const HSharedPtr settings = CHIntent::toHIntentFromJson(QStringLiteral(
            "{\"RequestStatus\":\"Staging\",\"EnableMoxQueuedUpdates\":true,\"UriBaseline\":\"None\","
            "\"MessageID\":\"\",\"AdditionalMessageIDs\":[],\"Schedule\":{\"DateTime\":\"\","
            "\"ScheduleOptions\":\"\",\"ScheduleStatus\":\"Idle\"}}"));
        m_agent = *agent;
        m_settings = *settings;
        m_agentLoaded = m_settingsLoaded = true;
        if (appliance != nullptr) {
            m_osSettings = *appliance;
            m_osSettingsLoaded = m_osSettingsExist = true;
        }
    }
    QString requestStatus()
    {
        bool ok = false;
        return m_settings.gs(QStringLiteral("RequestStatus"), ok);
    }
};

// Every request gets this reply.
inline void answerAll(ScriptedRedfish& script, int status, const std::string& body, int count = 400)
{
    for (int i = 0; i < count; ++i)
        script.reply(status, body);
}

} // namespace FuzzApplianceCache

#endif

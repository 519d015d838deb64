// CHOXInterface: synchronisation of the agent's namespaces from the appliance's.
#include "CHOXInterface.h"

#include "CGlobal.h"

RetCode CHOXInterface::syncTaskSettingsFromXJ()
{
    const CXJTaskSettingsNS appliance = getXJTaskSettingsNS();
    if (!appliance.isValid()) {
        CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                     QStringLiteral("Invalid data found in yxserversetting/tasksettings"));
        return 1;
    }
    bool ok = false;
    const HIntentList tasks = appliance.ghl(QStringLiteral("TaskSettings"), ok);
    // An empty JSON array reads as an empty list of texts: an empty task list.
    if (!ok && appliance.lcount(QStringLiteral("TaskSettings")) == 0)
        ok = true;
    if (!ok) {
        CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                     QStringLiteral("Unable to read TaskSettings from yxserversetting/tasksettings"));
        return 1;
    }
    CTaskSettingsNS agent;
    agent.amm(QStringLiteral("TaskSettings"), tasks, true);
    return setTaskSettingsNS(agent);
}

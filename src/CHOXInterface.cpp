#include "CHOXInterface.h"

#include "CGlobal.h"
#include "CHOXAdapter.h"

CHOXInterface::CHOXInterface(CHOXAdapter& adapter, bool flag)
    : m_adapter(adapter),
      m_xjTaskSettingsMode(flag),
      m_osSettings(new CHIntent(QStringLiteral("COperatingSystemSettingsNS"))),
      m_settings(new CHIntent(QStringLiteral("CYXToolsSettingsNS"))),
      m_systemInventory(new CHIntent(QStringLiteral("CYXToolsSystemInventoryNS"))),
      m_agent(new CHIntent(QStringLiteral("CYXToolsNS"))),
      m_xjTaskSettings(new CHIntent(QStringLiteral("CXJTaskSettingsNS"))),
      m_taskSettings(new CHIntent(QStringLiteral("CTaskSettingsNS"))),
      m_taskQueue(new CHIntent(QStringLiteral("CMOXTaskQueueNS")))
{
}

CHOXInterface::~CHOXInterface() = default;

RetCode CHOXInterface::gatherOfflineLogs(QString directory, QString operation)
{
    Q_UNUSED(directory);
    Q_UNUSED(operation);
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                 QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
    // The deployment manager's log gathering is not part of this build, so
    // there is never an archive to hand over.
    CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Unable to gatherlogs"));
    return 1;
}

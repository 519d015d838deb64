/*
 * Starts each cached document as a fresh CHIntent under its class name, with the load flags still
 * false; the adapter is held by reference, so it must outlive this object and its copies.
 */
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

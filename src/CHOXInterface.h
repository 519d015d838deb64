#ifndef CHOXINTERFACE_H
#define CHOXINTERFACE_H

#include "CHIntent.h"
#include "CMOXTaskQueueNS.h"
#include "COperatingSystemSettingsNS.h"
#include "CTaskSettingsNS.h"
#include "CXJTaskSettingsNS.h"
#include "CYXToolsNS.h"
#include "CYXToolsSettingsNS.h"
#include "CYXToolsSystemInventoryNS.h"
#include "MemberType.h"
#include "RetCode.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

class CHOXAdapter;

// The namespace cache over the REST client: one document per namespace,
// loaded on first use (the task queue on every use), members handed out by
// (namespace, member) with a type check, and every change written through at
// once. A write that the processor refuses leaves the cache as it was.
// A failed load of an agent namespace throws std::runtime_error.
class CHOXInterface
{
public:
    CHOXInterface(CHOXAdapter& adapter, bool applianceTaskSettings);
    // Member by member; the copy shares the adapter.
    CHOXInterface(const CHOXInterface& other) = default;
    CHOXInterface& operator=(const CHOXInterface&) = delete;
    ~CHOXInterface();

    // ==== Loading (CHOXInterface.cpp) ====
    RetCode initialize(QString ns);
    void unInitialize(QString ns);
    // A deep copy of the cached document; an empty one for another namespace.
    CHIntent selectNSObject(QString ns);
    void verifyType(CHIntent& document, QString member, QVariant::Type type);
    bool hasMember(QString ns, QString member);

    // ==== Typed getters (CHOXInterface.cpp) ====
    // Throw std::runtime_error for a missing or mistyped member.
    QString getString(QString ns, QString member);
    int getInteger(QString ns, QString member);
    double getNumber(QString ns, QString member);
    bool getBool(QString ns, QString member);
    // Copies: changing them leaves the cache alone.
    HSharedPtr getHIntent(QString ns, QString member);
    HIntentList getHIntentList(QString ns, QString member);
    QStringList getStringList(QString ns, QString member);

    // ==== Typed setters (CHOXInterfaceSetters.cpp) ====
    RetCode setString(QString ns, QString member, QString value);
    RetCode setInteger(QString ns, QString member, int value);
    RetCode setNumber(QString ns, QString member, double value);
    RetCode setBool(QString ns, QString member, bool value);
    RetCode setHIntent(QString ns, QString member, HSharedPtr value);
    RetCode setHIntentList(QString ns, QString member, HIntentList value);

    // ==== Whole documents (CHOXInterfaceSetters.cpp) ====
    CYXToolsNS getYXToolsNS();
    CYXToolsSettingsNS getYXToolsSettingsNS();
    COperatingSystemSettingsNS getOperatingSystemSettingsNS();
    CXJTaskSettingsNS getXJTaskSettingsNS();
    CTaskSettingsNS getTaskSettingsNS();
    int getYXToolsSystemInventoryNS(CYXToolsSystemInventoryNS& out);
    RetCode setYXToolsNS(CYXToolsNS document);
    RetCode setYXToolsSettingsNS(CYXToolsSettingsNS document);
    RetCode setYXToolsSystemInventoryNS(CYXToolsSystemInventoryNS document);
    RetCode setXJTaskSettingsNS(CXJTaskSettingsNS document);
    RetCode setTaskSettingsNS(CTaskSettingsNS document);
    RetCode clearYXToolsSystemInventoryNS();
    QString getYXVOBProviderType();

    // ==== Synchronisation with the appliance (CHOXInterfaceSync.cpp) ====
    // The appliance's task list becomes the agent's "tasksettings".
    RetCode syncTaskSettingsFromXJ();

    // ==== Offline logs (CHOXInterfaceOfflineLogs.cpp) ====
    // Gathers the deployment manager's logs in directory into the processor's
    // blob store. Never throws; failures are logged and returned.
    RetCode gatherOfflineLogs(QString directory, QString operation);

private:
    // The cached document of ns, or null for another namespace (the task
    // queue included when writable is true).
    CHIntent* cacheOf(const QString& ns, bool writable);
    // Writes one changed member (or the whole document where the namespace
    // is written whole) through to the processor.
    RetCode writeThrough(const QString& ns, const QString& member, MemberType type);
    // Stores with store and writes through; a refused write puts the cache back.
    template <typename Store>
    RetCode storeAndWrite(const QString& ns, const QString& member, MemberType type, Store store);
    // Stores a scalar unless the cache holds that value already.
    template <typename Value>
    RetCode setScalar(const QString& ns, const QString& member, const Value& value, MemberType type);
    template <typename Document>
    RetCode replaceAndWrite(Document& cache, const Document& document, RetCode (CHOXAdapter::*write)(Document&));

protected:
    // In this order; see the constructor for their values.
    bool m_xjTaskSettingsMode;
    COperatingSystemSettingsNS m_osSettings;
    CYXToolsSettingsNS m_settings;
    CYXToolsSystemInventoryNS m_systemInventory;
    CYXToolsNS m_agent;
    CXJTaskSettingsNS m_xjTaskSettings;
    CTaskSettingsNS m_taskSettings;
    CMOXTaskQueueNS m_taskQueue;
    CHOXAdapter& m_adapter;
    int m_taskQueueMemberCount = 0;
    bool m_agentLoaded = false;
    bool m_settingsLoaded = false;
    bool m_systemInventoryLoaded = false;
    bool m_osSettingsLoaded = false;
    bool m_osSettingsExist = false;
    bool m_xjTaskSettingsLoaded = false;
    bool m_taskSettingsLoaded = false;
    int m_scheduleState = 1;
    RetCode m_updateMode = 82;
};

#endif

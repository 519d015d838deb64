// CHOXInterface: the namespace cache over the REST client.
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

#include <functional>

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
    // The REST adapter the cache writes through.
    CHOXAdapter& adapter() const { return m_adapter; }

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

    // ==== Update mode and schedule (CHOXInterfaceSchedule.cpp) ====
    // A task queue that cannot be read counts as empty (82 or 81); only an
    // expanded read that gives no document makes the mode 1. A count that is
    // missing or not an integer throws and keeps the mode.
    RetCode checkUpdateMode();
    RetCode getUpdateMode();
    bool isTindraMode();
    RetCode processMoxTaskQueue();
    bool isMoxTaskQueueNonEmpty();
    int getScheduleState();
    void setScheduleState(int state);
    QString getScheduleStateString(int state);
    QString getScheduleStatus();
    bool isScheduleRequest();
    QString getScheduleOption();
    QString getScheduleTime();
    // Empty after three failed reads, 10 s apart.
    QString getMoxCurrentTime();
    void setScheduleInfo(QString state, COperatingSystemSettingsNS& osSettings, QSharedPointer<CHIntent>& schedule);

    // ==== The appliance's request into the agent (CHOXInterfaceInbound.cpp) ====
    RetCode syncFromHOX(bool agent, bool os, bool taskQueue, bool requestor);
    RetCode setOperationRequestor();
    bool checkOSSettingsExists();
    void setLastOperationTime();
    RetCode syncOStoYXTools(bool queued);
    int setInstallForceType(COperatingSystemSettingsNS& os, QSharedPointer<CHIntent>& options);
    RetCode clearNonTindraMode();
    int validateXJNameSpace();
    // The same check on any document, without the cache.
    static int validateOSSettings(const CHIntent& document);
    static QStringList getAddMsgIDStrList(HIntentList entries);

    // ==== Write-back to the appliance (CHOXInterfaceWriteBack.cpp) ====
    RetCode syncYXToolstoOS(bool messageOnly, bool firmwareBaseline);
    int compareOSSettingsNSState(COperatingSystemSettingsNS& a, COperatingSystemSettingsNS& b);
    bool isOverWriteOSSettingsNSState(COperatingSystemSettingsNS& fresh, COperatingSystemSettingsNS& cached);
    RetCode syncMessageIDtoXJ(COperatingSystemSettingsNS& fresh);
    RetCode setXJState(COperatingSystemSettingsNS& fresh, bool force, bool firmwareBaseline);
    RetCode SetAdditionalMessageID(QString messageId, QString args, bool split);
    RetCode clearAdditionalMessageIDNS(bool alsoAppliance);
    RetCode syncTaskSettingsToXJ(int index);

    // ==== Logs to the blob store (CHOXInterfaceBlob.cpp) ====
    // Gathers the deployment manager's logs in directory into the processor's
    // blob store: 0, 1, 60 (no archive), 61 (no count file), 62 (a piece
    // failed). Never throws; failures are logged and returned.
    RetCode gatherOfflineLogs(QString directory, QString operation);
    // Writes the archive's pieces; 0 or 1 (the count then reset to 0).
    int writeGatherlogsToBlob(int pieces, QString directory, QString archive, QStringList& existingKeys);
    // Resets the stored count to 0.
    void revertBlobWrite();

    // Bytes of one stored piece.
    static const int kPieceSize = 15280;

private:
    // Runs one blob command text through the request path.
    RetCode runBlobCommand(const QString& command, QByteArray& reply);
    RetCode runBlobCommand(const QString& command);
    // Writes the count key from a private file holding text.
    RetCode writeCount(const QString& text);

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

    // ==== Helpers of the schedule, the copy and the write-back ====
    void decideScheduleState(const QString& state, const QString& viaMode, const QString& option,
                             const QString& timeText, const QStringList& ids);
    // The agent's spelling of an appliance request state; empty when the
    // agent has no such state.
    static QString requestStateOf(const QString& applianceState);
    void copyRequest(const CHIntent& installState, const QString& state, const QString& copied, bool queued,
                     bool offline);
    // GET of the firmware-baseline resource, change of its "InstallState",
    // PUT of the whole document; nothing is put after a failed GET or without
    // an "InstallState" object.
    RetCode rewriteBaselineInstallState(const std::function<void(CHIntent&)>& change);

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

#ifndef FAKENAMESPACES_H
#define FAKENAMESPACES_H

#include "CHIntent.h"
#include "CNamespaceAccess.h"
#include "CYXToolsNS.h"
#include "CYXToolsSettingsNS.h"
#include "CYXToolsSystemInventoryNS.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <stdexcept>

// Namespaces held in memory, installed for the life of the object: every
// call is recorded in order ("set Settings.MessageID=Success"), writes can be
// made to fail by member, and the mirroring step answers what it is told.
class FakeNamespaces : public CNamespaceAccess
{
public:
    FakeNamespaces() { CNamespaceAccess::install(this); }
    ~FakeNamespaces() override { CNamespaceAccess::install(nullptr); }

    QSharedPointer<CHIntent> doc(const QString& ns)
    {
        QSharedPointer<CHIntent>& d = docs[ns];
        if (!d)
            d.reset(new CHIntent());
        return d;
    }

    QString getString(CHOXInterface&, const QString& ns, const QString& member) override
    {
        calls << QStringLiteral("get %1.%2").arg(ns, member);
        bool ok = false;
        const QString v = doc(ns)->gs(member, ok);
        if (!ok)
            missing(ns, member);
        return v;
    }
    bool getBool(CHOXInterface&, const QString& ns, const QString& member) override
    {
        calls << QStringLiteral("get %1.%2").arg(ns, member);
        bool ok = false;
        const bool v = doc(ns)->gb(member, ok);
        if (!ok)
            missing(ns, member);
        return v;
    }
    int getInteger(CHOXInterface&, const QString& ns, const QString& member) override
    {
        calls << QStringLiteral("get %1.%2").arg(ns, member);
        bool ok = false;
        const int v = doc(ns)->gi(member, ok);
        if (!ok)
            missing(ns, member);
        return v;
    }
    QSharedPointer<CHIntent> getHIntent(CHOXInterface&, const QString& ns, const QString& member) override
    {
        calls << QStringLiteral("get %1.%2").arg(ns, member);
        bool ok = false;
        const auto v = doc(ns)->gh(member, ok);
        if (!ok && !missingObjectIsNull)
            missing(ns, member);
        return v;
    }
    QList<QSharedPointer<CHIntent>> getHIntentList(CHOXInterface&, const QString& ns, const QString& member) override
    {
        calls << QStringLiteral("get %1.%2").arg(ns, member);
        bool ok = false;
        const auto v = doc(ns)->ghl(member, ok);
        if (!ok)
            missing(ns, member);
        return v;
    }
    RetCode setString(CHOXInterface&, const QString& ns, const QString& member, const QString& value) override
    {
        calls << QStringLiteral("set %1.%2=%3").arg(ns, member, value);
        if (failing.contains(member))
            return stringFailure;
        doc(ns)->amm(member, value);
        return 0;
    }
    RetCode setBool(CHOXInterface&, const QString& ns, const QString& member, bool value) override
    {
        calls << QStringLiteral("set %1.%2=%3").arg(ns, member, value ? "true" : "false");
        if (failing.contains(member))
            return 1;
        doc(ns)->amm(member, value);
        return 0;
    }
    RetCode setInteger(CHOXInterface&, const QString& ns, const QString& member, int value) override
    {
        calls << QStringLiteral("set %1.%2=%3").arg(ns, member).arg(value);
        if (failing.contains(member))
            return 1;
        doc(ns)->amm(member, value);
        return 0;
    }
    RetCode setHIntentList(CHOXInterface&, const QString& ns, const QString& member,
                           const QList<QSharedPointer<CHIntent>>& value) override
    {
        calls << QStringLiteral("set %1.%2[%3]").arg(ns, member).arg(value.size());
        if (failing.contains(member))
            return 1;
        doc(ns)->amm(member, value);
        return 0;
    }
    void unInitialize(CHOXInterface&, const QString& ns) override { calls << QStringLiteral("forget %1").arg(ns); }
    RetCode setHIntent(CHOXInterface&, const QString& ns, const QString& member,
                       const QSharedPointer<CHIntent>& value) override
    {
        calls << QStringLiteral("set %1.%2{}").arg(ns, member);
        if (failing.contains(member))
            return 1;
        doc(ns)->amm(member, value);
        return 0;
    }
    RetCode clearYXToolsSystemInventoryNS(CHOXInterface&) override
    {
        calls << QStringLiteral("clear SystemInventory");
        return 0;
    }
    RetCode setYXToolsSystemInventoryNS(CHOXInterface&, const CYXToolsSystemInventoryNS& document) override
    {
        calls << QStringLiteral("set SystemInventory");
        if (inventoryResult != 0)
            return inventoryResult;
        if (failing.contains(QStringLiteral("SystemInventory")))
            return 1;
        QSharedPointer<CHIntent> copy(new CHIntent());
        *copy = document;
        docs[QStringLiteral("SystemInventory")] = copy;
        return 0;
    }
    int validateXJNameSpace(CHOXInterface&) override
    {
        calls << QStringLiteral("validateXJ");
        return validateResult;
    }
    RetCode gatherOfflineLogs(CHOXInterface&, const QString& directory, const QString& operation) override
    {
        calls << QStringLiteral("gatherOfflineLogs %1 %2").arg(directory, operation);
        return offlineLogsResult;
    }
    RetCode clearAdditionalMessageIDNS(CHOXInterface&, bool alsoAppliance) override
    {
        calls << QStringLiteral("clear AdditionalMessageIDs %1").arg(alsoAppliance ? "both" : "agent");
        doc(QStringLiteral("Settings"))->removeMember(QStringLiteral("AdditionalMessageIDs"));
        return 0;
    }
    RetCode SetAdditionalMessageID(CHOXInterface&, const QString& id, const QString& args, bool split) override
    {
        calls << QStringLiteral("granular %1 (%2) %3").arg(id, args, split ? "split" : "whole");
        return granularResult;
    }
    RetCode syncYXToolstoOS(CHOXInterface&, bool, bool) override
    {
        calls << QStringLiteral("mirror");
        return mirrorResult;
    }
    RetCode syncFromHOX(CHOXInterface&, bool, bool, bool, bool) override
    {
        calls << QStringLiteral("syncFromHOX");
        return 0;
    }
    void syncOStoYXTools(CHOXInterface&, bool flag) override
    {
        calls << QStringLiteral("syncOStoYXTools %1").arg(flag);
    }
    void syncTaskSettingsFromXJ(CHOXInterface&) override { calls << QStringLiteral("syncTaskSettingsFromXJ"); }
    int checkUpdateMode(CHOXInterface&) override { return updateMode; }
    bool isTindraMode(CHOXInterface&) override { return updateMode >= 83 && updateMode <= 86; }
    void clearNonTindraMode(CHOXInterface&) override { calls << QStringLiteral("clearNonTindraMode"); }
    QString getYXVOBProviderType(CHOXInterface&) override
    {
        calls << QStringLiteral("providerType");
        return providerType;
    }
    int getUpdateMode(CHOXInterface&) override
    {
        calls << QStringLiteral("updateMode");
        return updateMode;
    }
    bool isScheduleRequest(CHOXInterface&) override { return scheduleRequest; }
    QString getScheduleStatus(CHOXInterface&) override { return scheduleStatus; }
    QString getScheduleOption(CHOXInterface&) override { return scheduleOption; }
    QString getScheduleTime(CHOXInterface&) override
    {
        calls << QStringLiteral("scheduleTime");
        return scheduleTime;
    }
    QString getMoxCurrentTime(CHOXInterface&) override { return moxTime; }
    RetCode MoxversionAndUDCcheck(CHOXAdapter&) override
    {
        calls << QStringLiteral("processorCheck");
        return processorCheck;
    }
    bool doesYXVOBNameSpaceExists(CHOXAdapter&) override
    {
        calls << QStringLiteral("namespaceExists");
        return namespaceExists;
    }
    RetCode deregisterYXToolsNS(CHOXAdapter&) override
    {
        calls << QStringLiteral("deregister");
        return deregisterResult;
    }
    RetCode initYXToolsNS(CHOXAdapter&, CYXToolsNS&) override
    {
        calls << QStringLiteral("initYXToolsNS");
        return 0;
    }
    RetCode initYXToolsSettingsNS(CHOXAdapter&, CYXToolsSettingsNS&) override
    {
        calls << QStringLiteral("initYXToolsSettingsNS");
        return 0;
    }

    // Whole documents: copies out, "put NS" in, refused when NS is failing.
    CYXToolsNS getYXToolsNS(CHOXInterface&) override
    {
        CYXToolsNS copy;
        copy = *doc(QStringLiteral("YXVOB"));
        return copy;
    }
    CYXToolsSettingsNS getYXToolsSettingsNS(CHOXInterface&) override
    {
        CYXToolsSettingsNS copy;
        copy = *doc(QStringLiteral("Settings"));
        return copy;
    }
    RetCode setYXToolsNS(CHOXInterface&, const CYXToolsNS& document) override
    {
        return put(QStringLiteral("YXVOB"), document);
    }
    RetCode setYXToolsSettingsNS(CHOXInterface&, const CYXToolsSettingsNS& document) override
    {
        return put(QStringLiteral("Settings"), document);
    }
    // "get SystemInventory" fails (1) when unreadableInventory is set or there is none.
    int getYXToolsSystemInventoryNS(CHOXInterface&, CYXToolsSystemInventoryNS& out) override
    {
        calls << QStringLiteral("get SystemInventory");
        if (unreadableInventory || !docs.contains(QStringLiteral("SystemInventory")))
            return 1;
        out = *doc(QStringLiteral("SystemInventory"));
        return 0;
    }
    bool isMoxTaskQueueNonEmpty(CHOXInterface&) override { return taskQueueNonEmpty; }

    // The "MessageID" of each additional record, with its arguments after "|".
    QStringList additionalRecords()
    {
        QStringList out;
        bool ok = false;
        for (const auto& r : doc(QStringLiteral("Settings"))->ghl(QStringLiteral("AdditionalMessageIDs"), ok)) {
            QString line = r->gs(QStringLiteral("MessageID"), ok);
            if (r->hasMember(QStringLiteral("MessageArgs")))
                line += QStringLiteral("|") + r->gsl(QStringLiteral("MessageArgs"), ok).join(QStringLiteral(";"));
            out << line;
        }
        return out;
    }

    QMap<QString, QSharedPointer<CHIntent>> docs;
    QStringList calls;
    QStringList failing;
    // What a refused string write gives.
    RetCode stringFailure = 1;
    RetCode mirrorResult = 0;
    RetCode inventoryResult = 0;
    int validateResult = 0;
    RetCode offlineLogsResult = 0;
    RetCode granularResult = 0;
    RetCode deregisterResult = 0;
    int updateMode = 82;
    QString scheduleTime;
    QString moxTime;
    RetCode processorCheck = 0;
    QString providerType;
    bool namespaceExists = true;
    bool taskQueueNonEmpty = false;
    // As the cache answers: a missing child document reads as null.
    bool missingObjectIsNull = false;
    bool scheduleRequest = false;
    QString scheduleStatus = QStringLiteral("Idle");
    QString scheduleOption = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
    bool unreadableInventory = false;

private:
    RetCode put(const QString& ns, const CHIntent& document)
    {
        calls << QStringLiteral("put %1").arg(ns);
        if (failing.contains(ns))
            return 1;
        *doc(ns) = document;
        return 0;
    }
    [[noreturn]] static void missing(const QString& ns, const QString& member)
    {
        throw std::runtime_error(
            QStringLiteral("Unable to read %1 from %2 name space").arg(member, ns).toStdString());
    }
};

#endif

/*
 * Lets a test drive code that reads integers and schedule state from namespaces, without a real
 * store behind it. Integer reads and intent writes go to the in-memory documents of the base
 * class, while the schedule and update mode are plain fields that a test sets directly. Most
 * overrides note themselves in the inherited calls list, so a test can check what was asked and in
 * which order.
 */
#ifndef SERVICENAMESPACES_H
#define SERVICENAMESPACES_H

#include "FakeNamespaces.h"

#include <QSharedPointer>
#include <QString>

#include <functional>

// The namespaces in memory with what the service, automatic mode and the
// schedule read besides: integers, the schedule state and its record's
// option, and a hook on each synchronisation.
class ServiceNamespaces : public FakeNamespaces
{
public:
    int getInteger(CHOXInterface&, const QString& ns, const QString& member) override
    {
        // Noted before the read, so a failed read also leaves its entry.
        calls << QStringLiteral("get %1.%2").arg(ns, member);
        bool ok = false;
        const int v = static_cast<int>(doc(ns)->gll(member, ok));
        if (!ok)
            throw std::runtime_error(QStringLiteral("Unable to read %1 from %2 name space").arg(member, ns).toStdString());
        return v;
    }
    bool hasMember(CHOXInterface&, const QString& ns, const QString& member) override
    {
        return doc(ns)->hasMember(member);
    }
    RetCode setHIntent(CHOXInterface&, const QString& ns, const QString& member,
                       const QSharedPointer<CHIntent>& value) override
    {
        // The three-argument form fills all places in one pass, so a percent sign inside the JSON
        // is not taken for a placeholder.
        calls << QStringLiteral("set %1.%2=%3").arg(ns, member, value ? value->toJsonFromHIntent() : QString());
        doc(ns)->amm(member, value);
        return 0;
    }
    RetCode syncFromHOX(CHOXInterface& hox, bool agent, bool os, bool queue, bool requestor) override
    {
        // The base runs first, so the hook can change what the code under test reads after the
        // synchronisation.
        FakeNamespaces::syncFromHOX(hox, agent, os, queue, requestor);
        if (onSync)
            onSync();
        return 0;
    }
    int checkUpdateMode(CHOXInterface&) override
    {
        calls << QStringLiteral("checkUpdateMode");
        return updateMode;
    }
    bool isScheduleRequest(CHOXInterface&) override
    {
        // True for 2 and for 4 to 7; the starting state 1 is not a request, nor is 3.
        return scheduleState == 2 || (scheduleState >= 4 && scheduleState <= 7);
    }
    int getScheduleState(CHOXInterface&) override { return scheduleState; }
    void setScheduleState(CHOXInterface&, int state) override
    {
        calls << QStringLiteral("schedule %1").arg(state);
        scheduleState = state;
    }
    QString getScheduleOption(CHOXInterface&) override { return scheduleOption; }

    int scheduleState = 1;
    QString scheduleOption = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
    // May stay empty; calling an empty std::function would throw, hence the test before the call.
    std::function<void()> onSync;
};

#endif

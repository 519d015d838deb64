// CMOXUpdateTask: one entry of the processor's update task queue.
#ifndef CMOXUPDATETASK_H
#define CMOXUPDATETASK_H

#include "CHIntent.h"
#include "RetCode.h"

#include <QSharedPointer>
#include <QString>

class CHOXAdapter;

// One entry of the processor's update task queue as the agent reads and
// writes it: the item record (lower-case members, the component record as
// child "component"), the PATCH of a result, the download of a component
// file and the texts of the queue's three enumerations.
class CMOXUpdateTask
{
public:
    // Fixed width: any integer read from a record is a value of these types.
    enum eTaskState : int { Pending = 1, InProgress = 2, Complete = 3, Expired = 4, Exception = 5 };
    enum eActivates : int { Immediately = 1, AfterReboot = 2, AfterDeviceReset = 3, AfterHardPowerCycle = 4 };
    enum eCriticality : int { Optional = 1, Recommended = 2, Critical = 3 };

    CMOXUpdateTask();
    explicit CMOXUpdateTask(CHOXAdapter* adapter);
    ~CMOXUpdateTask();
    CMOXUpdateTask(const CMOXUpdateTask&) = delete;
    CMOXUpdateTask& operator=(const CMOXUpdateTask&) = delete;

    void initialize();

    // item always receives a new record, empty when the entry was not read.
    RetCode getUpdateTaskQueueItem(QString uri, QSharedPointer<CHIntent>& item);
    RetCode getComponentData(QString uri, QSharedPointer<CHIntent> component);
    RetCode updateUpdateTaskQUeueItem(QString uri, QSharedPointer<CHIntent> body);
    RetCode downloadComponent(QString source, QString destination);

    // Mappings of one reply into a record (the GETs above use them).
    static void fillItemRecord(const CHIntent& reply, CHIntent& item);
    static void fillComponentRecord(const CHIntent& reply, CHIntent& component);

    static eTaskState getaTaskStateFromString(QString text);
    static eActivates geteActivateFromString(QString text);
    static eCriticality getCriticalityFromString(QString text);
    static QString getStringFromTaskState(eTaskState state);
    static QString getStringFromeActivates(eActivates value);
    static QString getStringFromeCriticality(eCriticality value);

    int deleteUpdateTaskQueue();
    int deleteUpdateTaskQueueItem();

    // Milliseconds between two reads of an unavailable component record.
    static const int kComponentRetryMs = 5000;
    static const int kComponentAttempts = 5;

private:
    CHOXAdapter* m_adapter;
    bool m_ownsAdapter;
};

#endif

// A task-queue entry and a component record of any content, split at the
// first NUL: both mappings, the record as logged and the readers of its texts
// run without a crash, whatever the members' types; a wait is never negative.
#include "CMOXQueuedUpdateExecutor.h"
#include "CMOXUpdateTask.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int cut = input.indexOf('\0');
    const QSharedPointer<CHIntent> reply = CHIntent::toHIntentFromJson(QString::fromUtf8(cut < 0 ? input : input.left(cut)));
    const QSharedPointer<CHIntent> componentReply =
        cut < 0 ? QSharedPointer<CHIntent>() : CHIntent::toHIntentFromJson(QString::fromUtf8(input.mid(cut + 1)));
    QSharedPointer<CHIntent> item(new CHIntent());
    if (reply)
        CMOXUpdateTask::fillItemRecord(*reply, *item);
    if (componentReply) {
        QSharedPointer<CHIntent> component(new CHIntent());
        CMOXUpdateTask::fillComponentRecord(*componentReply, *component);
        item->amm(QStringLiteral("component"), component);
    }
    bool ok = false;
    CMOXQueuedUpdateExecutor::shownRecord(item);
    CMOXQueuedUpdateExecutor::getCommandEnumFromString(item->gs(QStringLiteral("command"), ok));
    CMOXQueuedUpdateExecutor::getCompLogFor2048Bits(item->gs(QStringLiteral("resultlog"), ok));
    if (CMOXQueuedUpdateExecutor::waitLengthMs(item->gs(QStringLiteral("waittimeseconds"), ok)) < 0)
        abort();
    CMOXUpdateTask::getStringFromTaskState(
        static_cast<CMOXUpdateTask::eTaskState>(item->gi(QStringLiteral("state"), ok)));
    const QSharedPointer<CHIntent> component = item->gh(QStringLiteral("component"), ok);
    if (component) {
        component->gsl(QStringLiteral("updatableby"), ok);
        component->gll(QStringLiteral("sizebytes"), ok);
        CMOXUpdateTask::getStringFromeActivates(
            static_cast<CMOXUpdateTask::eActivates>(component->gi(QStringLiteral("activates"), ok)));
    }
    return 0;
}

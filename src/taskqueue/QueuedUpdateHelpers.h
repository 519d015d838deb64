// Small helpers the queued-update executor's source files share.
#ifndef QUEUEDUPDATEHELPERS_H
#define QUEUEDUPDATEHELPERS_H

#include "CGlobal.h"
#include "CHIntent.h"

#include <QSharedPointer>
#include <QString>

namespace queued {

inline void record(CLogger::LogType type, int line, const QString& message, int category = 0)
{
    CGlobal::log(type, "src/moxqueuedupdateexecutor", line, message, category);
}

// A text member of a record; empty when the record or the member is missing.
inline QString textOf(const QSharedPointer<CHIntent>& record, const char* member)
{
    bool ok = false;
    return record ? record->gs(QString::fromLatin1(member), ok) : QString();
}

} // namespace queued

#endif

// CGlobal: a staging folder made when missing, with the cause of a refusal for a caller that shows it.
#include "CGlobal.h"

#include <QStringList>

namespace {

// The ERROR records this thread posts while a caller listens for them.
thread_local QStringList* t_errors = nullptr;

} // namespace

void CGlobal::noteErrorRecord(const QString& message)
{
    if (t_errors)
        t_errors->append(message);
}

bool CGlobal::prepareStagingFolder(const QString& path, QString& why)
{
    // The check names its cause only in its ERROR record: taken from there.
    QStringList errors;
    QStringList* const outer = t_errors;
    t_errors = &errors;
    const bool prepared = prepareStagingFolder(path);
    t_errors = outer;
    if (outer)
        outer->append(errors);
    why.clear();
    if (prepared)
        return true;
    const QString prefix = QStringLiteral("The staging folder %1 is refused: ").arg(path);
    for (const QString& record : errors)
        if (record.startsWith(prefix))
            why = record.mid(prefix.size());
    return false;
}

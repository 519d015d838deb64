#ifndef LOGRECORDS_H
#define LOGRECORDS_H

#include "LogCapture.h"

#include <QStringList>

// Index of the first captured record of the given type text ("[ERROR]") whose message,
// with its continuation lines joined again, is exactly message; -1 when there is none.
inline int recordIndex(const LogCapture& log, const QString& typeText, const QString& message)
{
    const QStringList records = log.records().split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    for (int i = 0; i < records.size(); ++i) {
        const QString record = QString(records.at(i)).remove(QLatin1Char('\n'));
        if (record.startsWith(typeText + QStringLiteral(" :: ")) && record.endsWith(QStringLiteral(" :: ") + message))
            return i;
    }
    return -1;
}

// Every captured record as its type text and message ("[INFO] message"), in order, with
// continuation lines joined again.
inline QStringList typedMessages(const LogCapture& log)
{
    QStringList result;
    const QString separator = QStringLiteral(" :: ");
    for (const QString& record : log.records().split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        // Long messages continue on further lines.
        const QStringList parts = QString(record).remove(QLatin1Char('\n')).split(separator);
        if (parts.size() >= 4)
            result << parts.first() + QLatin1Char(' ') + parts.mid(3).join(separator);
    }
    return result;
}

#endif

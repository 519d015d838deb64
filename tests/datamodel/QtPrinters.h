#ifndef QTPRINTERS_H
#define QTPRINTERS_H

#include <QString>
#include <QStringList>

#include <ostream>

// Readable gtest failure messages for Qt text types.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join("\", \"").prepend('"').append('"').toStdString() << ']';
}

#endif

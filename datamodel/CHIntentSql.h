// Statement and connection helpers the storage and query sources of CHIntent share.
#ifndef CHINTENTSQL_H
#define CHINTENTSQL_H

#include "CHIntent.h"
#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CDBStatement.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

namespace hintent_sql {

const char kSeparator[] = "|$|";

// Names written into statements are always quoted identifiers.
inline QString quoted(const QString& identifier)
{
    QString inner = identifier;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

inline QString linkTable(const QString& className)
{
    return quoted(className + QLatin1String("_polymorphic"));
}

inline QByteArray latin(const QString& text)
{
    return text.toLatin1();
}

inline CDBConnectionPool* pool()
{
    return CDBConnectionPool::getInstance();
}

// A connection that never opened is dropped, not pooled: the next operation
// then opens a fresh one.
inline void giveBack(QSharedPointer<CDBConnection>& connection)
{
    pool()->pushDBConnection(connection, !connection || connection->getStatus() != 0);
}

inline void release(QSharedPointer<CDBConnection>& connection, CDBStatement*& statement)
{
    if (connection && statement)
        connection->deleteStatement(&statement);
}

// Prepares a statement and binds its texts to the positional parameters.
inline CDBStatement* prepareBound(QSharedPointer<CDBConnection>& connection, const CHIntent::SqlStatement& statement)
{
    if (!connection)
        return nullptr;
    CDBStatement* prepared =
        statement.keep ? connection->keptStatement(statement.sql) : connection->createStatement(statement.sql);
    if (!prepared)
        return nullptr;
    for (int i = 0; i < statement.values.size(); ++i) {
        const QByteArray bytes = statement.values.at(i).toUtf8();
        if (!prepared->bindText(i + 1, bytes.constData(), bytes.size()))
            break;
    }
    return prepared;
}

inline QStringList splitStored(const QString& text)
{
    if (text.isEmpty())
        return QStringList();
    return text.split(QLatin1String(kSeparator), Qt::KeepEmptyParts);
}

inline QString keyClass(const QString& key)
{
    return key.split(QLatin1String("_h_"), Qt::KeepEmptyParts).value(0);
}

} // namespace hintent_sql

#endif

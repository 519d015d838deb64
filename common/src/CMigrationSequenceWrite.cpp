// The write phase of a migration: documents copied into the old table's shape and saved as new rows.
#include "CMigrationSequence.h"

#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CDBStatement.h"
#include "CGlobal.h"
#include "CHIntent.h"

// Moves the records held in m_records into the old schema one at a time: each is copied member by
// member into a clone of its table's structure, then inserted as a new row. Copying and saving
// both recurse through nested documents, so a record goes over with its whole tree, and link rows
// tie each child to its parent. The outermost save of a record owns the transaction and nested
// saves join it, so a record is stored whole or not at all. The first failure ends the run, while
// records committed before it stay in the database.
bool CMigrationSequence::transferData()
{
    // Released at the end, not handed back to the pool.
    QSharedPointer<CDBConnection> connection = CDBConnectionPool::getInstance()->popDBConnection();
    for (const HSharedPtr& record : qAsConst(m_records)) {
        const QString name = record ? record->getName() : QString();
        HSharedPtr copy = copyToNewStructure(record, connection);
        qlonglong id = 0;
        if (copy) {
            copy->resetActiveRecord();
            id = save(copy, connection, -1, QString());
        }
        if (id == 0) {
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("ERROR :: to save data for %1").arg(name));
            return false;
        }
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                     QStringLiteral("Successfully transfered and saved data for %1").arg(name));
    }
    return true;
}

// Builds the copy from the structure's side: the structure decides which members exist and the
// record only supplies values. Nested documents pass through this same method, so each gets the
// structure for its own name. A null result at any depth travels up and fails the whole copy, so
// no partial tree reaches save().
HSharedPtr CMigrationSequence::copyToNewStructure(HSharedPtr record, QSharedPointer<CDBConnection>& connection)
{
    if (!record)
        return HSharedPtr();
    const QString name = record->getName();
    HSharedPtr structure = getStructure(name);
    if (!structure) {
        structure = createTableStructure(name, connection);
        if (!structure)
            return HSharedPtr();
        structure->setName(name);
        m_structures.insert(name, structure);
    }
    // The structure is a shared template, so values go into a clone; writing to it directly would
    // carry one record's values into the next.
    HSharedPtr copy(structure->clone());
    copy->enableActiveRecord();
    for (const QString& member : copy->getMemberList()) {
        const int type = copy->type(member);
        // A value moves only when both sides have the member with the same type. A member that is
        // a LongLong in the record but a QString in the structure is skipped, and the copy keeps
        // what the clone had there.
        if (!record->hasMember(member) || record->type(member) != type)
            continue;
        bool ok = false;
        if (type == m_hsharedptrId) {
            const HSharedPtr child = copyToNewStructure(record->gh(member, ok), connection);
            if (!child)
                return HSharedPtr();
            copy->amm(member, child, true);
        } else if (type == m_hintentlistId) {
            // An empty list is stored as an empty list; a single null element fails the copy.
            HIntentList children;
            for (const HSharedPtr& element : record->ghl(member, ok)) {
                const HSharedPtr child = copyToNewStructure(element, connection);
                if (!child)
                    return HSharedPtr();
                children << child;
            }
            copy->amm(member, children, true);
        } else {
            storeValue(copy, member, valueOf(record, member));
        }
    }
    return copy;
}

// Inserts the document's row, reads its new id, then saves its children, which need that id. An
// empty attachableType marks the outermost call, the one that begins, commits or rolls back.
// Returns 0 on failure.
qlonglong CMigrationSequence::save(HSharedPtr document, QSharedPointer<CDBConnection>& connection,
                                   qlonglong attachableId, QString attachableType)
{
    // The name becomes part of the SQL text, where a table name cannot be a bound parameter, so it
    // must be a plain identifier.
    if (!document || !connection || !isPlainIdentifier(document->getName()))
        return 0;
    const QString table = document->getName();
    const bool topLevel = attachableType.isEmpty();
    if (topLevel && !sqlTransaction(connection, true))
        return 0;
    // The status is printed while the statement still exists, and the statement is released before
    // the rollback. A nested call only returns 0; its callers fail in turn until the outermost one
    // rolls back everything.
    auto fail = [&](CDBStatement* statement) -> qlonglong {
        if (statement) {
            statement->printStatusMsg(table);
            connection->deleteStatement(&statement);
        }
        if (topLevel)
            rollBack(connection);
        return 0;
    };

    // A top-level row gets -1 and an empty type here; a child gets its parent's row id and table
    // name.
    document->amm(QStringLiteral("attachable_id"), attachableId);
    document->amm(QStringLiteral("attachable_type"), attachableType);
    // Each stamp its own reading, as the data model's own save takes them.
    document->amm(QStringLiteral("created_at"), CHIntent::readStampClock());
    document->amm(QStringLiteral("update_at"), CHIntent::readStampClock());

    // The three lists run in parallel: entry i of each describes the same member, which the
    // binding loop relies on.
    QStringList members;
    QStringList columns;
    QStringList parameters;
    for (const QString& member : document->getMemberList()) {
        const QString column = makeColumnName(document, member);
        // The row id is left out of the INSERT and read back afterwards. A member without a column
        // name has nowhere to go in the table.
        if (member == QLatin1String("h_id") || column.isEmpty())
            continue;
        members << member;
        columns << quotedName(column);
        // Only the parameter name loses its underscores: attachable_id is bound as :attachableid,
        // while its column name is untouched.
        parameters << QLatin1Char(':') + QString(member).remove(QLatin1Char('_'));
    }
    CDBStatement* insert = connection->createStatement(
        QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);")
            .arg(quotedName(table), columns.join(QLatin1Char(',')), parameters.join(QLatin1Char(','))));
    if (!insert)
        return fail(nullptr);
    for (int i = 0; i < members.size(); ++i) {
        // An index of 0 is passed over and not counted as a failure.
        const int index = insert->bindParameterIndex(parameters.at(i));
        if (index != 0 && !bindValue(members.at(i), index, insert, document))
            return fail(insert);
    }
    if (!insert->execute())
        return fail(insert);
    connection->deleteStatement(&insert);

    // Must run before any child is saved: last_insert_rowid() belongs to the connection, and the
    // next insert on it would replace the value.
    CDBStatement* last = connection->createStatement(QStringLiteral("SELECT last_insert_rowid()"));
    if (!last || !last->execute())
        return fail(last);
    bool ok = false;
    qlonglong id = last->numColumns() > 0 ? last->getInt64(0, ok) : -1;
    if (!ok)
        id = -1;
    connection->deleteStatement(&last);
    document->amm(QStringLiteral("h_id"), id);

    // A null child or list element fails the save, and with it the whole record.
    for (const QString& member : document->getMemberList()) {
        const int type = document->type(member);
        if (type == m_hsharedptrId) {
            if (!addToPolymorphicTable(connection, document->gh(member, ok), table, id, member))
                return fail(nullptr);
        } else if (type == m_hintentlistId) {
            for (const HSharedPtr& element : document->ghl(member, ok)) {
                if (!addToPolymorphicTable(connection, element, table, id, member))
                    return fail(nullptr);
            }
        }
    }
    // A failed commit must not leave the transaction open.
    if (topLevel && !sqlTransaction(connection, false))
        return fail(nullptr);
    return id;
}

// Saves the child first, since the link row needs its id. With parent 7 in table A and a child
// saved as 12 under member x, the row in A_polymorphic starts with 7 and 12 and ends with x.
bool CMigrationSequence::addToPolymorphicTable(QSharedPointer<CDBConnection>& connection, HSharedPtr child,
                                               QString parentClass, qlonglong parentId, QString member)
{
    bool ok = false;
    // Only a child whose h_id is still -1 is accepted. Since save() sets h_id, a document that
    // already has its row is refused instead of being inserted twice.
    if (!child || child->gll(QStringLiteral("h_id"), ok) != -1 || !ok || !isPlainIdentifier(parentClass))
        return false;
    const qlonglong childId = save(child, connection, parentId, parentClass);
    if (childId < 1)
        return false;
    // No rollback is asked for here, because the outermost save() does it once the failure reaches
    // it.
    return runBound(connection,
                    QStringLiteral("INSERT INTO %1 (parent_id,child_id,child_type,child_name) VALUES(?1,?2,?3,?4);")
                        .arg(quotedName(parentClass + QStringLiteral("_polymorphic"))),
                    {QVariant(parentId), QVariant(childId), QVariant(child->getName()), QVariant(member)}, false);
}

// A member of a type that valueOf() does not handle gives an invalid value and so fails the save.
bool CMigrationSequence::bindValue(QString member, int index, CDBStatement* statement, HSharedPtr document)
{
    if (!document)
        return false;
    const QVariant value = valueOf(document, member);
    return value.isValid() && document->bindValue(member, index, statement, &value);
}

QString CMigrationSequence::makeColumnName(HSharedPtr document, QString member)
{
    return document ? document->makeColumnName(member) : QString();
}

bool CMigrationSequence::executeStatement(QSharedPointer<CDBConnection>& connection, QString sql,
                                          bool rollBackOnFailure)
{
    return runBound(connection, sql, {}, rollBackOnFailure);
}

bool CMigrationSequence::sqlTransaction(QSharedPointer<CDBConnection>& connection, bool begin)
{
    return executeStatement(connection, begin ? QStringLiteral("BEGIN") : QStringLiteral("COMMIT"), false);
}

bool CMigrationSequence::rollBack(QSharedPointer<CDBConnection>& connection)
{
    // The false matters: with true, a failing ROLLBACK would call this method again without end.
    return executeStatement(connection, QStringLiteral("ROLLBACK"), false);
}

// Runs one statement and releases it on success and failure alike. Values are bound by position,
// so the first in the list fills ?1.
bool CMigrationSequence::runBound(QSharedPointer<CDBConnection>& connection, const QString& sql,
                                  const QList<QVariant>& values, bool rollBackOnFailure)
{
    if (!connection || sql.isEmpty())
        return false;
    CDBStatement* statement = connection->createStatement(sql);
    if (!statement)
        return false;
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& value = values.at(i);
        // Only a LongLong is bound as an integer; any other type goes in as its text.
        if (value.userType() == QMetaType::LongLong) {
            statement->bindInt64(i + 1, value.toLongLong());
        } else {
            const QByteArray bytes = value.toString().toUtf8();
            // The length is counted in UTF-8 bytes, not characters: "é" is one character but two
            // bytes.
            statement->bindText(i + 1, bytes.constData(), bytes.size());
        }
    }
    if (!statement->execute()) {
        statement->printStatusMsg(QString());
        connection->deleteStatement(&statement);
        if (rollBackOnFailure)
            rollBack(connection);
        return false;
    }
    connection->deleteStatement(&statement);
    return true;
}

// Picks the getter by the member's type. The list and document types have ids held in members, not
// constants, so they could not be case labels of a switch. An unlisted type yields an invalid
// QVariant.
QVariant CMigrationSequence::valueOf(const HSharedPtr& document, const QString& member) const
{
    const int type = document->type(member);
    bool ok = false;
    if (type == QMetaType::LongLong)
        return QVariant(document->gll(member, ok));
    if (type == QMetaType::Bool)
        return QVariant(document->gb(member, ok));
    if (type == QMetaType::Double)
        return QVariant(document->gd(member, ok));
    if (type == QMetaType::QString)
        return QVariant(document->gs(member, ok));
    if (type == QMetaType::QStringList)
        return QVariant(document->gsl(member, ok));
    if (type == m_intlistId)
        return QVariant::fromValue(document->gil(member, ok));
    if (type == m_doublelistId)
        return QVariant::fromValue(document->gdl(member, ok));
    if (type == m_boollistId)
        return QVariant::fromValue(document->gbl(member, ok));
    if (type == m_hsharedptrId)
        return QVariant::fromValue(document->gh(member, ok));
    if (type == m_hintentlistId)
        return QVariant::fromValue(document->ghl(member, ok));
    return QVariant();
}

// The counterpart of valueOf(): the value's own type selects the amm() overload.
// copyToNewStructure() has compared the types beforehand, so the member keeps its type. An invalid
// value matches no branch and leaves the document unchanged.
bool CMigrationSequence::storeValue(HSharedPtr document, const QString& member, const QVariant& value)
{
    const int type = value.userType();
    if (type == QMetaType::LongLong)
        return document->amm(member, value.toLongLong());
    if (type == QMetaType::Bool)
        return document->amm(member, value.toBool());
    if (type == QMetaType::Double)
        return document->amm(member, value.toDouble());
    if (type == QMetaType::QString)
        return document->amm(member, value.toString());
    if (type == QMetaType::QStringList)
        return document->amm(member, value.toStringList());
    if (type == m_intlistId)
        return document->amm(member, value.value<IntList>());
    if (type == m_doublelistId)
        return document->amm(member, value.value<DoubleList>());
    if (type == m_boollistId)
        return document->amm(member, value.value<BoolList>());
    if (type == m_hsharedptrId)
        return document->amm(member, value.value<HSharedPtr>());
    if (type == m_hintentlistId)
        return document->amm(member, value.value<HIntentList>());
    return false;
}

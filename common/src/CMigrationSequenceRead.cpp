// The read phase of a migration: an old table's shape from its columns, and its rows into documents.
#include "CMigrationSequence.h"

#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CDBStatement.h"
#include "CGlobal.h"

#include <QRegularExpression>

namespace {

const char kRecordClass[] = "CVOBMoxDetails";
// Parts a column name into member and type word: h_id_h_LONGLONG gives h_id and LONGLONG.
const char kSuffixMark[] = "_h_";
const char kListSeparator[] = "|$|";

// A name from an old file, fit for one log line.
QString printable(const QString& name)
{
    QString out;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\'))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString parameterBody(const QString& member)
{
    return QString(member).remove(QLatin1Char('_'));
}

QStringList splitStored(const QString& text)
{
    // Splitting empty text would give one empty element instead of an empty list. Empty parts
    // between separators are kept, so a|$||$|b gives a, an empty string and b.
    if (text.isEmpty())
        return QStringList();
    return text.split(QLatin1String(kListSeparator), Qt::KeepEmptyParts);
}

void tableMissing(const char* file, int line, const QString& table)
{
    CGlobal::log(CLogger::ERROR, file, line, QStringLiteral("ERROR :: Table %1 does not exist.").arg(printable(table)));
}

// Runs a query on a table whose name passed the identifier rule, the row ids
// bound in order; null, with the table logged as missing, when it fails.
CDBStatement* runQuery(QSharedPointer<CDBConnection>& connection, const QString& table, const QString& sql,
                       const IntList& ids = {})
{
    // A table name cannot be bound as a parameter, so the identifier rule is applied before a
    // statement is created from it. Row ids are bound instead, counting from 1: the first id fills
    // ?1.
    CDBStatement* statement =
        connection && CMigrationSequence::isPlainIdentifier(table) ? connection->createStatement(sql) : nullptr;
    for (int i = 0; statement && i < ids.size(); ++i)
        statement->bindInt64(i + 1, ids.at(i));
    // A failed statement is released here. One that ran goes to the caller, who reads its first
    // row before calling nextRow and must release it with deleteStatement.
    if (!statement || !statement->execute()) {
        if (statement)
            connection->deleteStatement(&statement);
        tableMissing(__FILE__, __LINE__, table);
        return nullptr;
    }
    return statement;
}

} // namespace

QString CMigrationSequence::quotedName(const QString& identifier)
{
    // Nothing is escaped, so the name must hold no quote itself; runQuery checks the table name
    // before it creates the statement.
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

bool CMigrationSequence::isPlainIdentifier(const QString& name)
{
    static const QRegularExpression plain(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*")));
    return plain.match(name).hasMatch();
}

// One pooled connection serves the whole read: the table's columns become a template document,
// then each row is loaded into a clone of it. The connection goes back to the pool whether or not
// the read worked.
bool CMigrationSequence::getDataFromDB(HIntentList& records)
{
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->popDBConnection();
    const QString table = QString::fromLatin1(kRecordClass);
    HSharedPtr structure = createTableStructure(table, connection);
    // A missing or unreadable old table is a failed read, not an empty one.
    bool read = false;
    if (structure) {
        structure->setName(table);
        read = populateDataFromDB(table, structure, connection, records);
        m_structures.insert(table, structure);
    }
    pool->pushDBConnection(connection, true);
    return read;
}

HSharedPtr CMigrationSequence::createTableStructure(QString table, QSharedPointer<CDBConnection>& connection)
{
    CDBStatement* statement =
        runQuery(connection, table, QStringLiteral("pragma table_info( %1 )").arg(quotedName(table)));
    // SQLite answers table_info for an unknown table with no rows rather than an error, so a
    // column count of 0 stands for a missing table. The next check relies on deleteStatement
    // setting the pointer to null.
    if (statement && statement->numColumns() == 0) {
        connection->deleteStatement(&statement);
        tableMissing(__FILE__, __LINE__, table);
    }
    if (!statement)
        return HSharedPtr();
    HSharedPtr structure(new CHIntent());
    // Parameter names drop every "_": two members must not meet in one.
    QHash<QString, QString> memberOfParameter;
    // Built-in members claim their parameter names first, ahead of the old file's columns. Among
    // those columns the first one wins: after a_b, a member ab is refused, since both reduce to
    // ab.
    for (const QString& member : CHIntent::defaultMemberNames())
        memberOfParameter.insert(parameterBody(member), member);
    do {
        QString column;
        for (int i = 0; i < statement->numColumns(); ++i) {
            bool ok = false;
            if (statement->columnName(i) == QLatin1String("name"))
                column = statement->getText(i, ok);
        }
        const QStringList parts = column.split(QLatin1String(kSuffixMark), Qt::KeepEmptyParts);
        const QString member = parts.value(0);
        const QString body = parameterBody(member);
        // An unclaimed name makes value return member itself, so the comparison fails only when
        // another member holds the name. The body is checked too because dropping underscores can
        // spoil it: _1a becomes 1a.
        const bool plainMember = isPlainIdentifier(member) && isPlainIdentifier(body)
            && memberOfParameter.value(body, member) == member;
        if (!isPlainIdentifier(column) || (parts.size() > 1 && !plainMember)) {
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                         QStringLiteral("ERROR :: Column %1 of table %2 is not carried over.")
                             .arg(printable(column), table));
            continue;
        }
        // A plain column without the type mark is left out silently. Each continue in this loop
        // jumps to the nextRow condition, so a skipped column still advances to the next one.
        if (parts.size() < 2)
            continue;
        const int type = CHIntent::stringToType(parts.at(1));
        if (type == 0)
            continue;
        if (storeValue(structure, member, defaultOf(type)))
            memberOfParameter.insert(body, member);
    } while (statement->nextRow());
    connection->deleteStatement(&statement);
    return structure;
}

bool CMigrationSequence::populateDataFromDB(QString table, HSharedPtr structure,
                                            QSharedPointer<CDBConnection>& connection, HIntentList& records)
{
    bool ok = false;
    // Ids are collected first, then each row is fetched by its own query into its own clone. One
    // unreadable row fails the whole read, though records appended before it stay in the list.
    const IntList ids = getallIds(table, connection, &ok);
    if (!ok)
        return false;
    for (qlonglong id : ids) {
        HSharedPtr record(structure->clone());
        if (!populateData(table, record, connection, id))
            return false;
        // Needs the h_id that populateData has just filled in. The result is not used: a record
        // without a link table still counts as read.
        populatePolyMorphicInfo(table, record, connection);
        records.append(record);
    }
    return true;
}

IntList CMigrationSequence::getallIds(QString table, QSharedPointer<CDBConnection>& connection, bool* ok)
{
    IntList ids;
    // An empty table and a failed query both return an empty list; ok tells them apart, being true
    // for the empty table. Callers may pass null when they don't need this.
    if (ok)
        *ok = false;
    CDBStatement* statement =
        runQuery(connection, table, QStringLiteral("select h_id_h_LONGLONG from %1").arg(quotedName(table)));
    if (!statement)
        return ids;
    while (statement->numColumns() > 0) {
        bool read = false;
        ids << statement->getInt64(0, read);
        if (!statement->nextRow())
            break;
    }
    connection->deleteStatement(&statement);
    if (ok)
        *ok = true;
    return ids;
}

bool CMigrationSequence::populateData(QString table, HSharedPtr document, QSharedPointer<CDBConnection>& connection,
                                      qlonglong id)
{
    if (!document)
        return false;
    QString sql = QStringLiteral("select * from %1").arg(quotedName(table));
    // An id of -1 drops the condition, so the table's rows are decoded one after another into the
    // same document. A query that finds no row still returns true, and the document keeps its
    // defaults.
    if (id != -1)
        sql += QStringLiteral(" where h_id_h_LONGLONG = ?1");
    CDBStatement* statement = runQuery(connection, table, sql, id != -1 ? IntList{id} : IntList());
    if (!statement)
        return false;
    while (statement->numColumns() > 0) {
        for (int i = 0; i < statement->numColumns(); ++i) {
            const QString column = statement->columnName(i);
            if (!isPlainIdentifier(column))
                continue;
            const QStringList parts = column.split(QLatin1String(kSuffixMark), Qt::KeepEmptyParts);
            if (parts.size() > 1 && document->hasMember(parts.at(0)))
                decodeColumn(document, parts.at(0), parts.at(1), statement, i);
        }
        if (!statement->nextRow())
            break;
    }
    connection->deleteStatement(&statement);
    return true;
}

// Each link row names a child by id, class and member. The child is loaded from the table named
// after its class, into a clone of that class's entry in m_structures; a class without an entry is
// skipped.
bool CMigrationSequence::populatePolyMorphicInfo(QString table, HSharedPtr document,
                                                 QSharedPointer<CDBConnection>& connection)
{
    bool ok = false;
    const qlonglong parentId = document ? document->gll(QStringLiteral("h_id"), ok) : 0;
    // A missing link table is logged under the record's table.
    CDBStatement* statement = ok ? runQuery(connection, table,
                                            QStringLiteral("select parent_id, child_id, child_type, child_name from %1 "
                                                           "where parent_id = ?1")
                                                .arg(quotedName(table + QStringLiteral("_polymorphic"))),
                                            IntList{parentId})
                                 : nullptr;
    if (!statement)
        return false;
    while (statement->numColumns() > 0) {
        const qlonglong childId = statement->getInt64(1, ok);
        const QString childClass = statement->getText(2, ok);
        const QString member = statement->getText(3, ok);
        const HSharedPtr structure = getStructure(childClass);
        if (structure && isPlainIdentifier(childClass) && isPlainIdentifier(member)) {
            HSharedPtr child(structure->clone());
            if (populateData(childClass, child, connection, childId)) {
                // The type of the parent's member decides how the child is attached: a
                // single-document member takes it as its value, a list member gets it appended.
                // For another type the child is dropped.
                const int type = document->type(member);
                if (type == m_hsharedptrId)
                    document->amm(member, child, true);
                else if (type == m_hintentlistId)
                    document->append(member, child, true);
            }
        }
        if (!statement->nextRow())
            break;
    }
    connection->deleteStatement(&statement);
    return true;
}

HSharedPtr CMigrationSequence::getStructure(QString className)
{
    return m_structures.value(className);
}

QVariant CMigrationSequence::defaultOf(int type) const
{
    // The cast matters: a bare 0 would make the variant an Int instead of a LongLong.
    if (type == QMetaType::LongLong)
        return QVariant(qlonglong(0));
    if (type == QMetaType::Bool)
        return QVariant(false);
    if (type == QMetaType::Double)
        return QVariant(0.0);
    if (type == QMetaType::QString)
        return QVariant(QString(""));
    if (type == QMetaType::QStringList)
        return QVariant(QStringList());
    if (type == m_intlistId)
        return QVariant::fromValue(IntList());
    if (type == m_doublelistId)
        return QVariant::fromValue(DoubleList());
    if (type == m_boollistId)
        return QVariant::fromValue(BoolList());
    if (type == m_hsharedptrId)
        return QVariant::fromValue(HSharedPtr(new CHIntent()));
    if (type == m_hintentlistId)
        return QVariant::fromValue(HIntentList());
    return QVariant();
}

// The suffix is matched as it stands: only an upper-case word decodes.
bool CMigrationSequence::decodeColumn(HSharedPtr document, const QString& member, const QString& suffix,
                                      CDBStatement* statement, int column)
{
    // A suffix such as LongLong gives type 0, which fails each test below and ends in false,
    // leaving the member at its default.
    const int type = suffix == suffix.trimmed().toUpper() ? CHIntent::stringToType(suffix) : 0;
    bool ok = false;
    if (type == QMetaType::LongLong)
        return document->amm(member, qlonglong(statement->getInt64(column, ok)));
    if (type == QMetaType::Double)
        return document->amm(member, statement->getDouble(column, ok));
    // Linked documents are not decoded from the column; populatePolyMorphicInfo attaches them from
    // the link table. A list member is set to an empty list here, ready for children to be
    // appended.
    if (type == m_hsharedptrId)
        return true;
    if (type == m_hintentlistId)
        return document->amm(member, HIntentList());
    const QString text = statement->getText(column, ok);
    // The match is exact: TRUE gives true, while true or 1 gives false.
    if (type == QMetaType::Bool)
        return document->amm(member, text == QLatin1String("TRUE"));
    if (type == QMetaType::QString)
        return document->amm(member, text);
    const QStringList parts = splitStored(text);
    if (type == QMetaType::QStringList)
        return document->amm(member, parts);
    // A part that is no number keeps its place as 0 or false: 3|$|x|$|5 gives 3, 0, 5 as integers
    // and true, false, true as flags.
    if (type == m_intlistId || type == m_boollistId) {
        IntList numbers;
        BoolList flags;
        for (const QString& part : parts) {
            const qlonglong n = part.toLongLong(&ok, 10);
            numbers << (ok ? n : 0);
            flags << (ok && n != 0);
        }
        return type == m_intlistId ? document->amm(member, numbers) : document->amm(member, flags);
    }
    if (type == m_doublelistId) {
        DoubleList numbers;
        for (const QString& part : parts)
            numbers << part.toDouble(&ok);
        return document->amm(member, numbers);
    }
    return false;
}

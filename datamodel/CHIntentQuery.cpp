// CHIntent's queries: find, count and remove by condition, table drop and reset, joins, raw SQL.
#include "CHIntent.h"
#include "CHIntentSql.h"

#include "CConditionParser.h"

#include <QScopedPointer>

#include <cstdio>

using namespace hintent_sql;

// ==== Queries ====

namespace {

// The pointer is tested first, so the two calls on the connection are not made on null. A status
// of 0 is what counts as usable here.
bool isOpen(const QSharedPointer<CDBConnection>& connection)
{
    return connection && connection->isIntialized() && connection->getStatus() == 0;
}

} // namespace

// The prototype supplies the member and column names the SQL is built from. Null means an empty or
// unregistered class name, and the callers give up on it before they build a statement.
HSharedPtr CHIntent::prototypeOf(const QString& className)
{
    if (className.isEmpty())
        return HSharedPtr();
    return getRegisteredClass(className);
}

// The result starts with a space so that it can follow the sort text directly. With limit 10,
// offset 20 gives " LIMIT 20 , 10" (rows to skip, then rows to return) and offset 0 gives " LIMIT
// 10 ".
QString CHIntent::limitClause(int offset, int limit)
{
    if (offset != 0)
        return QString(" LIMIT %1 , %2").arg(offset).arg(limit);
    return QString(" LIMIT %1 ").arg(limit);
}

// An empty or unknown member falls back to h_id instead of failing, so a mistyped sort member
// changes the order of the rows but not which rows match when there is no limit. The text starts
// with a space, as limitClause does.
QString CHIntent::sortOrderString(QString member, bool ascending) const
{
    if (member.isEmpty() || !hasMember(member))
        member = "h_id";
    return QString(" ORDER BY %1 %2").arg(quoted(makeColumnName(member)), ascending ? "ASC" : "DESC");
}

namespace {

// The match is exact and in capitals. A lower-case "and" is not a connective: it goes on to
// splitComparison, which refuses it because it does not have three parts.
bool isConnective(const QString& piece)
{
    return piece == QLatin1String("AND") || piece == QLatin1String("OR") || piece == QLatin1String("(")
        || piece == QLatin1String(")");
}

// An operator cannot be bound as a value, so translateCondition and join copy it into the SQL as
// text. This list decides which texts may get there; extend it before the condition syntax gains
// another operator.
bool isComparison(const QString& op)
{
    static const QStringList operators{"<", ">", "=", "==", "<=", ">=", "!=", "<>"};
    return operators.contains(op) || op.compare(QLatin1String("like"), Qt::CaseInsensitive) == 0;
}

// The text of a brace value as the token text carries it.
QString tokenValue(const QString& side)
{
    // The first and last characters are the quotation marks. Token texts are split at spaces, so a
    // space inside a value travels as %20 and is restored here: "New%20York" in quotation marks
    // becomes New York.
    QString text = side.mid(1, side.size() - 2);
    return text.replace(QLatin1String("%20"), QLatin1String(" "));
}

// Splits one comparison of the token text. A value holding the separator
// itself would be cut short: refuse it instead of searching for the wrong text.
bool splitComparison(const QString& piece, QStringList& parts)
{
    // The parts are left side, operator and right side. Empty parts are kept so that they count: a
    // separator inside a value gives four or more parts and fails the size test.
    parts = piece.split(QLatin1String(kSeparator), Qt::KeepEmptyParts);
    if (parts.size() == 3 && isComparison(parts.at(1)))
        return true;
    printf("Condition part %s cannot be searched for\n", piece.toUtf8().constData());
    return false;
}

// Takes Class.column and quotes the two halves separately, since quoting the whole would make the
// dot part of a single name. A star stays bare because in quotation marks it would name a column
// instead of standing for all of them.
QString quotedReference(const QString& classDotColumn)
{
    const int dot = classDotColumn.indexOf(QLatin1Char('.'));
    const QString column = classDotColumn.mid(dot + 1);
    return quoted(classDotColumn.left(dot)) + QLatin1Char('.')
        + (column == QLatin1String("*") ? column : quoted(column));
}

} // namespace

// Appends the SQL form of the parsed tokens to a statement that already ends in WHERE. A
// comparison of member age with the value "30" by > becomes the quoted age column, then "> ?",
// with 30 added to the bound values. On false, some values may already have been added while the
// SQL has not grown, so the caller must discard the statement.
bool CHIntent::translateCondition(const CHIntent& object, const QString& tokens, SqlStatement& out)
{
    QString where;
    for (const QString& piece : tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (isConnective(piece)) {
            where += QLatin1Char(' ') + piece + QLatin1Char(' ');
            continue;
        }
        QStringList parts;
        if (!splitComparison(piece, parts))
            return false;
        const QString left = object.makeColumnName(parts.at(0));
        QString right;
        // A leading quotation mark tells a value from a member name. Values are bound in the order
        // their marks are written, so the two appends have to stay together.
        if (parts.at(2).startsWith(QLatin1Char('"'))) {
            out.values << tokenValue(parts.at(2));
            right = "?";
        } else {
            // An empty column name is passed on unquoted, so that the test below still sees it as
            // empty and refuses the condition.
            const QString column = object.makeColumnName(parts.at(2));
            right = column.isEmpty() ? column : quoted(column);
        }
        if (left.isEmpty() || right.isEmpty())
            return false;
        where += quoted(left) + QLatin1Char(' ') + parts.at(1) + QLatin1Char(' ') + right;
    }
    out.sql += where;
    return true;
}

// An empty statement is the failure signal for an empty condition, one the parser yields nothing
// for, or one that cannot be translated; the callers test for it. Only ids are selected, because
// find_internal builds an object for each id and has update_internal complete it.
CHIntent::SqlStatement CHIntent::makeConditionSearchQuery(QString condition, int offset, int limit,
                                                          QString sortMember, bool ascending) const
{
    if (condition.isEmpty())
        return SqlStatement();
    const QString tokens = CConditionParser(condition).start();
    if (tokens.isEmpty())
        return SqlStatement();
    SqlStatement statement{"SELECT h_id_h_LONGLONG FROM " + quoted(m_name) + " WHERE ", {}};
    if (!translateCondition(*this, tokens, statement))
        return SqlStatement();
    statement.sql += sortOrderString(sortMember, ascending) + limitClause(offset, limit);
    return statement;
}

namespace {

// The id is column 0 in both forms, and find_internal reads it by that position. The attachment
// columns are requested by the remove functions that search by member.
QString selectHead(const QString& className, bool withAttachment)
{
    if (withAttachment)
        return "SELECT h_id_h_LONGLONG,attachable_type_h_STRING,attachable_id_h_LONGLONG FROM " + quoted(className);
    return "SELECT h_id_h_LONGLONG FROM " + quoted(className);
}

} // namespace

// Builds a search on one member. With inList each value gets its own mark, so three values give "
// IN (?,?,?)"; without it only the first value is compared and the others are ignored. A member
// without a column gives an empty statement.
CHIntent::SqlStatement CHIntent::makeSearchQuery(QString member, QStringList values, int offset, int limit,
                                                 QString sortMember, bool ascending, bool withAttachment,
                                                 bool inList) const
{
    const QString column = makeColumnName(member);
    if (column.isEmpty())
        return SqlStatement();
    // One null string stands in for an empty list. Without it the IN list would have no marks, and
    // first() below would be called on an empty list, which Qt does not allow.
    if (values.isEmpty())
        values << QString();
    SqlStatement statement{selectHead(m_name, withAttachment) + " WHERE " + quoted(column), {}};
    if (inList) {
        QStringList marks;
        for (const QString& value : values) {
            marks << "?";
            statement.values << value;
        }
        statement.sql += " IN (" + marks.join(',') + ")";
    } else {
        statement.sql += "=?";
        statement.values << values.first();
    }
    statement.sql += sortOrderString(sortMember, ascending) + limitClause(offset, limit);
    return statement;
}

// Members and values are paired by index and joined with AND. A pair with no column or with an
// empty value drops out of the test: members name and city with values Ann and an empty text
// search by name alone.
CHIntent::SqlStatement CHIntent::makeSearchQuery(QStringList members, QStringList values, int offset, int limit,
                                                 QString sortMember, bool ascending, bool withAttachment) const
{
    if (members.isEmpty() || values.isEmpty() || members.size() != values.size())
        return SqlStatement();
    SqlStatement statement{selectHead(m_name, withAttachment) + " WHERE ", {}};
    QStringList tests;
    for (int i = 0; i < members.size(); ++i) {
        const QString column = makeColumnName(members.at(i));
        if (column.isEmpty() || values.at(i).isEmpty())
            continue;
        // The test and its value are added together, after the skip above, so the number and order
        // of marks match the bound values.
        tests << quoted(column) + "=?";
        statement.values << values.at(i);
    }
    statement.sql += tests.join(" AND ") + sortOrderString(sortMember, ascending) + limitClause(offset, limit);
    return statement;
}

// Sets ok once the statement has run, so an empty list with ok true means no match and an empty
// list with ok false means failure. Every path after the pop gives the connection back.
HIntentList CHIntent::find_internal(const SqlStatement& statement, QString className, bool& ok)
{
    ok = false;
    HIntentList found;
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* select = prepareBound(connection, statement);
    if (!select) {
        giveBack(connection);
        return found;
    }
    if (!select->execute()) {
        select->printStatusMsg(QString());
    } else {
        ok = true;
        // No columns means no row. After execute() the first row is already current, so the loop
        // reads before it calls nextRow(); calling it first would lose that row.
        if (select->numColumns() > 0) {
            do {
                bool read = false;
                const qlonglong id = select->getInt64(0, read);
                HSharedPtr object(factory(className, false));
                if (read && object) {
                    // The id has to be in place before update_internal, because it is the only
                    // thing that ties the new object to its row. The same connection is passed on,
                    // while the select is still open on it.
                    object->addModifyMember("h_id", id);
                    object->update_internal(connection, false, false);
                    found << object;
                }
            } while (select->nextRow());
        }
    }
    release(connection, select);
    giveBack(connection);
    return found;
}

// Completes the object passed in and returns that same object, so callers must hand over one made
// for this search. Null with ok true means that nothing matched; null with ok false means that the
// statement failed or the id could not be read. Only the first row is looked at.
HSharedPtr CHIntent::find_internal(HSharedPtr object, const SqlStatement& statement, bool& ok)
{
    ok = false;
    if (!object)
        return HSharedPtr();
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* select = prepareBound(connection, statement);
    if (!select) {
        giveBack(connection);
        return HSharedPtr();
    }
    HSharedPtr result;
    if (!select->execute()) {
        select->printStatusMsg(QString());
    } else if (select->numColumns() == 0) {
        ok = true;
    } else {
        bool read = false;
        const qlonglong id = select->getInt64(0, read);
        if (read) {
            object->addModifyMember("h_id", id);
            object->update_internal(connection, false, false);
            result = object;
            ok = true;
        }
    }
    release(connection, select);
    giveBack(connection);
    return result;
}

// Answers from the presence of a row alone, without building an object. False is a real answer
// only when ok is true; otherwise the query could not be run.
bool CHIntent::isPresent_internal(const SqlStatement& statement, bool& ok)
{
    ok = false;
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* select = prepareBound(connection, statement);
    bool present = false;
    if (select && select->execute()) {
        ok = true;
        present = select->numColumns() > 0;
    } else if (select) {
        select->printStatusMsg(QString());
    }
    release(connection, select);
    giveBack(connection);
    return present;
}

// The statement is a SELECT that names the rows to remove, not a DELETE; remove_internal works
// from it. The empty test matters because the search builders return an empty statement for a
// member they find no column for.
bool CHIntent::executeRemoveQuery(HSharedPtr prototype, const SqlStatement& statement)
{
    if (!prototype || statement.isEmpty())
        return false;
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    if (!isOpen(connection)) {
        giveBack(connection);
        return false;
    }
    const bool removed = prototype->remove_internal(connection, statement);
    giveBack(connection);
    return removed;
}

// Clearing ok first makes each early return count as a failure. The prototype only serves to build
// the statement; the objects in the result are made by class name in find_internal.
HIntentList CHIntent::find(QString className, bool& ok, QString condition, int offset, int limit,
                           QString sortMember, bool ascending)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || condition.isEmpty())
        return HIntentList();
    const SqlStatement statement = prototype->makeConditionSearchQuery(condition, offset, limit, sortMember, ascending);
    if (statement.isEmpty())
        return HIntentList();
    return find_internal(statement, className, ok);
}

// An empty value is refused, so this overload cannot be used to look for rows whose member is
// empty.
HIntentList CHIntent::find(QString className, bool& ok, QString member, QString value, int offset, int limit,
                           QString sortMember, bool ascending)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || member.isEmpty() || value.isEmpty() || !prototype->hasMember(member))
        return HIntentList();
    const SqlStatement statement =
        prototype->makeSearchQuery(member, QStringList{value}, offset, limit, sortMember, ascending, false, false);
    return find_internal(statement, className, ok);
}

// The sizes must agree because the lists are paired by index. Members are not checked one by one
// here; makeSearchQuery leaves out those without a column.
HIntentList CHIntent::find(QString className, bool& ok, QStringList members, QStringList values, int offset,
                           int limit, QString sortMember, bool ascending)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || members.isEmpty() || values.isEmpty() || members.size() != values.size())
        return HIntentList();
    const SqlStatement statement =
        prototype->makeSearchQuery(members, values, offset, limit, sortMember, ascending, false);
    return find_internal(statement, className, ok);
}

// Matches rows whose member equals one of the values. An empty list is refused here, so the null
// string that makeSearchQuery puts in for an empty list is not reached this way.
HIntentList CHIntent::findValuesInList(QString className, bool& ok, QString member, QStringList values, int offset,
                                       int limit, QString sortMember, bool ascending)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || member.isEmpty() || values.isEmpty() || !prototype->hasMember(member))
        return HIntentList();
    const SqlStatement statement =
        prototype->makeSearchQuery(member, values, offset, limit, sortMember, ascending, false, true);
    return find_internal(statement, className, ok);
}

// Lists a class without a WHERE part, one page at a time: offset 40 with limit 20 ends in "LIMIT
// 40, 20", which skips 40 rows and returns up to 20. The sort text already contains ORDER BY and
// falls back to h_id, which gives the pages a defined order.
HIntentList CHIntent::all(QString className, bool& ok, int offset, int limit, QString sortMember, bool ascending)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype)
        return HIntentList();
    const QString sort = prototype->sortOrderString(sortMember, ascending);
    SqlStatement statement;
    if (offset != 0)
        statement.sql = QString("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3, %4")
                            .arg(quoted(className), sort)
                            .arg(offset)
                            .arg(limit);
    else
        statement.sql = QString("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3").arg(quoted(className), sort).arg(limit);
    return find_internal(statement, className, ok);
}

// The registered prototype only proves that the class is known. The row goes into a fresh object,
// because find_internal writes h_id into the object it is given and returns it. If several rows
// match, ascending order with limit 1 picks the lowest h_id.
HSharedPtr CHIntent::findOne(QString className, bool& ok, QString condition)
{
    ok = false;
    if (!prototypeOf(className) || condition.isEmpty())
        return HSharedPtr();
    HSharedPtr fresh(factory(className, false));
    if (!fresh)
        return HSharedPtr();
    const SqlStatement statement = fresh->makeConditionSearchQuery(condition, 0, 1, "h_id", true);
    if (statement.isEmpty())
        return HSharedPtr();
    return find_internal(fresh, statement, ok);
}

// The member is checked on the fresh object, which also builds the statement and then receives the
// row. As in the list search, an empty value is refused.
HSharedPtr CHIntent::findOne(QString className, bool& ok, QString member, QString value)
{
    ok = false;
    if (!prototypeOf(className) || member.isEmpty() || value.isEmpty())
        return HSharedPtr();
    HSharedPtr fresh(factory(className, false));
    if (!fresh || !fresh->hasMember(member))
        return HSharedPtr();
    return find_internal(fresh, fresh->makeSearchQuery(member, QStringList{value}, 0, 1, "h_id", true, false, false),
                         ok);
}

HSharedPtr CHIntent::findOne(QString className, bool& ok, QStringList members, QStringList values)
{
    ok = false;
    if (!prototypeOf(className) || members.isEmpty() || values.isEmpty() || members.size() != values.size())
        return HSharedPtr();
    HSharedPtr fresh(factory(className, false));
    if (!fresh)
        return HSharedPtr();
    return find_internal(fresh, fresh->makeSearchQuery(members, values, 0, 1, "h_id", true, false), ok);
}

// An unknown class, an unknown member or an empty value returns false with ok false, which differs
// from a search that ran and found nothing. Limit 1 is enough, since one row settles the question.
bool CHIntent::isPresent(QString className, bool& ok, QString member, QString value)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || member.isEmpty() || value.isEmpty() || !prototype->hasMember(member))
        return false;
    return isPresent_internal(prototype->makeSearchQuery(member, QStringList{value}, 0, 1, "h_id", true, false, false),
                              ok);
}

bool CHIntent::isPresent(QString className, bool& ok, QStringList members, QStringList values)
{
    ok = false;
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || members.isEmpty() || values.isEmpty() || members.size() != values.size())
        return false;
    return isPresent_internal(prototype->makeSearchQuery(members, values, 0, 1, "h_id", true, false), ok);
}

// Returns -1 for an unregistered class, a failed statement or an unreadable count, so that 0 can
// only mean an empty table.
int CHIntent::recordCount(QString className)
{
    if (!prototypeOf(className))
        return -1;
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* count = connection->createStatement(QString("SELECT Count(*) FROM %1").arg(quoted(className)));
    int result = -1;
    if (count && count->execute()) {
        bool ok = false;
        const int value = count->getInt(0, ok);
        if (ok)
            result = value;
    } else if (count) {
        count->printStatusMsg(QString());
    }
    release(connection, count);
    giveBack(connection);
    return result;
}

// The arguments after "h_id" ask for ascending order, for the attachment columns and for an
// equality test. One call selects at most 9999 rows, lowest h_id first. Unlike find, an empty
// value passes the guard and is compared as it stands.
bool CHIntent::remove(QString className, QString member, QString value)
{
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || member.isEmpty() || !prototype->hasMember(member))
        return false;
    return executeRemoveQuery(prototype,
                              prototype->makeSearchQuery(member, QStringList{value}, 0, 9999, "h_id", true, true, false));
}

// The pairing rules are those of the list search: a pair with an empty value drops out of the
// test, so the rows selected for removal are those that match the remaining pairs.
bool CHIntent::remove(QString className, QStringList members, QStringList values)
{
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || members.isEmpty() || values.isEmpty() || members.size() != values.size())
        return false;
    return executeRemoveQuery(prototype, prototype->makeSearchQuery(members, values, 0, 9999, "h_id", true, true));
}

// The last flag turns the test into an IN list. An empty list is not refused here; makeSearchQuery
// turns it into a list of one null string.
bool CHIntent::removeValuesInList(QString className, QString member, QStringList values)
{
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype || member.isEmpty() || !prototype->hasMember(member))
        return false;
    return executeRemoveQuery(prototype, prototype->makeSearchQuery(member, values, 0, 9999, "h_id", true, true, true));
}

// Without WHERE or LIMIT the statement selects the id of every row, so the 9999 limit of the other
// remove functions does not apply. The rows still go through remove_internal.
bool CHIntent::removeAll(QString className)
{
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype)
        return false;
    return executeRemoveQuery(prototype, SqlStatement{"SELECT h_id_h_LONGLONG FROM " + quoted(className), {}});
}

// A table name cannot be bound as a value, so it is quoted into the text. Whether the table exists
// is not checked here; dropTables and resetTables look it up first.
bool CHIntent::dropTable(QString table)
{
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* drop = connection->createStatement("DROP TABLE " + quoted(table));
    if (!drop) {
        giveBack(connection);
        return false;
    }
    const bool dropped = drop->execute();
    if (!dropped)
        drop->printStatusMsg(table);
    release(connection, drop);
    giveBack(connection);
    return dropped;
}

namespace {

bool containsName(const QStringList& tables, const QString& name)
{
    return tables.contains(name, Qt::CaseInsensitive);
}

} // namespace

// Carries on after a failure: one missing or undroppable table makes the result false, but the
// remaining names are still tried. Each table takes its links table with it, so dropping Person
// also drops Person_polymorphic if there is one.
bool CHIntent::dropTables(QStringList tables)
{
    QStringList known = getTableList();
    bool result = true;
    for (const QString& name : tables) {
        const QByteArray shown = name.toUtf8();
        if (!containsName(known, name)) {
            printf("Unable to find the table %s for dropping\n", shown.constData());
            result = false;
            continue;
        }
        if (!dropTable(name)) {
            printf("Failed to drop the table : %s \n", shown.constData());
            result = false;
            continue;
        }
        // The list is read once, so it has to follow the drops. A name given twice, spelt as in
        // the list, is then reported as missing the second time.
        known.removeAll(name);
        const QString links = name + "_polymorphic";
        // Not having a links table is normal and does not affect the result.
        if (!containsName(known, links))
            continue;
        if (dropTable(links)) {
            known.removeAll(links);
        } else {
            printf("Failed to drop the table : %s \n", links.toUtf8().constData());
            result = false;
        }
    }
    return result;
}

// Each argument is Table or Table:column,column. "Person" and "Person:" drop the table, while
// "Person:name_h_STRING" only clears that column. The first failure ends the run, and what was
// done for earlier arguments stays done.
bool CHIntent::resetTables(QStringList arguments)
{
    QStringList known = getTableList();
    for (const QString& argument : arguments) {
        const QStringList parts = argument.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        QString table;
        QStringList columns;
        // With more than one colon the table name stays empty, so the argument is refused below.
        if (parts.size() <= 2)
            table = parts.at(0);
        if (parts.size() == 2 && !parts.at(1).isEmpty())
            columns = parts.at(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (table.isEmpty()) {
            printf("Table name is not provided in the commandline\n");
            return false;
        }
        if (!containsName(known, table)) {
            printf("%s\n", QString("%1 table is not present in the DB").arg(table).toUtf8().constData());
            return false;
        }
        // No columns means that the whole table goes. Unlike dropTables, this leaves the table's
        // _polymorphic companion in place.
        const bool done = columns.isEmpty() ? dropTable(table) : resetColumns(table, columns);
        if (!done) {
            printf("Failed to reset column or drop the table : %s \n", table.toUtf8().constData());
            return false;
        }
        known.removeAll(table);
    }
    return true;
}

// Sets the named columns to an empty text in every row of the table. Names are compared exactly
// with the stored column names, type suffix included: name_h_STRING matches, name alone does not.
// If none match, the UPDATE has no assignment, which SQL does not accept, so the result is false.
bool CHIntent::resetColumns(QString table, QStringList columns)
{
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    if (!isOpen(connection)) {
        giveBack(connection);
        return false;
    }
    CDBStatement* info = connection->createStatement(QString("pragma table_info( %1 )").arg(quoted(table)));
    if (!info) {
        giveBack(connection);
        return false;
    }
    if (!info->execute() || info->numColumns() == 0) {
        release(connection, info);
        giveBack(connection);
        return false;
    }
    int nameColumn = -1;
    for (int i = 0; i < info->numColumns(); ++i) {
        if (info->columnName(i) == QLatin1String("name"))
            nameColumn = i;
    }
    // Only columns the table itself reports reach the statement.
    QStringList assignments;
    do {
        bool ok = false;
        const QString column = info->getText(nameColumn, ok);
        if (!column.isEmpty() && columns.contains(column))
            assignments << quoted(column) + "=''";
    } while (info->nextRow());
    // The reading statement is finished before the UPDATE is created on the same connection.
    release(connection, info);

    QString sql = "UPDATE " + quoted(table) + " SET ";
    if (!assignments.isEmpty())
        sql += assignments.join(", ") + "; ";
    CDBStatement* update = connection->createStatement(sql);
    const bool done = update && update->execute();
    release(connection, update);
    giveBack(connection);
    return done;
}

namespace {

// A child object or list met while a row is being read. It is noted and loaded after the row's
// last column, because the row id it needs may come from a later column.
struct JoinChild
{
    QString className;
    QString member;   // the member in the stored class
    QString returned; // the member in the row document
    bool list;
};

} // namespace

// Selects members of several classes and returns one plain CHIntent per row. Each column alias
// carries what is needed to decode it: Person.name(who) is selected as Person___who_h_STRING and
// read back as class Person, member who, type STRING. The alias writer and the reader below must
// change together. ok becomes true only at the very end, so an empty list with ok true means that
// no row matched.
HIntentList CHIntent::join(QStringList items, bool& ok, QString condition, QString groupBy, bool distinct,
                           int offset, int limit)
{
    ok = false;
    if (items.isEmpty())
        return HIntentList();
    QString tokens;
    if (!condition.isEmpty()) {
        // An empty condition means no WHERE part, but a condition the parser yields nothing for is
        // an error. Without this test it would run as an unrestricted join.
        tokens = CConditionParser(condition).start();
        if (tokens.isEmpty())
            return HIntentList();
    }

    // Expand Class.* into one item per member of the class.
    for (QString& item : items)
        item.remove(QLatin1Char(' '));
    for (int i = 0; i < items.size();) {
        // Held as a copy, because removeAt below takes the entry out of the list while its text is
        // still needed.
        const QString item = items.at(i);
        const int dot = item.indexOf(QLatin1Char('.'));
        if (dot < 0)
            return HIntentList();
        if (item.mid(dot + 1).startsWith(QLatin1Char('*'))) {
            items.removeAt(i);
            if (!addAllElements(item.left(dot), items))
                return HIntentList();
            // addAllElements has changed the list, so the scan starts again instead of trusting
            // the old index.
            i = 0;
            continue;
        }
        ++i;
    }

    QStringList selected;
    QStringList classes;
    QStringList addedIds;
    for (const QString& item : items) {
        QString reference = item;
        QString alias;
        // An optional alias follows in parentheses: Person.name(who) has reference Person.name and
        // alias who. Without one, the member keeps its own name in the row.
        const int open = item.indexOf(QLatin1Char('('));
        if (open >= 0) {
            reference = item.left(open);
            alias = item.mid(open + 1);
            alias.chop(alias.endsWith(QLatin1Char(')')) ? 1 : 0);
        }
        const QString resolved = createTabledotVariable(reference);
        const int dot = reference.indexOf(QLatin1Char('.'));
        const QString member = reference.mid(dot + 1);
        const QString returned = alias.isEmpty() ? member : alias;
        if (resolved.isEmpty() || returned.isEmpty())
            return HIntentList();
        const QString className = resolved.left(resolved.indexOf(QLatin1Char('.')));
        const QString column = resolved.mid(resolved.indexOf(QLatin1Char('.')) + 1);
        // The type word is what follows the first "_h_", three characters long: name_h_STRING
        // gives STRING and h_id_h_LONGLONG gives LONGLONG.
        QString word = column.mid(column.indexOf(QLatin1String("_h_")) + 3);
        // Children are looked up later by their stored member name, which an alias would hide. The
        // word therefore carries it along: Person.home(address) ends in
        // address_h_HINTENT_orig_home.
        if (word == QLatin1String("HINTENT") || word == QLatin1String("HINTENTLIST"))
            word += "_orig_" + member;
        selected << quotedReference(resolved) + " AS " + quoted(className + "___" + returned + "_h_" + word);
        const QString idColumn = className + ".h_id_h_LONGLONG";
        // Each selected class gets its id column once, because loading children needs the row id.
        // If the caller selects h_id itself, the added one is withdrawn, and since the class is
        // already listed it does not come back for later items.
        if (!classes.contains(className)) {
            classes << className;
            addedIds << idColumn;
        }
        if (member == QLatin1String("h_id"))
            addedIds.removeAll(idColumn);
    }
    for (const QString& idColumn : addedIds) {
        QString alias = idColumn;
        selected << quotedReference(idColumn) + " AS " + quoted(alias.replace(QLatin1Char('.'), QLatin1String("___")));
    }

    SqlStatement statement{distinct ? "SELECT DISTINCT " : "SELECT ", {}};
    statement.sql += selected.join(',');
    // Classes that occur only in the condition are added below, since SQL needs every table it
    // refers to in FROM. The tables are listed with commas, so it is the condition that ties their
    // rows together; without one, each row pairs with each.
    QStringList from = classes;
    QString where;
    for (const QString& piece : tokens.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (isConnective(piece)) {
            where += QLatin1Char(' ') + piece + QLatin1Char(' ');
            continue;
        }
        QStringList parts;
        if (!splitComparison(piece, parts))
            return HIntentList();
        const QString left = createTabledotVariable(parts.at(0));
        QString right;
        // A quoted right side is bound as a value; anything else must resolve to a column of some
        // class, which is how two classes are linked. Unlike translateCondition, names here need
        // their class in front.
        if (parts.at(2).startsWith(QLatin1Char('"'))) {
            statement.values << tokenValue(parts.at(2));
            right = "?";
        } else {
            const QString resolved = createTabledotVariable(parts.at(2));
            if (resolved.isEmpty())
                return HIntentList();
            right = quotedReference(resolved);
            const QString rightClass = resolved.left(resolved.indexOf(QLatin1Char('.')));
            if (!from.contains(rightClass))
                from << rightClass;
        }
        if (left.isEmpty())
            return HIntentList();
        const QString leftClass = left.left(left.indexOf(QLatin1Char('.')));
        if (!from.contains(leftClass))
            from << leftClass;
        where += quotedReference(left) + QLatin1Char(' ') + parts.at(1) + QLatin1Char(' ') + right;
    }
    QStringList fromQuoted;
    for (const QString& className : from)
        fromQuoted << quoted(className);
    statement.sql += " FROM " + fromQuoted.join(',');
    if (!where.isEmpty())
        statement.sql += " WHERE " + where;
    if (!groupBy.isEmpty()) {
        const QString resolved = createTabledotVariable(groupBy);
        if (resolved.isEmpty())
            return HIntentList();
        statement.sql += " GROUP BY " + quotedReference(resolved);
    }
    // A limit of -1 means all rows, and the offset is then ignored as well.
    if (limit != -1)
        statement.sql += offset == 0 ? QString(" LIMIT %1").arg(limit) : QString(" LIMIT %1 , %2").arg(offset).arg(limit);

    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* select = prepareBound(connection, statement);
    if (!select) {
        giveBack(connection);
        return HIntentList();
    }
    if (!select->execute()) {
        select->printStatusMsg(QString());
        release(connection, select);
        giveBack(connection);
        return HIntentList();
    }
    HIntentList rows;
    bool failed = false;
    while (!failed && select->numColumns() > 0) {
        HSharedPtr row(factory("CHIntent", true));
        QHash<QString, int> rowIds;
        QList<JoinChild> pending;
        for (int i = 0; i < select->numColumns(); ++i) {
            const QString name = select->columnName(i);
            // Takes the alias apart again. In Person___address_h_HINTENT_orig_home the class is
            // Person, the returned name address, the type word HINTENT and the stored member home;
            // the 6 below is the length of "_orig_".
            const int split = name.indexOf(QLatin1String("___"));
            const QString className = name.left(split);
            const QString rest = name.mid(split + 3);
            const int typeAt = rest.indexOf(QLatin1String("_h_"));
            const QString returned = rest.left(typeAt);
            QString word = rest.mid(typeAt + 3);
            QString member = returned;
            const int orig = word.indexOf(QLatin1String("_orig_"));
            if (orig >= 0) {
                member = word.mid(orig + 6);
                word = word.left(orig);
            }
            bool read = false;
            const int t = stringToType(word);
            if (t == QMetaType::LongLong) {
                const qlonglong value = select->getInt64(i, read);
                // Remembers the row's id per class for the child lookup, including the ids that
                // are not shown as members.
                if (returned.contains(QLatin1String("h_id")) && classes.contains(className))
                    rowIds.insert(className, static_cast<int>(value));
                // An id column the join added only tells the row id; as a member
                // it would hide the h_id of another selected class.
                const bool added =
                    returned == QLatin1String("h_id") && addedIds.contains(className + ".h_id_h_LONGLONG");
                if (!added)
                    row->addModifyMember(returned, value);
            } else if (t == QMetaType::Bool) {
                // Booleans are stored as text, and only the exact text TRUE reads as true.
                row->addModifyMember(returned, select->getText(i, read) == QLatin1String("TRUE"));
            } else if (t == QMetaType::Double) {
                row->addModifyMember(returned, select->getDouble(i, read));
            } else if (t == QMetaType::QString) {
                row->addModifyMember(returned, select->getText(i, read));
            } else if (t == QMetaType::QStringList) {
                row->addModifyMember(returned, splitStored(select->getText(i, read)));
            } else if (t == m_intlist_id || t == m_doublelist_id || t == m_boollist_id) {
                // The three list types share one stored form, so each piece is converted in all
                // three ways and only the list of the column's type is kept. For a boolean list, a
                // piece 0 gives false and 1 gives true.
                const QStringList pieces = splitStored(select->getText(i, read));
                IntList ints;
                DoubleList doubles;
                BoolList bools;
                for (const QString& piece : pieces) {
                    ints << piece.toLongLong();
                    doubles << piece.toDouble();
                    bools << (piece.toLongLong() != 0);
                }
                if (t == m_intlist_id)
                    row->addModifyMember(returned, ints);
                else if (t == m_doublelist_id)
                    row->addModifyMember(returned, doubles);
                else
                    row->addModifyMember(returned, bools);
            } else if (t == m_hsharedptr_id) {
                // The column text names the child's class. A placeholder of that class gives the
                // row its member even if no child can be loaded; a loaded child is stored under
                // the same name later.
                QScopedPointer<CHIntent> placeholder(factory(select->getText(i, read), true));
                row->addModifyMember(returned, placeholder.data(), false);
                pending << JoinChild{className, member, returned, false};
            } else if (t == m_hintentlist_id) {
                row->addModifyMember(returned, HIntentList(), false);
                pending << JoinChild{className, member, returned, true};
            }
        }
        // Runs after all columns have been read, when rowIds is complete. An unregistered owner or
        // a child class that cannot be made fails the whole join: the rows collected so far are
        // dropped and ok stays false.
        for (const JoinChild& child : pending) {
            const HSharedPtr owner = getRegisteredClass(child.className);
            if (!owner) {
                failed = true;
                break;
            }
            const QMultiHash<int, QString> links =
                owner->getChildsFromPolymorphic(connection, child.member, child.className, rowIds.value(child.className));
            for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
                // Each link has the child's id as its key and a text from which keyClass takes the
                // child's class.
                QScopedPointer<CHIntent> fresh(factory(keyClass(it.value()), false));
                if (!fresh) {
                    failed = true;
                    break;
                }
                fresh->addModifyMember("h_id", qlonglong(it.key()));
                // A result of 0 skips this link without failing the join, so a row can have fewer
                // children than links.
                if (fresh->update_internal(connection, false, false) == 0)
                    continue;
                if (child.list)
                    row->append(child.returned, fresh.data(), false);
                else
                    row->addModifyMember(child.returned, fresh.data(), false);
            }
        }
        rows << row;
        if (!select->nextRow())
            break;
    }
    release(connection, select);
    giveBack(connection);
    if (failed)
        return HIntentList();
    ok = true;
    return rows;
}

// Rewrites member names into column names for the classes of the given objects, then runs the
// text. With an object named Person, the word Person.name becomes Person.name_h_STRING if name is
// a string member. Null objects are skipped, and words that do not contain a given class name stay
// as they are. Only success is reported; rows are not returned.
bool CHIntent::executeSqlQuery(QString sql, HIntentList objects)
{
    const QStringList words = sql.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (const HSharedPtr& object : objects) {
        if (!object)
            continue;
        const QString className = object->getName();
        QStringList handled;
        for (const QString& word : words) {
            // The replacement below covers the whole text, so a repeated word must be handled
            // once. A second pass over Person.name would find it inside Person.name_h_STRING and
            // add the suffix again.
            if (handled.contains(word) || !word.contains(className, Qt::CaseInsensitive))
                continue;
            QString member = word.mid(word.lastIndexOf(QLatin1Char('.')) + 1);
            // A word that is just the class name is the table itself, as after FROM, and keeps its
            // form.
            if (member.isEmpty() || member.compare(className, Qt::CaseInsensitive) == 0)
                continue;
            // A separator in the word asks for the column alone, without the class name and dot in
            // front. It is removed before the member is looked up.
            const bool bare = word.contains(QLatin1String(kSeparator));
            if (bare)
                member.remove(QLatin1String(kSeparator));
            const QString column = object->makeColumnName(member);
            if (column.isEmpty())
                continue;
            sql.replace(word, bare ? column : className + "." + column, Qt::CaseInsensitive);
            handled << word;
        }
    }
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    if (!isOpen(connection)) {
        giveBack(connection);
        return false;
    }
    CDBStatement* statement = connection->createStatement(sql);
    bool done = statement && statement->execute();
    if (statement && !done)
        statement->printStatusMsg(QString());
    release(connection, statement);
    giveBack(connection);
    return done;
}

// CHIntent's storage of one object: the operation's transaction, save, write-back, remove, links.
#include "CHIntent.h"
#include "CHIntentSql.h"
#include "CLocalStamp.h"

#include <QScopedPointer>
#include <QVector>
#include <QSet>
#include <sqlite3.h>

#include <cstdio>

using namespace hintent_sql;

// ==== Storage ====

namespace {

// Stores one object with the objects it holds in SQLite, loads it back and deletes it. save,
// update and remove take a pooled connection, call their internal counterpart and give the
// connection back. A parent's row is written before its children, whose rows and links need its
// h_id; links live in the parent class's link table. The outermost call owns the transaction
// through StorageOperation, which also puts the default members back after a failure, while nested
// calls work inside it. Walks over stored links share a per-thread visited set and depth count.
QString joinList(const QStringList& parts)
{
    return parts.join(QLatin1String(kSeparator));
}

// Names a link by child class and member: a Wheel held as front gives Wheel_h_front. Stored links
// and links of held objects both get their key here, so update_internal and remove_internal can
// compare them as plain text.
QString linkKey(const QString& childClass, const QString& member)
{
    return (childClass + QLatin1String("_h_") + member).trimmed();
}

QString keyMember(const QString& key)
{
    return key.split(QLatin1String("_h_"), Qt::KeepEmptyParts).value(1);
}

} // namespace

// -1 is the h_id of an object without a row and also the answer when there is no h_id member.
// update and addToPolymorphicTable read the member themselves, as the two cases part there.
qlonglong CHIntent::rowId() const
{
    bool ok = false;
    const qlonglong id = getqlonglongMember(QStringLiteral("h_id"), ok);
    return ok ? id : -1;
}

namespace {

// One clock for the whole process, shared by its threads, so replace it before other threads store
// objects.
CHIntent::StampClock s_stampClock = CLocalStamp::now;

} // namespace

// A null clock brings back CLocalStamp::now. readStampClock calls the pointer without a test and
// relies on this.
void CHIntent::setStampClock(StampClock clock)
{
    s_stampClock = clock ? clock : CLocalStamp::now;
}

QString CHIntent::readStampClock()
{
    return s_stampClock();
}

// Each stamp its own reading: it tells when that row was written.
void CHIntent::setStamp(const QString& member)
{
    addModifyMember(member, readStampClock());
}

// Records the default members of this object and, recursively, of the objects it holds, so that a
// failed operation can be undone in memory. The entries keep plain pointers: the objects must stay
// alive until the operation has ended.
void CHIntent::snapshotDefaults(QList<DefaultsSnapshot>& into)
{
    DefaultsSnapshot own{this, {}};
    const QStringList& names = defaultMemberNames();
    for (int i = 0; i < kDefaultCount; ++i) {
        // A default the object lacks leaves an invalid value in its place, and restoreDefaults
        // then removes the member.
        if (const QVariant* v = memberValue(names.at(i)))
            own.values[i] = *v;
    }
    into.append(own);
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        const int t = it.value().userType();
        if (t == m_hsharedptr_id) {
            if (HSharedPtr child = it.value().value<HSharedPtr>())
                child->snapshotDefaults(into);
        } else if (t == m_hintentlist_id) {
            for (const HSharedPtr& element : it.value().value<HIntentList>()) {
                if (element)
                    element->snapshotDefaults(into);
            }
        }
    }
}

// Brings back absence as well as values, which keeps the member count that
// checkActiveRecordCompliant compares.
void CHIntent::restoreDefaults(const QList<DefaultsSnapshot>& from)
{
    const QStringList& names = defaultMemberNames();
    for (const DefaultsSnapshot& entry : from) {
        for (int i = 0; i < kDefaultCount; ++i) {
            if (entry.values[i].isValid())
                entry.object->m_members.insert(names.at(i), entry.values[i]);
            else
                entry.object->m_members.remove(names.at(i));
        }
    }
}

// The status is printed before release gives the statement up, and release comes before the
// rollback so that the failed statement is not still in use then. Work inside a StorageOperation
// passes false for rollBackOnFailure and leaves the rollback to the operation's owner.
bool CHIntent::runStatement(QSharedPointer<CDBConnection>& connection, const SqlStatement& statement,
                            bool rollBackOnFailure)
{
    if (!connection || statement.isEmpty())
        return false;
    CDBStatement* prepared = prepareBound(connection, statement);
    if (!prepared)
        return false;
    if (!prepared->execute()) {
        prepared->printStatusMsg(m_name);
        release(connection, prepared);
        if (rollBackOnFailure)
            rollBack(connection);
        return false;
    }
    release(connection, prepared);
    return true;
}

bool CHIntent::executeStatement(QSharedPointer<CDBConnection>& connection, QString sql, bool rollBackOnFailure)
{
    return runStatement(connection, SqlStatement{sql, {}}, rollBackOnFailure);
}

// BEGIN IMMEDIATE asks for the write lock at once, so a busy database fails here and not halfway
// through the writes. Both statements are kept, as each operation repeats them.
bool CHIntent::sqlTransaction(QSharedPointer<CDBConnection>& connection, bool begin)
{
    return runStatement(connection, SqlStatement{begin ? "BEGIN IMMEDIATE" : "COMMIT", {}, true}, false);
}

bool CHIntent::rollBack(QSharedPointer<CDBConnection>& connection)
{
    return runStatement(connection, SqlStatement{"ROLLBACK", {}, true}, false);
}

// A failed COMMIT must not leave the transaction open on a pooled connection.
bool CHIntent::commitOrRollBack(QSharedPointer<CDBConnection>& connection)
{
    if (sqlTransaction(connection, false))
        return true;
    rollBack(connection);
    return false;
}

bool CHIntent::bindValue(QString member, int index, CDBStatement* statement, const QVariant* value)
{
    if (!statement || !value)
        return false;
    Q_UNUSED(member);
    const int t = value->userType();
    if (t == QMetaType::LongLong)
        return statement->bindInt64(index, value->toLongLong());
    if (t == QMetaType::Double)
        return statement->bindDouble(index, value->toDouble());
    QString text;
    if (t == QMetaType::Bool) {
        text = value->toBool() ? "TRUE" : "FALSE";
    } else if (t == QMetaType::QString) {
        text = value->toString();
    } else if (t == QMetaType::QStringList) {
        // Lists become one text: 1, 2 and 3 are stored as 1|$|2|$|3, and an empty list as an empty
        // text, which splitStored turns back into an empty list. An element must not contain the
        // separator, or it comes back in pieces.
        text = joinList(value->toStringList());
    } else if (t == m_intlist_id) {
        QStringList parts;
        for (qlonglong element : value->value<IntList>())
            parts << QString::number(element);
        text = joinList(parts);
    } else if (t == m_doublelist_id) {
        QStringList parts;
        for (double element : value->value<DoubleList>())
            parts << formatDouble(element);
        text = joinList(parts);
    } else if (t == m_boollist_id) {
        QStringList parts;
        // Inside a list a bool is 1 or 0, unlike the single bool above, because the load converts
        // the pieces to numbers.
        for (bool element : value->value<BoolList>())
            parts << (element ? "1" : "0");
        text = joinList(parts);
    } else if (t == m_hsharedptr_id) {
        // The column keeps just the class name, which tells the load what to create. The child's
        // own data is in its class table and is found through the link table.
        const HSharedPtr child = value->value<HSharedPtr>();
        text = child ? child->getName() : QString();
    } else if (t == m_hintentlist_id) {
        const HIntentList list = value->value<HIntentList>();
        text = list.isEmpty() || !list.first() ? QString() : list.first()->getName();
    } else {
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    return statement->bindText(index, bytes.constData(), bytes.size());
}

namespace {

// Drops underscores from a plain name, so created_at becomes :createdat. A name with another
// character goes the hex way: a-b has the UTF-8 bytes 61 2d 62 and becomes :_612d62. The SQL text
// and the index lookups must both use this function to agree.
QString parameterName(const QString& member)
{
    // Any other character would end the parameter inside the statement; such names
    // are hex-coded behind an underscore, which no plain name keeps.
    for (const QChar c : member) {
        const ushort u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'))
            return QLatin1String(":_") + QString::fromLatin1(member.toUtf8().toHex());
    }
    QString name = member;
    name.remove(QLatin1Char('_'));
    return QLatin1Char(':') + name;
}

// The INSERT of a class for one list of members (names and value types, in the
// member table's order) and the parameter index of each member. Made once per
// class and thread, as its statement is prepared once per connection, and made
// again when an object's members differ.
struct InsertPlan
{
    QStringList names;
    QVector<int> types;
    QString sql;
    QVector<int> indexes;

    // Compares names and types position by position, because save_internal pairs the n-th index
    // with the n-th member. Equal members in another hash order therefore count as a different
    // plan. The size test comes first and keeps types.at and names.at in range.
    bool fits(const QHash<QString, QVariant>& members) const
    {
        if (sql.isEmpty() || members.size() != names.size())
            return false;
        int i = 0;
        for (auto it = members.constBegin(); it != members.constEnd(); ++it, ++i) {
            if (it.value().userType() != types.at(i) || it.key() != names.at(i))
                return false;
        }
        return true;
    }
};

thread_local QHash<QString, InsertPlan> t_insertPlans;

} // namespace

// An object that already has a row goes to update, and both arguments are unused then. The two
// methods hand over to each other on opposite tests of h_id, -1 or not, so they cannot loop.
// Returns the h_id, or 0 for failure.
int CHIntent::save(int attachableId, QString attachableType)
{
    if (!checkActiveRecordCompliant())
        return 0;
    bool ok = false;
    const qlonglong id = getqlonglongMember(QStringLiteral("h_id"), ok);
    if (ok && id != -1) {
        if (update(true) == 0)
            return 0;
        return static_cast<int>(rowId());
    }
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    const int result = save_internal(connection, attachableId, attachableType);
    giveBack(connection);
    return result;
}

// With own false, as in nested calls, begin and commit report success and fail returns, without
// touching the database. The same code can thus serve the outermost call and its children.
CHIntent::StorageOperation::StorageOperation(CHIntent& owner, QSharedPointer<CDBConnection>& connection, bool own)
    : m_owner(owner), m_connection(connection), m_own(own)
{
}

bool CHIntent::StorageOperation::begin()
{
    if (!m_own)
        return true;
    // Taken before BEGIN and before the operation changes a member. If BEGIN fails, nothing has
    // changed and callers return without calling fail.
    m_owner.snapshotDefaults(m_before);
    return m_owner.sqlTransaction(m_connection, true);
}

void CHIntent::StorageOperation::fail()
{
    if (!m_own)
        return;
    // Database and memory go back together, so the default members do not tell of rows that no
    // longer exist.
    m_owner.rollBack(m_connection);
    restoreDefaults(m_before);
}

bool CHIntent::StorageOperation::commit()
{
    if (!m_own || m_owner.commitOrRollBack(m_connection))
        return true;
    // commitOrRollBack has already ended the transaction, so just the members are left to restore.
    restoreDefaults(m_before);
    return false;
}

// Inserts this object, then its children and their links. An empty attachableType makes this call
// the owner of the transaction; addToPolymorphicTable passes the parent's class instead, so a
// child's insert joins the parent's transaction.
int CHIntent::save_internal(QSharedPointer<CDBConnection>& connection, int attachableId, QString attachableType)
{
    StorageOperation operation(*this, connection, attachableType.isEmpty());
    if (!operation.begin())
        return 0;
    auto fail = [&]() {
        operation.fail();
        return 0;
    };

    // These four members are set before the plan is looked up, because they are columns of the
    // INSERT and adding one later would change the member table the plan describes.
    addModifyMember(QStringLiteral("attachable_id"), qlonglong(attachableId));
    addModifyMember(QStringLiteral("attachable_type"), attachableType);
    setStamp(QStringLiteral("created_at"));
    setStamp(QStringLiteral("update_at"));

    // A plain reference into the thread's hash: saving children may insert other plans and move
    // the entries, so plan must not be used once the children loop has begun.
    InsertPlan& plan = t_insertPlans[m_name];
    if (!plan.fits(m_members)) {
        plan = InsertPlan();
        QStringList columns;
        QStringList parameters;
        for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
            plan.names << it.key();
            plan.types << it.value().userType();
            // h_id stays in names and types, which mirror the whole member table, but not in the
            // SQL: SQLite assigns it.
            if (it.key() == QLatin1String("h_id"))
                continue;
            columns << quoted(makeColumnName(it.key(), &it.value()));
            parameters << parameterName(it.key());
        }
        plan.sql = QString("INSERT INTO %1 (%2) VALUES(%3);").arg(quoted(m_name), columns.join(','),
                                                                  parameters.join(','));
    }
    CDBStatement* insert = connection->keptStatement(plan.sql);
    if (!insert)
        return fail();
    // Parameter indexes belong to the text: learnt from its first good preparation.
    QVector<int> indexes = plan.indexes;
    // A member without a parameter gets index 0 and is passed over when binding. With h_id first
    // and title next in the member order, the list starts 0, 1. If the status is not good, the
    // list serves this call and is looked up again next time.
    if (indexes.isEmpty()) {
        for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it)
            indexes << insert->bindParameterIndex(parameterName(it.key()));
        if (insert->getStatus() == SQLITE_OK)
            plan.indexes = indexes;
    }
    int i = 0;
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it, ++i) {
        const int index = indexes.at(i);
        if (index != 0 && !bindValue(it.key(), index, insert, &it.value())) {
            insert->printStatusMsg(m_name);
            release(connection, insert);
            return fail();
        }
    }
    if (!insert->execute()) {
        insert->printStatusMsg(m_name);
        release(connection, insert);
        return fail();
    }
    release(connection, insert);

    // The row id of the insert just run on this connection, read as a 32-bit integer.
    const int newId = static_cast<int>(sqlite3_last_insert_rowid(connection->getDatabaseHandle()));
    // newId was read before the children are saved, since their inserts replace the connection's
    // last row id.
    addModifyMember(QStringLiteral("h_id"), qlonglong(newId));

    // Children come after the parent's row because their attachable_id and link rows carry newId.
    // One child that cannot be stored makes this save fail.
    const QStringList members = getMemberList();
    for (const QString& member : members) {
        const int t = type(member);
        bool found = false;
        if (t == m_hsharedptr_id) {
            HSharedPtr child = getHIntentMember(member, found);
            if (found && !addToPolymorphicTable(connection, child, m_name, newId, member))
                return fail();
        } else if (t == m_hintentlist_id) {
            HIntentList list = getHIntentListMember(member, found);
            for (HSharedPtr& element : list) {
                if (!addToPolymorphicTable(connection, element, m_name, newId, member))
                    return fail();
            }
        }
    }
    if (!operation.commit())
        return 0;
    return newId;
}

// Stores the child, then writes its link row. h_id -1 means an insert; a child with a row is
// updated instead, after its attachable members are pointed at the new parent. A null child fails,
// so save_internal gives up on a list with a null element.
bool CHIntent::addToPolymorphicTable(QSharedPointer<CDBConnection>& connection, QSharedPointer<CHIntent>& child,
                                     QString parentClass, int parentId, QString member)
{
    if (!child)
        return false;
    bool ok = false;
    const qlonglong current = child->getqlonglongMember(QStringLiteral("h_id"), ok);
    int childId = 0;
    if (ok && current == -1) {
        childId = child->save_internal(connection, parentId, parentClass);
        if (childId == 0)
            return false;
    } else {
        child->addModifyMember(QStringLiteral("attachable_id"), qlonglong(parentId));
        child->addModifyMember(QStringLiteral("attachable_type"), parentClass);
        childId = child->update_internal(connection, true, false);
    }
    if (childId <= 0)
        return false;
    // The ids are bound as text; the INTEGER affinity of the columns turns them into numbers. The
    // same holds where the other statements compare an id column with ?1.
    const SqlStatement link{
        QString("INSERT INTO %1 (parent_id,child_id,child_type,child_name) VALUES(?1,?2,?3,?4);")
            .arg(linkTable(parentClass)),
        {QString::number(parentId), QString::number(childId), child->getName(), member},
        true};
    return runStatement(connection, link, false);
}

// An empty member asks for the links of the whole parent. The map takes several values per id
// because ids are counted per class table: Wheel 3 and Door 3 both have key 3. An empty result can
// mean no links or a failed query.
QMultiHash<int, QString> CHIntent::getChildsFromPolymorphic(QSharedPointer<CDBConnection>& connection,
                                                            QString member, QString parentClass, int parentId)
{
    QMultiHash<int, QString> links;
    if (parentClass.isEmpty() || parentId <= 0 || !connection)
        return links;
    SqlStatement query;
    if (member.isEmpty()) {
        query.sql = QString("SELECT child_id , child_type, child_name FROM  %1 WHERE parent_id=?1")
                        .arg(linkTable(parentClass));
        query.values << QString::number(parentId);
    } else {
        query.sql = QString("SELECT child_id , child_type , child_name FROM  %1 WHERE parent_id=?1 AND child_name=?2")
                        .arg(linkTable(parentClass));
        query.values << QString::number(parentId) << member;
    }
    query.keep = true;
    CDBStatement* statement = prepareBound(connection, query);
    if (!statement)
        return links;
    if (!statement->execute()) {
        statement->printStatusMsg(m_name);
        release(connection, statement);
        return links;
    }
    if (statement->numColumns() > 0) {
        do {
            bool ok = false;
            const int childId = statement->getInt(0, ok);
            const QString childType = statement->getText(1, ok);
            const QString childName = statement->getText(2, ok);
            if (childId != 0 && !childType.isEmpty() && !childName.isEmpty())
                links.insert(childId, linkKey(childType, childName));
        } while (statement->nextRow());
    }
    // The rows are copied out before the caller goes deeper: a nested call for the same class asks
    // keptStatement for the same text.
    release(connection, statement);
    return links;
}

namespace {

// Links come from the database file and may loop or nest without end. One
// walk over them loads or deletes each stored object once, and goes no
// deeper than kMaxLinkDepth.
const int kMaxLinkDepth = 64;
thread_local QSet<QString>* t_linkVisited = nullptr;
thread_local int t_linkDepth = 0;

// Counts one level of recursion for as long as it lives, so it belongs on the stack of the
// recursive call. The first one on a thread owns the visited set and nested ones share it; the
// next walk starts with an empty set.
struct LinkWalk
{
    LinkWalk() : owner(!t_linkVisited)
    {
        if (owner)
            t_linkVisited = new QSet<QString>();
        ++t_linkDepth;
    }
    ~LinkWalk()
    {
        --t_linkDepth;
        if (owner) {
            delete t_linkVisited;
            t_linkVisited = nullptr;
        }
    }
    LinkWalk(const LinkWalk&) = delete;
    LinkWalk& operator=(const LinkWalk&) = delete;

    static QString key(const QString& className, int id) { return className + QLatin1Char('#') + QString::number(id); }
    static bool seen(const QString& className, int id)
    {
        return t_linkVisited && t_linkVisited->contains(key(className, id));
    }
    // False when the object was already visited or the links nest too deep.
    bool enter(const QString& className, int id) const
    {
        // Level 64 still passes and level 65 is refused, since the constructor has counted the
        // present level already.
        if (t_linkDepth > kMaxLinkDepth) {
            printf("%s Error :: stored objects nest deeper than %d levels\n", className.toLatin1().constData(),
                   kMaxLinkDepth);
            return false;
        }
        if (seen(className, id))
            return false;
        // Marked before its links are followed, so a link back to this object ends the loop.
        t_linkVisited->insert(key(className, id));
        return true;
    }
    bool owner;
};

} // namespace

// Deletes a stored child from the bottom up: what it links to, then its row, then its link under
// the given parent. It works from the database alone, without loading objects, and leaves the
// rollback to the caller.
bool CHIntent::deleteChild(QSharedPointer<CDBConnection>& connection, int childId, QString childClass,
                           QString childMember, int parentId, QString parentClass)
{
    Q_UNUSED(childMember);
    LinkWalk walk;
    if (LinkWalk::seen(childClass, childId))
        return true; // deleted already in this walk
    // Visited objects have returned above, so a refusal here means the links nest too deep.
    if (!walk.enter(childClass, childId))
        return false;
    const QMultiHash<int, QString> grandchildren = getChildsFromPolymorphic(connection, QString(), childClass, childId);
    for (auto it = grandchildren.constBegin(); it != grandchildren.constEnd(); ++it) {
        if (!deleteChild(connection, it.key(), keyClass(it.value()), keyMember(it.value()), childId, childClass))
            return false;
    }
    if (!runStatement(connection,
                      SqlStatement{QString("DELETE  FROM %1 WHERE h_id_h_LONGLONG=?1").arg(quoted(childClass)),
                                   {QString::number(childId)}},
                      false))
        return false;
    // Row ids are per class table: the link is known by the child's class too.
    return runStatement(connection,
                        SqlStatement{QString("DELETE FROM %1 WHERE parent_id=?1 AND child_id=?2 AND child_type=?3")
                                         .arg(linkTable(parentClass)),
                                     {QString::number(parentId), QString::number(childId), childClass}},
                        false);
}

// With write true the object is stored, with false it is reloaded from its row. When h_id is -1,
// storing turns into save and reloading fails with 0.
int CHIntent::update(bool write)
{
    if (!checkActiveRecordCompliant())
        return 0;
    bool ok = false;
    const qlonglong id = getqlonglongMember(QStringLiteral("h_id"), ok);
    if (ok && id == -1)
        return write ? save(-1, QString()) : 0;
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    const int result = update_internal(connection, write, true);
    giveBack(connection);
    return result;
}

int CHIntent::update_internal(QSharedPointer<CDBConnection>& connection, bool write, bool ownTransaction)
{
    const int id = static_cast<int>(rowId());
    if (!write) {
        LinkWalk walk;
        if (!walk.enter(m_name, id))
            return 0;
        CDBStatement* select = prepareBound(
            connection,
            SqlStatement{QString("SELECT * FROM %1 WHERE h_id_h_LONGLONG  = ?1").arg(quoted(m_name)), {QString::number(id)}});
        if (!select)
            return 0;
        if (!select->execute()) {
            select->printStatusMsg(QString());
            release(connection, select);
            return 0;
        }
        if (select->numColumns() == 0) {
            release(connection, select);
            return 0;
        }
        for (int i = 0; i < select->numColumns(); ++i) {
            // Values are matched by column name, so column order and columns without a member do
            // not matter. The type comes from the word in the name: title_h_STRING is read as text
            // into title.
            const QStringList parts = select->columnName(i).split(QLatin1String("_h_"), Qt::KeepEmptyParts);
            const QString member = parts.value(0);
            if (!hasMember(member))
                continue;
            const QString word = parts.value(1);
            bool ok = false;
            if (word == QLatin1String("LONGLONG")) {
                addModifyMember(member, qlonglong(select->getInt64(i, ok)));
            } else if (word == QLatin1String("DOUBLE")) {
                addModifyMember(member, select->getDouble(i, ok));
            } else if (word == QLatin1String("BOOL")) {
                addModifyMember(member, select->getText(i, ok) == QLatin1String("TRUE"));
            } else if (word == QLatin1String("STRING")) {
                addModifyMember(member, select->getText(i, ok));
            } else if (word == QLatin1String("STRINGLIST")) {
                addModifyMember(member, splitStored(select->getText(i, ok)));
            } else if (word == QLatin1String("INTLIST")) {
                IntList list;
                for (const QString& piece : splitStored(select->getText(i, ok)))
                    list << piece.toLongLong();
                addModifyMember(member, list);
            } else if (word == QLatin1String("DOUBLELIST")) {
                DoubleList list;
                for (const QString& piece : splitStored(select->getText(i, ok)))
                    list << piece.toDouble();
                addModifyMember(member, list);
            } else if (word == QLatin1String("BOOLLIST")) {
                BoolList list;
                for (const QString& piece : splitStored(select->getText(i, ok)))
                    list << (piece.toLongLong() != 0);
                addModifyMember(member, list);
            } else if (word == QLatin1String("HINTENT")) {
                // Puts an empty object of the stored class in place; its values follow from the
                // links below. If factory returns nothing, the member stays as it is.
                QScopedPointer<CHIntent> fresh(factory(select->getText(i, ok), false));
                if (fresh)
                    addModifyMember(member, fresh.data(), false);
            } else if (word == QLatin1String("HINTENTLIST")) {
                // Emptied first, since the links below append; a second load would otherwise
                // double the list.
                addModifyMember(member, HIntentList(), false);
            }
        }
        release(connection, select);

        const QMultiHash<int, QString> links = getChildsFromPolymorphic(connection, QString(), m_name, id);
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            const QString childClass = keyClass(it.value());
            const QString member = keyMember(it.value());
            const int t = type(member);
            bool ok = false;
            if (t == m_hsharedptr_id) {
                HSharedPtr held = getHIntentMember(member, ok);
                // An object met earlier in the walk is not loaded again, which stops links that
                // lead back to a parent.
                if (held && !LinkWalk::seen(childClass, it.key())) {
                    held->addModifyMember(QStringLiteral("h_id"), qlonglong(it.key()));
                    held->update_internal(connection, false, false);
                }
            } else if (t == m_hintentlist_id) {
                if (LinkWalk::seen(childClass, it.key()))
                    continue;
                QScopedPointer<CHIntent> fresh(factory(childClass, false));
                if (!fresh || fresh->getName() != childClass)
                    return 0;
                fresh->addModifyMember(QStringLiteral("h_id"), qlonglong(it.key()));
                fresh->update_internal(connection, false, false);
                append(member, fresh.data(), false);
            }
        }
        return id;
    }

    StorageOperation operation(*this, connection, ownTransaction);
    if (!operation.begin())
        return 0;
    auto fail = [&]() {
        operation.fail();
        return 0;
    };
    setStamp(QStringLiteral("update_at"));

    QStringList assignments;
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        if (it.key() != QLatin1String("h_id"))
            assignments << quoted(makeColumnName(it.key(), &it.value())) + "=" + parameterName(it.key());
    }
    // Gives, for example, UPDATE "Car" SET "title_h_STRING"=:title WHERE h_id_h_LONGLONG='7'. The
    // assignments are put in last by replace, so arg does not take a % in a column name for a
    // place marker.
    const QString sql = QString("UPDATE %1 SET <replace> WHERE h_id_h_LONGLONG='%2'")
                            .arg(quoted(m_name))
                            .arg(id)
                            .replace(QLatin1String("<replace>"), assignments.join(','));
    CDBStatement* statement = connection->createStatement(sql);
    if (!statement)
        return fail();
    bool bound = true;
    for (auto it = m_members.constBegin(); bound && it != m_members.constEnd(); ++it) {
        const int index = statement->bindParameterIndex(parameterName(it.key()));
        if (index != 0)
            bound = bindValue(it.key(), index, statement, &it.value());
    }
    if (!bound || !statement->execute()) {
        statement->printStatusMsg(m_name);
        release(connection, statement);
        return fail();
    }
    release(connection, statement);
    // No row written means the object's row is gone: not a success.
    if (sqlite3_changes(connection->getDatabaseHandle()) == 0) {
        printf("%s Error :: no row with h_id %d to update\n", latin(m_name).constData(), id);
        return fail();
    }

    const QStringList members = getMemberList();
    for (const QString& member : members) {
        const int t = type(member);
        bool ok = false;
        HIntentList held;
        if (t == m_hsharedptr_id)
            held << getHIntentMember(member, ok);
        else if (t == m_hintentlist_id)
            held = getHIntentListMember(member, ok);
        else
            continue;
        // Starts as the stored links of this member, and held children are struck off as they are
        // written; what is left is no longer held and is deleted. With Wheels 3, 4 and 5 stored
        // and 3, 5 and a new one held, the new one is inserted and linked, 3 and 5 are updated,
        // and 4 is deleted with what it links to.
        QMultiHash<int, QString> links = getChildsFromPolymorphic(connection, member, m_name, id);
        bool childrenOk = true;
        for (HSharedPtr& child : held) {
            if (!child)
                continue;
            bool stored = false;
            const qlonglong childId = child->getqlonglongMember(QStringLiteral("h_id"), stored);
            if (!stored)
                continue; // a plain child has no row to write
            const QString key = linkKey(child->getName(), member);
            if (childId == -1) {
                childrenOk = addToPolymorphicTable(connection, child, m_name, id, member) && childrenOk;
            } else if (links.contains(static_cast<int>(childId), key)) {
                childrenOk = child->update_internal(connection, true, false) != 0 && childrenOk;
                links.remove(static_cast<int>(childId), key);
            } else {
                // The child has a row but no link under this member, as after a move from another
                // parent: its attachable members and a new link are written.
                childrenOk = addToPolymorphicTable(connection, child, m_name, id, member) && childrenOk;
            }
            if (!childrenOk && ownTransaction)
                return fail();
        }
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            if (!deleteChild(connection, it.key(), keyClass(it.value()), member, id, m_name) && ownTransaction)
                return fail();
        }
    }
    if (!operation.commit())
        return 0;
    return id;
}

// Deletes this class's row with the given id and the link rows on both sides of it. Linked
// children are not followed, so callers delete them first, while the links can still be read.
bool CHIntent::deleteStoredRow(QSharedPointer<CDBConnection>& connection, int id, qlonglong parentId,
                               const QString& parentType, bool rollBackOnFailure)
{
    QList<SqlStatement> deletes;
    // A child's row also has a link under its parent.
    if (!parentType.isEmpty() && parentId != -1)
        deletes << SqlStatement{QString("DELETE FROM %1 WHERE parent_id=?1 AND child_id=?2 AND child_type=?3")
                                    .arg(linkTable(parentType)),
                                {QString::number(parentId), QString::number(id), m_name}};
    deletes << SqlStatement{QString("DELETE FROM %1 WHERE parent_id=?1").arg(linkTable(m_name)),
                            {QString::number(id)}};
    deletes << SqlStatement{QString("DELETE FROM %1 WHERE h_id_h_LONGLONG=?1").arg(quoted(m_name)),
                            {QString::number(id)}};
    for (const SqlStatement& statement : deletes) {
        if (!runStatement(connection, statement, rollBackOnFailure))
            return false;
    }
    return true;
}

bool CHIntent::remove()
{
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    const bool result = remove_internal(connection, true);
    giveBack(connection);
    return result;
}

// Deletes held children first, then stored children that are not in memory, then the object's own
// row. An object without a row deletes no row of its own and can still succeed.
bool CHIntent::remove_internal(QSharedPointer<CDBConnection> connection, bool ownTransaction)
{
    StorageOperation operation(*this, connection, ownTransaction);
    if (!operation.begin())
        return false;
    auto fail = [&]() {
        operation.fail();
        return false;
    };
    // Deletes no row, but cannot be prepared if the class has no table; such an object fails here
    // before its children are touched.
    if (!executeStatement(connection, QString("DELETE FROM %1 WHERE 0").arg(quoted(m_name)), false))
        return fail();
    const int id = static_cast<int>(rowId());
    QMultiHash<int, QString> links;
    if (id > 0)
        links = getChildsFromPolymorphic(connection, QString(), m_name, id);

    const QStringList members = getMemberList();
    for (const QString& member : members) {
        const int t = type(member);
        bool ok = false;
        HIntentList held;
        if (t == m_hsharedptr_id)
            held << getHIntentMember(member, ok);
        else if (t == m_hintentlist_id)
            held = getHIntentListMember(member, ok);
        for (const HSharedPtr& child : held) {
            if (!child)
                continue;
            const int childId = static_cast<int>(child->rowId());
            if (childId <= 0)
                continue;
            const QString key = linkKey(child->getName(), member);
            if (!child->remove_internal(connection, false))
                return fail();
            // Striking off the removed child leaves in links the stored children that this object
            // does not hold, and deleteChild takes those.
            links.remove(childId, key);
        }
    }
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        if (!deleteChild(connection, it.key(), keyClass(it.value()), keyMember(it.value()), id, m_name)
            && ownTransaction)
            return fail();
    }
    if (id > 0) {
        bool ok = false;
        const QString parentType = getStringMember(QStringLiteral("attachable_type"), ok);
        const qlonglong parentId = getqlonglongMember(QStringLiteral("attachable_id"), ok);
        if (!deleteStoredRow(connection, id, parentId, parentType, false))
            return fail();
    }
    // Done before the commit, so that a failed commit restores the recorded members over these.
    addDefaultMembers();
    if (!operation.commit())
        return false;
    return true;
}

// Deletes the rows a query selects, with what they link to, in one transaction. It works without
// objects, so members in memory are not changed. The query must return h_id_h_LONGLONG; the
// attachable columns are optional.
bool CHIntent::remove_internal(QSharedPointer<CDBConnection>& connection, const SqlStatement& query)
{
    CDBStatement* select = prepareBound(connection, query);
    if (!select)
        return false;
    if (!sqlTransaction(connection, true)) {
        release(connection, select);
        return false;
    }
    if (!select->execute()) {
        select->printStatusMsg(QString());
        release(connection, select);
        rollBack(connection);
        return false;
    }
    // No matching row: the transaction is ended and the result is false, as nothing was removed.
    if (select->numColumns() == 0) {
        release(connection, select);
        commitOrRollBack(connection);
        return false;
    }
    int idColumn = -1;
    int parentIdColumn = -1;
    int parentTypeColumn = -1;
    for (int i = 0; i < select->numColumns(); ++i) {
        const QString name = select->columnName(i);
        if (name == QLatin1String("h_id_h_LONGLONG"))
            idColumn = i;
        else if (name == QLatin1String("attachable_id_h_LONGLONG"))
            parentIdColumn = i;
        else if (name == QLatin1String("attachable_type_h_STRING"))
            parentTypeColumn = i;
    }
    // Collect the rows first: the deletes below change the table being read.
    struct Row
    {
        int id;
        int parentId;
        QString parentType;
    };
    QList<Row> rows;
    do {
        bool ok = false;
        // -1 and an empty type stand for no parent, and deleteStoredRow then skips the parent's
        // link table.
        Row row{select->getInt(idColumn, ok), -1, QString()};
        if (parentIdColumn >= 0)
            row.parentId = select->getInt(parentIdColumn, ok);
        if (parentTypeColumn >= 0)
            row.parentType = select->getText(parentTypeColumn, ok);
        if (row.id > 0)
            rows << row;
    } while (select->nextRow());
    // The loop can also end on an error, and the status tells the two apart. After an incomplete
    // read nothing is deleted.
    const bool completed = select->getStatus() == SQLITE_DONE;
    release(connection, select);
    if (!completed) {
        rollBack(connection);
        return false;
    }
    for (const Row& row : rows) {
        const QMultiHash<int, QString> links = getChildsFromPolymorphic(connection, QString(), m_name, row.id);
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            if (!deleteChild(connection, it.key(), keyClass(it.value()), keyMember(it.value()), row.id, m_name)) {
                rollBack(connection);
                return false;
            }
        }
        if (!deleteStoredRow(connection, row.id, row.parentId, row.parentType, true))
            return false;
    }
    return commitOrRollBack(connection);
}

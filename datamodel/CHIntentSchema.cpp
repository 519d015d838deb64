// CHIntent's table scheme: column names and types, tables, their migration and the store checks.
#include "CHIntent.h"
#include "CHIntentSql.h"

#include <cstdio>
#include <typeinfo>

using namespace hintent_sql;

// Maps an object's members to SQLite columns, creates or extends the tables of registered classes,
// and checks objects against their class before they are stored. A column name carries its
// member's type: speed, a double, becomes speed_h_DOUBLE, and stringToType reads the last word
// back. Member names must therefore not contain _h_. initializeDataBase runs createTable on the
// registered prototypes, so classes have to be registered first; createTable opens a transaction
// and lets migrationCheck decide whether to create, extend or give up.
QString CHIntent::makeColumnName(QString member, const QVariant* value) const
{
    if (!value)
        value = memberValue(member);
    if (!value)
        return QString();
    const int t = value->userType();
    QString word;
    if (t == QMetaType::LongLong)
        word = "LONGLONG";
    else if (t == QMetaType::Bool)
        word = "BOOL";
    else if (t == QMetaType::Double)
        word = "DOUBLE";
    else if (t == QMetaType::QString)
        word = "STRING";
    else if (t == QMetaType::QStringList)
        word = "STRINGLIST";
    else if (t == m_intlist_id)
        word = "INTLIST";
    else if (t == m_doublelist_id)
        word = "DOUBLELIST";
    else if (t == m_boollist_id)
        word = "BOOLLIST";
    else if (t == m_hsharedptr_id)
        word = "HINTENT";
    else if (t == m_hintentlist_id)
        word = "HINTENTLIST";
    else
        return QString();
    return member + QLatin1String("_h_") + word;
}

// An empty result means a missing member or a type that has no column, and createTable then leaves
// the member out. Strings, lists and held objects share TEXT; the word in the column name tells
// them apart.
QString CHIntent::makeColumnType(QString member, const QVariant* value) const
{
    if (!value)
        value = memberValue(member);
    if (!value)
        return QString();
    const int t = value->userType();
    QString columnType;
    // h_id becomes SQLite's own row id, so save_internal leaves it out of the INSERT and the
    // database assigns it.
    if (t == QMetaType::LongLong)
        columnType = member == QLatin1String("h_id") ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "INTEGER";
    else if (t == QMetaType::Bool)
        columnType = "VARCHAR(6)";
    else if (t == QMetaType::Double)
        columnType = "DOUBLE";
    else if (t == QMetaType::QString || t == QMetaType::QStringList || t == m_intlist_id || t == m_doublelist_id
             || t == m_boollist_id || t == m_hsharedptr_id || t == m_hintentlist_id)
        columnType = "TEXT";
    else
        return QString();
    // migrationCheck takes NOT NULL as the sign that a key column is already in the unique index.
    if (m_primaryKeys.contains(member))
        columnType += QLatin1String(" NOT NULL");
    return columnType;
}

// Ignores case and outer spaces. An unknown word gives 0, which is no valid type id.
int CHIntent::stringToType(QString typeWord)
{
    const QString word = typeWord.trimmed().toUpper();
    if (word == QLatin1String("LONGLONG"))
        return QMetaType::LongLong;
    if (word == QLatin1String("BOOL"))
        return QMetaType::Bool;
    if (word == QLatin1String("DOUBLE"))
        return QMetaType::Double;
    if (word == QLatin1String("STRING"))
        return QMetaType::QString;
    if (word == QLatin1String("STRINGLIST"))
        return QMetaType::QStringList;
    if (word == QLatin1String("INTLIST"))
        return m_intlist_id;
    if (word == QLatin1String("DOUBLELIST"))
        return m_doublelist_id;
    if (word == QLatin1String("BOOLLIST"))
        return m_boollist_id;
    if (word == QLatin1String("HINTENT"))
        return m_hsharedptr_id;
    if (word == QLatin1String("HINTENTLIST"))
        return m_hintentlist_id;
    return 0;
}

// Held objects are reset before their owner. An owner that is no active record still passes the
// reset on to its children.
void CHIntent::resetActiveRecord()
{
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        const int t = it.value().userType();
        if (t == m_hsharedptr_id) {
            if (HSharedPtr child = it.value().value<HSharedPtr>())
                child->resetActiveRecord();
        } else if (t == m_hintentlist_id) {
            for (const HSharedPtr& element : it.value().value<HIntentList>()) {
                if (element)
                    element->resetActiveRecord();
            }
        }
    }
    if (m_activeRecord)
        addDefaultMembers();
}

bool CHIntent::createTable()
{
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    if (!connection)
        return false;
    // BEGIN IMMEDIATE takes the write lock before the table is inspected, so no other connection
    // can change it between migrationCheck and the statements below.
    if (!sqlTransaction(connection, true))
        return false;
    // migrationCheck answers 0 for no table yet, 1 for a failure and 2 for a table now up to date;
    // with 2 the commit below keeps the columns and index it added.
    const int check = migrationCheck(connection);
    if (check == 1) {
        rollBack(connection);
        return false;
    }
    if (check == 0) {
        QStringList columns;
        QStringList keyColumns;
        for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
            const QString column = makeColumnName(it.key(), &it.value());
            const QString columnType = makeColumnType(it.key(), &it.value());
            if (column.isEmpty() || columnType.isEmpty())
                continue;
            columns << quoted(column) + QLatin1Char(' ') + columnType;
            if (m_primaryKeys.contains(it.key()))
                keyColumns << quoted(column);
        }
        const QString table = quoted(m_name);
        QStringList statements;
        statements << QString("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, columns.join(','));
        // h_id is the primary key for SQLite, so uniqueness of the class's own keys rests on this
        // index.
        if (!keyColumns.isEmpty())
            statements << QString("CREATE UNIQUE INDEX %1 ON %2 (%3)")
                              .arg(quoted(m_name + "_index"), table, keyColumns.join(','));
        // For a class Car this is Car_polymorphic, with one row for each link from a Car to a
        // child; child_type is the child's class and child_name the member that holds it.
        const QString links = linkTable(m_name);
        statements << QString("CREATE TABLE IF NOT EXISTS %1 ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,"
                              "parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,"
                              "child_name TEXT NOT NULL)")
                          .arg(links);
        // The three indexes serve the link lookups by parent and member, by parent alone, and by
        // parent, child and class.
        statements << QString("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id ,child_name)")
                          .arg(quoted(m_name + "_index_ONE"), links);
        statements << QString("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id )")
                          .arg(quoted(m_name + "_index_TWO"), links);
        statements << QString("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id ,child_id,child_type)")
                          .arg(quoted(m_name + "_index_THREE"), links);
        for (const QString& sql : statements) {
            if (!executeStatement(connection, sql, true))
                return false;
        }
    }
    if (!commitOrRollBack(connection))
        return false;
    giveBack(connection);
    return true;
}

// Adds what the stored table lacks and leaves columns without a member alone. It runs inside
// createTable's transaction and undoes nothing itself: 1 tells the caller to roll back.
int CHIntent::migrationCheck(QSharedPointer<CDBConnection>& connection)
{
    if (!connection)
        return 1;
    CDBStatement* info = connection->createStatement(QString("pragma table_info( %1 )").arg(quoted(m_name)));
    if (!info)
        return 1;
    if (!info->execute() || info->numColumns() == 0) {
        release(connection, info);
        return 0;
    }
    int nameColumn = -1;
    int notNullColumn = -1;
    for (int i = 0; i < info->numColumns(); ++i) {
        if (info->columnName(i) == QLatin1String("name"))
            nameColumn = i;
        else if (info->columnName(i) == QLatin1String("notnull"))
            notNullColumn = i;
    }
    // Both lists shrink as the columns are read: what stays in notFound needs a column, what stays
    // in keysNotIndexed needs a new index.
    QStringList notFound = getMemberList();
    QStringList keysNotIndexed = m_primaryKeys;
    QStringList notNullColumns;
    do {
        bool ok = false;
        const QString column = info->getText(nameColumn, ok);
        const QStringList parts = column.split(QLatin1String("_h_"), Qt::KeepEmptyParts);
        const QString member = parts.value(0);
        if (notFound.contains(member)) {
            notFound.removeAll(member);
            // A changed type is reported, not converted: h_id_h_LONGLONG splits into h_id and
            // LONGLONG, and the word is compared with the member's type.
            if (parts.size() > 1 && stringToType(parts.at(1)) != type(member))
                printf("Error %s data mismatch for variable %s got %s type from table\n", latin(m_name).constData(),
                       latin(member).constData(), latin(parts.at(1)).constData());
        }
        if (info->getInt(notNullColumn, ok) != 0 && ok) {
            keysNotIndexed.removeAll(member);
            notNullColumns << column;
        }
    } while (info->nextRow());
    release(connection, info);

    for (const QString& member : notFound) {
        const QString column = makeColumnName(member);
        const QString columnType = makeColumnType(member);
        if (column.isEmpty() || columnType.isEmpty())
            return 1;
        // SQLite refuses a new NOT NULL column without a non-null default, and key members get NOT
        // NULL. Existing rows take the 0.
        const QString sql = "ALTER TABLE " + quoted(m_name) + " ADD COLUMN " + quoted(column) + " " + columnType
            + " DEFAULT " + "0";
        if (!executeStatement(connection, sql, false))
            return 1;
    }
    if (keysNotIndexed.isEmpty())
        return 2;
    // The old index must go first, or IF NOT EXISTS would keep it. Say key a is NOT NULL already
    // and key b was just added: keysNotIndexed holds b, notNullColumns holds a's column, and the
    // new index covers both.
    if (!executeStatement(connection, QString("DROP INDEX IF EXISTS %1").arg(quoted(m_name + "_index")), false))
        return 1;
    QStringList indexColumns;
    for (const QString& key : keysNotIndexed) {
        const QString column = makeColumnName(key);
        if (!column.isEmpty())
            indexColumns << quoted(column);
    }
    for (const QString& column : notNullColumns)
        indexColumns << quoted(column);
    const QString sql = QString("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                            .arg(quoted(m_name + "_index"), quoted(m_name), indexColumns.join(','));
    return executeStatement(connection, sql, false) ? 2 : 1;
}

// A class whose table fails is reported and the loop goes on with the others.
void CHIntent::initializeDataBase()
{
    if (!mp_registeredClasses)
        return;
    for (auto it = mp_registeredClasses->constBegin(); it != mp_registeredClasses->constEnd(); ++it) {
        const HSharedPtr& prototype = it.value();
        if (!prototype || !prototype->isActiveRecord())
            continue;
        if (!prototype->createTable())
            printf("Error creating table for class %s\n", latin(prototype->getName()).constData());
    }
}

// Demands the same number of members, names and value types as the registered prototype, and the
// same of held objects. save and update stop when it fails, before they take a connection.
bool CHIntent::checkActiveRecordCompliant() const
{
    const HSharedPtr prototype = getRegisteredClass(m_name);
    if (!prototype) {
        printf("Save failed : class %s is not registered with CHIntent\n", latin(m_name).constData());
        return false;
    }
    // Walks the member tables themselves: this runs for every object of every save.
    const QHash<QString, QVariant>& registered = prototype->m_members;
    if (registered.isEmpty())
        return m_members.isEmpty();
    if (registered.size() != m_members.size()) {
        printf("%s", latin(QString("Save failed : Original registered members list:\n %1 \n Current saveing members "
                                   "list: \n %2 \n")
                               .arg(prototype->getMemberList().join("\n"), getMemberList().join("\n")))
                         .constData());
        return false;
    }
    // As many members as the class: the same names unless one is missing.
    bool allPresent = true;
    for (auto it = registered.constBegin(); it != registered.constEnd(); ++it) {
        const QString& member = it.key();
        const QVariant* mine = memberValue(member);
        if (!mine) {
            // The loop goes on so that wrong types in later members are still reported; the result
            // is false in either case.
            allPresent = false;
            continue;
        }
        if (mine->userType() != it.value().userType()) {
            printf("Save failed : %s registered member %s type is different from the saving member type\n",
                   latin(m_name).constData(), latin(member).constData());
            return false;
        }
        // A held object is checked against its own class; a null pointer passes.
        if (mine->userType() == m_hsharedptr_id) {
            const HSharedPtr child = mine->value<HSharedPtr>();
            if (child && !child->checkActiveRecordCompliant())
                return false;
        } else if (mine->userType() == m_hintentlist_id) {
            const HIntentList list = mine->value<HIntentList>();
            const CHIntent* first = nullptr;
            for (int i = 0; i < list.size(); ++i) {
                const CHIntent* element = list.at(i).data();
                if (!element)
                    continue;
                if (!first)
                    first = element;
                if (!element->checkActiveRecordCompliant()) {
                    // Elements of different classes are accepted if each fits its own class. The
                    // message is for a failing element whose type also differs from the first
                    // non-null one.
                    if (typeid(*element) != typeid(*first))
                        printf("Save failed : HIntent array %s has mismatched objects. Array start with = %s got "
                               "one %s at index %d\n",
                               latin(member).constData(), typeid(*first).name(), typeid(*element).name(), i);
                    return false;
                }
            }
        }
    }
    return allPresent;
}

// Car.speed with a double gives Car.speed_h_DOUBLE, and Car.* stays as it is. Input without
// exactly one dot, an unregistered class or an unknown member gives an empty string.
QString CHIntent::createTabledotVariable(QString classDotMember)
{
    const QStringList parts = classDotMember.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return QString();
    const HSharedPtr prototype = getRegisteredClass(parts.at(0).trimmed());
    if (!prototype) {
        printf("Class %s not registered or doesn't exist\n", latin(parts.at(0)).constData());
        return QString();
    }
    if (!prototype->isActiveRecord()) {
        printf("Class %s is not an active record enabled class\n", latin(parts.at(0)).constData());
        return QString();
    }
    const QString member = parts.at(1).trimmed();
    const QString column = member == QLatin1String("*") ? member : prototype->makeColumnName(member);
    if (column.isEmpty()) {
        printf("Variable %s not found in class %s\n", latin(parts.at(1)).constData(), latin(parts.at(0)).constData());
        return QString();
    }
    return prototype->getName() + QLatin1Char('.') + column;
}

// Link tables and SQLite's own sqlite_sequence, made for AUTOINCREMENT, are listed beside the
// class tables.
QStringList CHIntent::getTableList()
{
    QStringList tables;
    QSharedPointer<CDBConnection> connection = pool()->popDBConnection();
    CDBStatement* statement =
        connection->createStatement(QString("SELECT Name FROM sqlite_master WHERE type = '%1'").arg("table"));
    if (!statement)
        return tables;
    if (!statement->execute()) {
        statement->printStatusMsg("sqlite_master");
    } else if (statement->numColumns() > 0) {
        do {
            for (int i = 0; i < statement->numColumns(); ++i) {
                // The query says Name, but the column may be reported in another spelling.
                if (statement->columnName(i).compare(QLatin1String("name"), Qt::CaseInsensitive) != 0)
                    continue;
                bool ok = false;
                const QString name = statement->getText(i, ok);
                if (ok)
                    tables << name;
            }
        } while (statement->nextRow());
    }
    release(connection, statement);
    giveBack(connection);
    return tables;
}

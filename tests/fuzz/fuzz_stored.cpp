// Rows read back from a database file: any text in the columns and in the
// link table must load, join and remove without harm.
#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CDBStatement.h"
#include "CHIntent.h"
#include "CRegisterHelper.h"

#include <cstdint>
#include <cstdio>

namespace {

class FuzzLeaf : public CHIntent
{
public:
    FuzzLeaf() : CHIntent("FuzzLeaf")
    {
        amm("label", QString(""));
        enableActiveRecord();
    }
    CHIntent* clone() const override { return new FuzzLeaf(*this); }
    CHIntent* instance() const override { return new FuzzLeaf(); }
};

// Has one member for each kind of value, including a child and a list of children, so a stored row
// exercises the conversion of every column in kColumns.
class FuzzStored : public CHIntent
{
public:
    FuzzStored() : CHIntent("FuzzStored")
    {
        amm("s", QString(""));
        amm("n", qlonglong(0));
        amm("d", 0.0);
        amm("b", false);
        amm("sl", QStringList());
        amm("il", IntList());
        amm("dl", DoubleList());
        amm("bl", BoolList());
        FuzzLeaf leaf;
        amm("child", &leaf, true);
        amm("list", HIntentList());
        enableActiveRecord();
    }
    CHIntent* clone() const override { return new FuzzStored(*this); }
    // Unlike clone, which copies the current values, this gives a new object with the
    // constructor's defaults.
    CHIntent* instance() const override { return new FuzzStored(); }
};

CRegisterHelper<FuzzLeaf> registerLeaf("FuzzLeaf");
CRegisterHelper<FuzzStored> registerStored("FuzzStored");

// Each name is a FuzzStored member, "_h_" and a type, in the order the constructor adds them. The
// insert below uses ten entries, so a new member needs a column here and a higher loop bound
// there.
const char* const kColumns[] = {"s_h_STRING",     "n_h_LONGLONG",   "d_h_DOUBLE",       "b_h_BOOL",
                                "sl_h_STRINGLIST", "il_h_INTLIST",  "dl_h_DOUBLELIST",  "bl_h_BOOLLIST",
                                "child_h_HINTENT", "list_h_HINTENTLIST"};

// Borrows a connection from the pool, binds the values as text, executes and hands the connection
// back. Binding positions start at 1, so values[0] fills the first "?".
void run(const QString& sql, const QStringList& values = {})
{
    QSharedPointer<CDBConnection> connection = CDBConnectionPool::getInstance()->popDBConnection();
    CDBStatement* statement = connection->createStatement(sql);
    for (int i = 0; statement && i < values.size(); ++i) {
        const QByteArray bytes = values.at(i).toUtf8();
        statement->bindText(i + 1, bytes.constData(), bytes.size());
    }
    if (statement)
        statement->execute();
    connection->deleteStatement(&statement);
    CDBConnectionPool::getInstance()->pushDBConnection(connection, false);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    // One in-memory database, kept alive by the pooled connection.
    CDBConnectionPool::getInstance()->setFileName(":memory:");
    CHIntent::getRegisteredClass("FuzzLeaf")->createTable();
    CHIntent::getRegisteredClass("FuzzStored")->createTable();
    return 0;
}

// Fills the tables with raw SQL, bypassing the classes' own writing, then loads, joins, updates
// and removes the rows through CHIntent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Fields 0 to 9 are the columns, 10 is the leaf's label, and from 11 on come up to four link
    // rows of three. With 15 fields only one link row is written, as the second would need field
    // 16.
    const QStringList fields =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size)).split(QLatin1Char('\n'));
    // The database outlives the call, so rows of an earlier input must go first. This also frees
    // id 1 for the inserts below.
    for (const char* table : {"FuzzStored", "FuzzStored_polymorphic", "FuzzLeaf", "FuzzLeaf_polymorphic"})
        run(QString("DELETE FROM %1").arg(table));
    QStringList columns;
    QStringList marks;
    QStringList values;
    for (int i = 0; i < 10; ++i) {
        columns << kColumns[i];
        marks << "?";
        // value(i) gives an empty string past the end, so a short input still fills all ten
        // columns.
        values << fields.value(i);
    }
    // The id is fixed at 1, which the link rows name as parent_id and findOne looks up. The
    // numeric columns get text as well, so their readers meet content that is no number.
    run(QString("INSERT INTO FuzzStored (h_id_h_LONGLONG,%1) VALUES (1,%2)").arg(columns.join(','), marks.join(',')),
        values);
    run("INSERT INTO FuzzLeaf (h_id_h_LONGLONG, label_h_STRING) VALUES (1, ?)", {fields.value(10)});
    // Link rows: child id, class and member, three fields each.
    for (int i = 11; i + 2 < fields.size() && i < 11 + 3 * 4; i += 3)
        run("INSERT INTO FuzzStored_polymorphic (parent_id, child_id, child_type, child_name) VALUES (1, ?, ?, ?)",
            {fields.value(i), fields.value(i + 1), fields.value(i + 2)});

    bool ok = false;
    // The result may be null, so the update and removal below depend on it. The join runs either
    // way.
    HSharedPtr found = CHIntent::findOne("FuzzStored", ok, "h_id", "1");
    CHIntent::join({"FuzzStored.*"}, ok);
    if (found) {
        // Written back before it is removed, so values loaded from arbitrary text also pass
        // through the writing side.
        found->update(true);
        found->remove();
    }
    // Runs even when nothing was found, so removal is also tried on a row that did not load.
    CHIntent::removeAll("FuzzStored");
    return 0;
}

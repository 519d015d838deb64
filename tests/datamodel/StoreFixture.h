/*
 * Gives storage tests a set of document classes and a fixture with a database file of its own.
 * Each class declares its members with amm in the constructor and then calls enableActiveRecord;
 * SetUp fetches the registered prototypes and has them create their tables. Tests write through
 * the data model and read back through rows, scalar and count, which open the same file with
 * sqlite3. The connection pool is a shared instance, so it is reset before it takes the new file
 * name and again in TearDown.
 */
#ifndef STOREFIXTURE_H
#define STOREFIXTURE_H

#include "CDBConnectionPool.h"
#include "CHIntent.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <cstdio>

// Stored document classes of the storage tests: a parent with every value
// type, one child and a list of items, each item with a list of leaves.
template <typename Self>
class StoreDoc : public CHIntent
{
public:
    using CHIntent::CHIntent;
    // The cast holds only while Self derives from StoreDoc<Self>; copying as Self keeps the
    // members a base copy would slice off.
    CHIntent* clone() const override { return new Self(static_cast<const Self&>(*this)); }
    CHIntent* instance() const override { return new Self(); }
};

class TLeaf : public StoreDoc<TLeaf>
{
public:
    TLeaf() : StoreDoc("TLeaf")
    {
        amm("label", QString(""));
        enableActiveRecord();
    }
};

class TItem : public StoreDoc<TItem>
{
public:
    TItem() : StoreDoc("TItem")
    {
        amm("label", QString(""));
        amm("leaves", HIntentList());
        enableActiveRecord();
    }
};

class TChild : public StoreDoc<TChild>
{
public:
    TChild() : StoreDoc("TChild")
    {
        amm("label", QString(""));
        enableActiveRecord();
    }
};

class TParent : public StoreDoc<TParent>
{
public:
    TParent() : StoreDoc("TParent")
    {
        amm("name", QString(""));
        amm("count", qlonglong(0));
        amm("ratio", 0.0);
        amm("flag", false);
        amm("tags", QStringList());
        amm("nums", IntList());
        amm("reals", DoubleList());
        amm("bits", BoolList());
        TChild child;
        amm("child", &child, true);
        amm("items", HIntentList());
        enableActiveRecord();
    }
};

// A class with a primary key: its table carries a unique index.
class TKeyed : public StoreDoc<TKeyed>
{
public:
    // SetUp does not create this table, so a test that uses TKeyed has to create it.
    TKeyed() : StoreDoc("TKeyed")
    {
        amm("code", QString(""));
        amm("note", QString(""));
        addPrimaryKey("code");
        enableActiveRecord();
    }
};

inline HSharedPtr makeItem(const QString& label, const QStringList& leaves = {})
{
    HSharedPtr item(new TItem());
    item->amm("label", label);
    for (const QString& leaf : leaves) {
        TLeaf l;
        l.amm("label", leaf);
        item->append("leaves", &l, true);
    }
    return item;
}

inline qlonglong idOf(const HSharedPtr& object)
{
    bool ok = false;
    return object->gll("h_id", ok);
}

// Needs a capture begun with CaptureStdout and ends it, so a second call needs a new capture.
inline QString captured()
{
    fflush(stdout);
    return QString::fromStdString(testing::internal::GetCapturedStdout());
}

// Each test works on a database of its own; the rows are checked with the
// sqlite3 library directly, beside the layer under test.
class StoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        CDBConnectionPool::getInstance()->reset();
        CDBConnectionPool::getInstance()->setFileName(file());
        for (const char* name : {"TParent", "TChild", "TItem", "TLeaf"}) {
            HSharedPtr prototype = CHIntent::getRegisteredClass(name);
            ASSERT_TRUE(prototype) << name;
            ASSERT_TRUE(prototype->createTable()) << name;
        }
    }
    void TearDown() override { CDBConnectionPool::getInstance()->reset(); }

    QString file() const { return dir.filePath("store.pdb"); }

    // Only the first statement in sql runs. SQL NULL comes back as the text NULL; a statement that
    // does not compile is recorded as a test failure and gives no rows.
    QList<QStringList> rows(const QString& sql) const
    {
        QList<QStringList> out;
        sqlite3* db = nullptr;
        // Without the create flag a missing file is an error instead of a new empty database; exec
        // needs the write access.
        sqlite3_open_v2(file().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql.toStdString();
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* text = sqlite3_column_text(st, i);
                row << (text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString("NULL"));
            }
            out << row;
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    QString scalar(const QString& sql) const
    {
        const QList<QStringList> r = rows(sql);
        // The marker tells "no row" apart from an empty text.
        return r.isEmpty() ? QString("<none>") : r.first().value(0);
    }
    void exec(const QString& sql) const { rows(sql); }
    int count(const QString& table) const { return scalar("SELECT count(*) FROM " + table).toInt(); }

    // Removed with the fixture object, after TearDown has reset the pool.
    QTemporaryDir dir;
};

#endif

/*
 * Checks that setting up the database creates the credentials table and its polymorphic companion
 * with the expected columns and no rows. The test runs the product's set-up first. It then looks
 * at the resulting file through a separate read-only SQLite connection, so the result rests on
 * what is on disk and not on the product's own access layer.
 */
#include "CGlobal.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include <sqlite3.h>

namespace {

// name|type of every column, and the rows, of one table of a database file.
struct TableShape
{
    QStringList columns;
    // Stays -1 when the count could not be read, so a missing table or file cannot pass for an
    // empty one, which gives 0.
    int rows = -1;
};

TableShape shapeOf(const QString& file, const char* table)
{
    TableShape shape;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const QByteArray info = QByteArray("PRAGMA table_info(\"") + table + "\")";
        sqlite3_prepare_v2(db, info.constData(), -1, &st, nullptr);
        // A failed prepare leaves the statement null, which the loop guards against. Columns 1 and
        // 2 of table_info are the name and the declared type.
        while (st && sqlite3_step(st) == SQLITE_ROW)
            shape.columns << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))) + "|"
                    + QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
        sqlite3_finalize(st);
        st = nullptr;
        const QByteArray count = QByteArray("SELECT count(*) FROM \"") + table + "\"";
        if (sqlite3_prepare_v2(db, count.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            shape.rows = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    // Sorting makes the comparison independent of the order in the schema; expected lists must
    // therefore be written in sorted order.
    shape.columns.sort();
    return shape;
}

TEST(CredentialsRecordTable, FreshDatabaseHoldsItEmpty)
{
    ASSERT_TRUE(CGlobal::setTempDir(QString()));
    ASSERT_EQ(CGlobal::setDatabase(), 0);

    const QString file = QStringLiteral("/var/tmp/vob/2_4_0_0/vob.pdb");
    const TableShape record = shapeOf(file, "CVOBMoxDetails");
    EXPECT_EQ(record.columns, (QStringList{
                                  "attachable_id_h_LONGLONG|INTEGER",
                                  "attachable_type_h_STRING|TEXT",
                                  "created_at_h_STRING|TEXT",
                                  "h_id_h_LONGLONG|INTEGER",
                                  "moxname_h_STRING|TEXT",
                                  "passphrase_h_STRING|TEXT",
                                  "password_h_STRING|TEXT",
                                  "providertype_h_LONGLONG|INTEGER",
                                  "update_at_h_STRING|TEXT",
                                  "username_h_STRING|TEXT",
                              }));
    EXPECT_EQ(record.rows, 0);
    const TableShape links = shapeOf(file, "CVOBMoxDetails_polymorphic");
    EXPECT_EQ(links.columns.size(), 5);
    EXPECT_EQ(links.rows, 0);
}

} // namespace

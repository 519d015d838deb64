/*
 * Checks the credentials record against its base class and the database. The first two tests work
 * on records in memory: types and defaults, then what clone() and instance() carry over. The third
 * saves a record through the shared connection pool into a temporary file and looks it up again by
 * class name and member value. The last starts a separate program and compares its printed
 * registry with fixed text.
 */
#include "CDBConnectionPool.h"
#include "CHIntent.h"
#include "CVOBMoxDetails.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

TEST(CredentialsRecord, DefaultRecordHasItsMembersAndIsStorable)
{
    const CVOBMoxDetails record;
    EXPECT_EQ(record.getName(), "CVOBMoxDetails");
    EXPECT_TRUE(record.isActiveRecord());
    // A row's type picks the getter used below: LongLong rows are read with gll, the rest with gs.
    // The numbers default to 0 for providertype and to -1 for the two ids, the strings to empty
    // except for moxname.
    const struct
    {
        const char* member;
        int type;
        QVariant value;
    } expected[] = {
        {"moxname", QMetaType::QString, QStringLiteral("localmox")},
        {"passphrase", QMetaType::QString, QString("")},
        {"username", QMetaType::QString, QString("")},
        {"password", QMetaType::QString, QString("")},
        {"providertype", QMetaType::LongLong, qlonglong(0)},
        {"h_id", QMetaType::LongLong, qlonglong(-1)},
        {"attachable_id", QMetaType::LongLong, qlonglong(-1)},
        {"attachable_type", QMetaType::QString, QString("")},
        {"created_at", QMetaType::QString, QString("")},
        {"update_at", QMetaType::QString, QString("")},
    };
    // The size check catches a member that the table lacks; the loop alone would pass over it.
    EXPECT_EQ(record.getMemberList().size(), int(std::size(expected)));
    bool ok = false;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.member);
        ASSERT_EQ(record.type(e.member), e.type);
        if (e.type == QMetaType::LongLong)
            EXPECT_EQ(record.gll(e.member, ok), e.value.toLongLong());
        else
            EXPECT_EQ(record.gs(e.member, ok).toStdString(), e.value.toString().toStdString());
        EXPECT_TRUE(ok);
    }
}

TEST(CredentialsRecord, CloneCopiesAndInstanceStartsAfresh)
{
    CVOBMoxDetails record;
    record.amm("username", QStringLiteral("operator"));
    record.amm("providertype", qlonglong(7));
    record.amm("h_id", qlonglong(42));

    std::unique_ptr<CHIntent> copy(record.clone());
    // fresh is made from the copy, which holds changed values, so its defaults show that
    // instance() takes the class and not the contents.
    std::unique_ptr<CHIntent> fresh(copy->instance());
    ASSERT_NE(dynamic_cast<CVOBMoxDetails*>(copy.get()), nullptr);
    ASSERT_NE(dynamic_cast<CVOBMoxDetails*>(fresh.get()), nullptr);
    bool ok = false;
    EXPECT_EQ(copy->gs("username", ok), "operator");
    EXPECT_EQ(copy->gll("providertype", ok), 7);
    EXPECT_EQ(copy->gll("h_id", ok), 42);
    EXPECT_TRUE(copy->isActiveRecord());
    EXPECT_EQ(fresh->gs("username", ok), "");
    EXPECT_EQ(fresh->gll("h_id", ok), -1);
    EXPECT_EQ(fresh->gs("moxname", ok), "localmox");
}

TEST(CredentialsRecord, StoredRowComesBackAsTheRecordClass)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The pool is one object for the whole program. It is reset again at the end of the test,
    // before dir goes out of scope and removes the database file.
    CDBConnectionPool::getInstance()->reset();
    CDBConnectionPool::getInstance()->setFileName(dir.filePath("vob.pdb"));
    CHIntent::initializeDataBase();

    CVOBMoxDetails record;
    record.amm("username", QStringLiteral("operator"));
    ASSERT_GT(record.save(), 0);
    bool ok = false;
    const HSharedPtr found = CHIntent::findOne("CVOBMoxDetails", ok, "moxname", "localmox");
    ASSERT_TRUE(found);
    EXPECT_NE(dynamic_cast<CVOBMoxDetails*>(found.data()), nullptr);
    EXPECT_EQ(found->gs("username", ok), "operator");
    CDBConnectionPool::getInstance()->reset();
}

// A program linking the agent's core, asked first thing in main: the record
// is the only class, its registration made UTF-8 the locale codec and
// registered the document value types.
TEST(CredentialsRecord, IsTheOnlyRegistrationWhenMainStarts)
{
    QProcess probe;
    probe.start(QStringLiteral(REGISTRY_PROBE), QStringList());
    ASSERT_TRUE(probe.waitForFinished(60000));
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_EQ(probe.readAllStandardOutput().toStdString(),
              "classes=CVOBMoxDetails\ncodec=UTF-8\ntypes=HSharedPtr,HIntentList,IntList,DoubleList,BoolList\n");
}

} // namespace

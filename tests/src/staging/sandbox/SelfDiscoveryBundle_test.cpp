// The self-discovery list of bundles the fixture builder made, in both package folders.
#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CDBStatement.h"
#include "CStageCommandExecutor.h"
#include "CommandFixture.h"
#include "BundleFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using namespace bundletest;

// One row of the builder's "components" array. With present false, the row describes a file that
// is meant to be missing from the package folder, so a key that would match is not enough.
QJsonObject component(const char* file, QStringList keys, bool present = true)
{
    return QJsonObject{{"file", file}, {"keys", QJsonArray::fromStringList(keys)}, {"present", present}};
}

class SelfDiscoveryBundle : public CommandTestBase
{
protected:
    // The package folder of a built tree.
    QString build(QJsonObject description) { return buildTree(QJsonDocument(description).toJson()); }
    // Passes the list by reference and returns the executor's own status, 0 or 1 in these tests.
    // The database path is derived from the package folder, so one string from build() is enough.
    int read(const QString& packages, QStringList& list)
    {
        CStageCommandExecutor stage(false, false, *m_adapter, *m_hox, {}, {}, false, false);
        return stage.getSelfDiscoveryComponentList(list, packages + "/db/BaselineDB.pdb", packages);
    }
};

TEST_F(SelfDiscoveryBundle, DescribedFilesByTheirKeysThenTheUndescribed)
{
    // A file is selected by ":sd:" in a key, or by a firmware key that also carries a marker:
    // "/firmware/x:NIC:1" counts, "/firmware/plain" and "/opt:NIC:x" do not. "FIRMWARE:qlogic"
    // shows that capitals do not matter. fwonly.rpm and markeronly.rpm are described, so they do
    // not come back as undescribed either, and notes.txt stays out in spite of its key.
    const QJsonArray components = {
        component("sd-1.0.rpm", {"x:sd:y"}),
        component("nic.scexe", {"/firmware/x:NIC:1"}),
        component("fwonly.rpm", {"/firmware/plain"}),
        component("markeronly.rpm", {"/opt:NIC:x"}),
        component("lower.rpm", {"FIRMWARE:qlogic"}),
        component("twice.rpm", {"a:sd:b", "firmware:lom"}),
        component("absent.rpm", {"a:sd:"}, false),
        component("notes.txt", {"c:sd:"}),
        QJsonObject{{"file", "undescribed.rpm"}, {"in_db", false}},
    };
    struct Case {
        const char* layout;
        const char* packages;
    };
    for (const Case& c : {Case{"branded", "packages"}, Case{"debranded", "yx/swpackages"}}) {
        SCOPED_TRACE(c.packages);
        const QString packages =
            build({{"layout", c.layout}, {"packages", c.packages}, {"components", components}});
        QStringList list;
        ASSERT_EQ(read(packages, list), 0);
        ASSERT_EQ(list.size(), 5) << list.join(' ').toStdString();
        // Found by its keys (twice.rpm by either, once), then what the database does not name.
        QStringList selected = list.mid(0, 4);
        // Sorted because the order among the four matches is not part of the contract; only the
        // undescribed file's place at the end is.
        selected.sort();
        EXPECT_EQ(selected, (QStringList{"lower.rpm", "nic.scexe", "sd-1.0.rpm", "twice.rpm"}));
        EXPECT_EQ(list.last(), "undescribed.rpm");
    }
}

TEST_F(SelfDiscoveryBundle, MissingKeyTableFailsAndTheDatabasesStayAsTheyWere)
{
    QTemporaryDir dir;
    const QString agentDb = dir.filePath("agent.pdb");
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    pool->setFileName(agentDb);
    {
        // The inner block ends this connection's shared pointer before read() runs, after the
        // connection has gone back to the pool.
        QSharedPointer<CDBConnection> c = pool->popDBConnection();
        ASSERT_TRUE(c);
        for (const char* sql : {"create table T (v TEXT)", "insert into T values ('kept')"}) {
            CDBStatement* s = c->createStatement(sql);
            ASSERT_TRUE(s && s->execute());
            c->deleteStatement(&s);
        }
        pool->pushDBConnection(c, false);
    }

    const QString packages = build({{"layout", "debranded"},
                                    {"key_table", false},
                                    {"components", QJsonArray{component("sd-1.0.rpm", {"x:sd:y"})}}});
    // Taken before the read, so that the byte comparison below proves that a failed query leaves
    // the bundle's database as it was.
    const QByteArray before = readFile(packages + "/db/BaselineDB.pdb");
    QStringList list;
    LogCapture log;
    EXPECT_EQ(read(packages, list), 1);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(log.records().contains("Unable to execute the statement: select distinct [CComponent]"));
    EXPECT_EQ(readFile(packages + "/db/BaselineDB.pdb"), before);
    // The folder must hold the database alone, so a journal or copy left beside it would fail
    // here.
    EXPECT_EQ(QDir(packages + "/db").entryList(QDir::Files), QStringList{"BaselineDB.pdb"});

    // The agent's own database still answers through the pool.
    EXPECT_EQ(pool->getFileName(), agentDb);
    QSharedPointer<CDBConnection> c = pool->popDBConnection();
    ASSERT_TRUE(c);
    CDBStatement* s = c->createStatement("select v from T");
    ASSERT_TRUE(s && s->execute());
    bool ok = false;
    EXPECT_EQ(s->getText(0, ok), QStringLiteral("kept"));
    c->deleteStatement(&s);
    pool->pushDBConnection(c, false);
    // The pool is a shared instance still set to a file in dir, so it is reset before the
    // temporary folder is removed.
    pool->reset();
}

} // namespace

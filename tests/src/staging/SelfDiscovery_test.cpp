// The self-discovery list read from small bundle databases and package folders.
#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "CDBStatement.h"
#include "CStageCommandExecutor.h"
#include "CommandFixture.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// A failed ASSERT returns from this helper only, not from the calling test. Execution is checked
// with EXPECT instead, so that the statement is still given back to the connection after an SQL
// error.
void runSql(CDBConnection& db, const QString& sql)
{
    CDBStatement* s = db.createStatement(sql);
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(s->execute()) << sql.toStdString();
    db.deleteStatement(&s);
}

// The id ties the two tables together: it is written as the component's own id and repeated in
// each of its key rows. An empty keyPaths gives a component without key rows.
struct Component {
    int id;
    const char* file;
    QStringList keyPaths;
};

// A bundle database in the data model's table scheme.
void makeDatabase(const QString& file, const QList<Component>& components, bool withKeys = true)
{
    CDBConnection db(file);
    ASSERT_TRUE(db.initDB());
    runSql(db, "create table CComponent (h_id_h_LONGLONG INTEGER, component_file_name_h_STRING TEXT)");
    if (withKeys)
        runSql(db, "create table CSWKey (attachable_id_h_LONGLONG INTEGER, sw_key_expected_path_h_STRING TEXT)");
    for (const Component& c : components) {
        // Values are pasted between single quotes without escaping, so file names and key paths in
        // the tests must not contain a quote.
        runSql(db, QStringLiteral("insert into CComponent values (%1, '%2')").arg(c.id).arg(c.file));
        for (const QString& path : c.keyPaths)
            if (withKeys)
                runSql(db, QStringLiteral("insert into CSWKey values (%1, '%2')").arg(c.id).arg(path));
    }
}

// Taken before and after a read, to show that the database's bytes did not change.
QByteArray digest(const QString& file)
{
    QFile in(file);
    in.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256);
}

class SelfDiscovery : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        m_packages = m_dir.filePath("packages");
        // A folder with a package's extension. The tests expect lists without it, which shows that
        // folders are not taken for package files.
        QDir().mkpath(m_packages + "/sub.rpm");
    }
    // Creates empty files, since only their names matter here.
    void files(const QStringList& names)
    {
        for (const QString& n : names) {
            QFile f(m_packages + "/" + n);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    // Uses a new executor for each call, so no state carries over between reads. Returns 0 when
    // the list could be read and 1 on failure.
    int read(QStringList& list, const QString& db)
    {
        CStageCommandExecutor stage(false, false, *m_adapter, *m_hox, {}, {}, false, false);
        return stage.getSelfDiscoveryComponentList(list, db, m_packages);
    }
    QTemporaryDir m_dir;
    QString m_packages;
};

TEST_F(SelfDiscovery, KeysSelectPresentFilesThenUndescribedFilesFollow)
{
    const QString db = m_dir.filePath("BaselineDB.pdb");
    // A key holding ":sd:" selects on its own, while a device marker counts only together with
    // "firmware", in either letter case. Hence fwonly.rpm and markeronly.rpm are left out, and not
    // appended either, because the database names them. The gone files are absent from the folder,
    // notes.txt is no package, and twice.rpm appears once despite its two matching keys.
    makeDatabase(db, {
                         {1, "sd.rpm", {"x:sd:y"}},
                         {2, "nic.scexe", {"/firmware/x:NIC:1"}},
                         {3, "fwonly.rpm", {"/firmware/plain"}},
                         {4, "markeronly.rpm", {"/opt:NIC:x"}},
                         {5, "lower.rpm", {"FIRMWARE:qlogic"}},
                         {6, "upper.rpm", {"firmware:SACTRL"}},
                         {7, "twice.rpm", {"a:sd:b", "firmware:lom"}},
                         {8, "gone1.rpm", {"a:sd:"}},
                         {9, "gone2.rpm", {"b:sd:"}},
                         {10, "Case.rpm", {"c:sd:"}},
                         {11, "notes.txt", {"c:sd:"}},
                         {12, "second.rpm", {"none", "firmware:broadcom"}},
                     });
    files({"sd.rpm", "nic.scexe", "fwonly.rpm", "markeronly.rpm", "lower.rpm", "upper.rpm", "twice.rpm", "case.rpm",
           "second.rpm", "extra.RPM", "notes.txt"});
    QStringList list;
    LogCapture log;
    EXPECT_EQ(0, read(list, db));
    // The last two entries are the appended files. The order of the selected ones is not part of
    // the check, so they are sorted before comparing.
    QStringList selected = list.mid(0, list.size() - 2);
    selected.sort();
    EXPECT_EQ((QStringList{"lower.rpm", "nic.scexe", "sd.rpm", "second.rpm", "twice.rpm", "upper.rpm"}), selected);
    // Files the database does not name, in folder order: a name differing in case counts as such.
    EXPECT_EQ((QStringList{"case.rpm", "extra.RPM"}), list.mid(list.size() - 2));
}

TEST_F(SelfDiscovery, FailuresAndEmptyResults)
{
    files({"a.rpm", "b.scexe"});
    QStringList list;
    LogCapture log;
    const QString noKeys = m_dir.filePath("nokeys.pdb");
    // Built without the key table, so the query that needs it cannot run; the list must stay empty
    // although a.rpm is in the folder.
    makeDatabase(noKeys, {{1, "a.rpm", {}}}, false);
    EXPECT_EQ(1, read(list, noKeys));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(log.records().contains("Unable to execute the statement: select distinct [CComponent]"));

    EXPECT_EQ(1, read(list, m_dir.filePath("missing.pdb")));
    EXPECT_TRUE(log.records().contains("Unable to connect to Database."));
    EXPECT_FALSE(QFile::exists(m_dir.filePath("missing.pdb"))) << "nothing is created";

    const QString none = m_dir.filePath("none.pdb");
    // Both files are named by the database but have no matching key, so they are neither selected
    // nor appended: an empty list with result 0.
    makeDatabase(none, {{1, "a.rpm", {"plain"}}, {2, "b.scexe", {}}});
    EXPECT_EQ(0, read(list, none));
    EXPECT_TRUE(list.isEmpty());

    // The component table without its columns: every package file is appended.
    const QString broken = m_dir.filePath("broken.pdb");
    {
        // The inner block ends this connection before the read opens the same file. CComponent has
        // only an unrelated column here, and the read ends with 1.
        CDBConnection db(broken);
        ASSERT_TRUE(db.initDB());
        runSql(db, "create table CComponent (other TEXT)");
        runSql(db, "create table CSWKey (attachable_id_h_LONGLONG INTEGER, sw_key_expected_path_h_STRING TEXT)");
    }
    EXPECT_EQ(1, read(list, broken)) << "the first query names the columns too";
}

TEST_F(SelfDiscovery, BundleDatabaseUntouchedAndAgentPoolKept)
{
    const QString agentDb = m_dir.filePath("agent.pdb");
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    // The pool is one shared object. It is pointed at a separate database, so that a read which
    // redirected it to the bundle would show up below.
    pool->setFileName(agentDb);
    {
        QSharedPointer<CDBConnection> c = pool->popDBConnection();
        ASSERT_TRUE(c);
        runSql(*c, "create table T (v TEXT)");
        runSql(*c, "insert into T values ('kept')");
        // The connection is handed back before the bundle is read, so the pool is idle during that
        // read.
        pool->pushDBConnection(c, false);
    }
    const QString db = m_dir.filePath("BaselineDB.pdb");
    makeDatabase(db, {{1, "sd.rpm", {"x:sd:y"}}});
    const QByteArray before = digest(db);
    const QFile::Permissions modeBefore = QFile::permissions(db);
    files({"sd.rpm"});
    QStringList list;
    EXPECT_EQ(0, read(list, db));
    EXPECT_EQ(QStringList{"sd.rpm"}, list);
    EXPECT_EQ(before, digest(db));
    EXPECT_EQ(modeBefore, QFile::permissions(db));
    // SQLite keeps its journal and write-ahead log under these names, so a leftover would betray a
    // write to the bundle.
    EXPECT_FALSE(QFile::exists(db + "-journal"));
    EXPECT_FALSE(QFile::exists(db + "-wal"));

    EXPECT_EQ(agentDb, pool->getFileName());
    // The unchanged name alone would not prove much; reading the row back shows that the pool
    // still reaches the agent's database.
    QSharedPointer<CDBConnection> c = pool->popDBConnection();
    ASSERT_TRUE(c);
    CDBStatement* s = c->createStatement("select v from T");
    ASSERT_TRUE(s->execute());
    bool ok = false;
    EXPECT_EQ(QStringLiteral("kept"), s->getText(0, ok));
    c->deleteStatement(&s);
    pool->pushDBConnection(c, false);
    // The pool outlives the test, while the temporary folder with agent.pdb is removed along with
    // the fixture.
    pool->reset();
}

} // namespace

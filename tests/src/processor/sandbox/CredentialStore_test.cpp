// The stored credentials: the "localmox" row and the AES key file, written and
// read by this process and by the probe as a second agent process.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "HoxProbe.h"
#include "LogRecords.h"
#include "MoxsimControl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

const QString kFolder = QStringLiteral("/var/tmp/vob/2_4_0_0");
// Built from kFolder at start-up, so kFolder has to stay declared above the two paths.
const QString kKeyFile = kFolder + QStringLiteral("/vob_aes");
const QString kDatabase = kFolder + QStringLiteral("/vob.pdb");

// What the database file holds for "localmox". With a count of 0 the strings stay null; with
// several matches they come from the last one stepped, which is why tests check the count too.
struct Row
{
    int count = 0;
    QString passphrase, username, password;
};

// Opens its own read-only connection, so it reports what a save has put in the file and not what
// an adapter holds in memory. The password is returned as stored, still encrypted.
Row readRow()
{
    Row row;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(kDatabase).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT passphrase_h_STRING, username_h_STRING, password_h_STRING FROM CVOBMoxDetails "
                           "WHERE moxname_h_STRING = 'localmox'",
                           -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            ++row.count;
            row.passphrase = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            row.username = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
            row.password = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return row;
}

// Overwrites the encrypted password behind the adapter's back. The UPDATE has no WHERE clause and
// so touches each row of the table, and the text is spliced into the SQL, so it must not contain a
// quote.
void setStoredPassword(const char* cipher)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(QFile::encodeName(kDatabase).constData(), &db));
    const QByteArray sql = QByteArray("UPDATE CVOBMoxDetails SET password_h_STRING = '") + cipher + "'";
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr));
    sqlite3_close(db);
}

// A missing or unreadable key file gives an empty array, the same as an empty file.
QByteArray keyFileText()
{
    QFile f(kKeyFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Files of the version folder other than the database and the key file.
QStringList strayFiles()
{
    // Hidden and system entries are included so that a temporary file left by a save shows up
    // whatever its name; subfolders are not listed.
    QStringList names = QDir(kFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeAll("vob.pdb");
    names.removeAll("vob_aes");
    return names;
}

// Runs one store operation in the probe process and returns its output by key, such as "result",
// "user" and "password". As that process starts without loaded keys, a successful read shows that
// the row and key file on disk are enough.
QMap<QString, QString> probe(const QStringList& args)
{
    return HoxProbe::run(QStringList{"store"} + args);
}

class CredentialStore : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works on a store that was
    // not set up.
    void SetUp() override
    {
        ASSERT_TRUE(CGlobal::setTempDir(QString()));
        ASSERT_EQ(0, CGlobal::setDatabase());
        ASSERT_EQ(0, CGlobal::setupCryptoLibraryFunctions());
        HoxProbe::install(false);
    }
    // The fault hook is set by a static call and outlives the adapter. Clearing it here covers a
    // test that an ASSERT ends before its own reset.
    void TearDown() override { CHOXAdapter::setStoreFault(nullptr); }
};

TEST_F(CredentialStore, FirstSaveThenAnotherProcessLoadsAndSavesWithTheSameKeys)
{
    CHOXAdapter adapter(QString(), false, true);
    EXPECT_EQ(0, adapter.readMoxCredentials()) << "nothing stored, nothing held";
    ASSERT_EQ(0, adapter.saveMoxCredentials("admin", "first-secret"));
    QString user, password;
    adapter.getMoxCredentials(user, password);
    EXPECT_EQ(QStringList({"admin", "first-secret"}), QStringList({user, password}));

    const Row first = readRow();
    EXPECT_EQ(1, first.count);
    // At least 32 lowercase hex digits, which is 16 bytes or more.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32,}$").match(first.passphrase).hasMatch()) << first.passphrase.toStdString();
    EXPECT_EQ("admin", first.username);
    EXPECT_FALSE(first.password.isEmpty());
    EXPECT_NE("first-secret", first.password);
    struct stat st {};
    ASSERT_EQ(0, stat(QFile::encodeName(kKeyFile).constData(), &st));
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for anyone else.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(QFile::encodeName(kDatabase).constData(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(QStringList(), strayFiles());
    const QByteArray key = keyFileText();

    auto read = probe({"read"});
    EXPECT_EQ("0", read["result"]);
    EXPECT_EQ("admin", read["user"]);
    EXPECT_EQ("first-secret", read["password"]);

    // A save in a new process loads the stored keys: pass phrase and key file stay.
    EXPECT_EQ("0", probe({"save", "operator", "second-secret"})["result"]);
    const Row second = readRow();
    // The pass phrase is unchanged, so the differing encrypted password below comes from the new
    // secret and not from new keys.
    EXPECT_EQ(first.passphrase, second.passphrase);
    EXPECT_EQ("operator", second.username);
    EXPECT_NE(first.password, second.password);
    EXPECT_EQ(key, keyFileText());
    read = probe({"read"});
    EXPECT_EQ("operator", read["user"]);
    EXPECT_EQ("second-secret", read["password"]);

    // This process loaded once already and does not read again.
    EXPECT_EQ(1, adapter.readMoxCredentials());
    adapter.getMoxCredentials(user, password);
    EXPECT_EQ("admin", user);
}

// Counterpart of the save by a fresh process above: after its first save this process holds keys,
// so the second one replaces both pass phrase and key file. The row is updated in place, which
// keeps the count at 1.
TEST_F(CredentialStore, SaveInAProcessHoldingKeysRotatesThem)
{
    CHOXAdapter adapter(QString(), false, true);
    ASSERT_EQ(0, adapter.saveMoxCredentials("admin", "one"));
    const Row before = readRow();
    const QByteArray key = keyFileText();
    ASSERT_EQ(0, adapter.saveMoxCredentials("admin", "two"));
    const Row after = readRow();
    EXPECT_NE(before.passphrase, after.passphrase);
    EXPECT_NE(key, keyFileText());
    EXPECT_EQ(1, after.count);
    EXPECT_EQ(QStringList(), strayFiles());
    const auto read = probe({"read"});
    EXPECT_EQ("two", read["password"]);
}

// A load that another process starts while a save has written the row but
// not yet replaced the key file waits for the save: it never pairs the new
// row with the old key.
struct Loader {
    // Starts a store operation (a load unless told otherwise) in another
    // process between the row's update and the key file's replacement, and
    // gives it three seconds to end there.
    static bool startInTheGap(CHOXAdapter::StoreStep step)
    {
        // The hook is called for several steps of a save and acts at this one, when the row is
        // written but the old key file is still there. Returning false lets the step go ahead;
        // true would make it fail.
        if (step != CHOXAdapter::StepReplaceKeyFile)
            return false;
        // Left running when the hook returns, so the object must outlive this call. The test takes
        // ownership through a unique_ptr.
        process = new QProcess;
        process->start(HoxProbe::kFolder + "/hox_probe", QStringList{"store"} + operation);
        process->waitForStarted();
        // The wait has to be bounded: the save is suspended inside this call, so a child that
        // waits for the save cannot end until the hook returns. A timeout, giving false, is the
        // expected outcome.
        endedInTheGap = process->waitForFinished(3000);
        return false;
    }
    static QProcess* process;
    static bool endedInTheGap;
    static QStringList operation;
};
QProcess* Loader::process = nullptr;
bool Loader::endedInTheGap = false;
// Shared by the tests, so one that changes it has to put "read" back.
QStringList Loader::operation{"read"};

TEST_F(CredentialStore, LoadStartedInTheMiddleOfASaveWaitsForIt)
{
    CHOXAdapter adapter(QString(), false, true);
    ASSERT_EQ(0, adapter.saveMoxCredentials("admin", "old-secret"));
    Loader::process = nullptr;
    // Preset to the failing value, so the check below cannot pass merely because the hook did not
    // run.
    Loader::endedInTheGap = true;
    CHOXAdapter::setStoreFault(&Loader::startInTheGap);
    EXPECT_EQ(0, adapter.saveMoxCredentials("operator", "new-secret"));
    CHOXAdapter::setStoreFault(nullptr);
    ASSERT_NE(nullptr, Loader::process);
    const std::unique_ptr<QProcess> loader(Loader::process);
    EXPECT_FALSE(Loader::endedInTheGap) << "the load ran beside the save";
    // The state is tested first because waitForFinished returns false for a process that has
    // already ended.
    ASSERT_TRUE(loader->state() == QProcess::NotRunning || loader->waitForFinished(60000));
    const QString out = QString::fromUtf8(loader->readAllStandardOutput());
    // Having waited, the load must report the new user with the new password; "admin" or an empty
    // password would mean it read too early or mixed two saves.
    EXPECT_TRUE(out.contains("user=operator\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("password=new-secret\n")) << out.toStdString();
}

// The fresh key file of a save under way is no leftover: a removal, or the
// service's tidying, that another process starts while the save has it
// beside the old key waits for the save and never takes the file from it.
TEST_F(CredentialStore, LeftoverRemovalStartedInTheMiddleOfASaveWaitsForIt)
{
    for (const QStringList& operation : {QStringList{"tidy"}, QStringList{"remove"}}) {
        CHOXAdapter adapter(QString(), false, true);
        ASSERT_EQ(0, adapter.saveMoxCredentials("admin", "old-secret"));
        Loader::process = nullptr;
        Loader::endedInTheGap = true;
        Loader::operation = operation;
        CHOXAdapter::setStoreFault(&Loader::startInTheGap);
        EXPECT_EQ(0, adapter.saveMoxCredentials("operator", "new-secret")) << operation.first().toStdString();
        CHOXAdapter::setStoreFault(nullptr);
        // Restored before the first ASSERT, so an early return cannot leave "tidy" or "remove" to
        // a later test.
        Loader::operation = QStringList{"read"};
        ASSERT_NE(nullptr, Loader::process);
        const std::unique_ptr<QProcess> other(Loader::process);
        EXPECT_FALSE(Loader::endedInTheGap) << operation.first().toStdString() << " ran beside the save";
        ASSERT_TRUE(other->state() == QProcess::NotRunning || other->waitForFinished(60000));
        EXPECT_TRUE(other->readAllStandardOutput().contains("result=0\n"));
        EXPECT_EQ(QStringList(), strayFiles());
        // Both operations run once the save is complete. Tidying then finds no leftover and must
        // keep the new pair, while removal deletes the row and key file that the save has just
        // written.
        if (operation.first() == "tidy") {
            const auto read = probe({"read"});
            EXPECT_EQ("new-secret", read["password"]);
        } else {
            EXPECT_EQ(0, readRow().count);
            EXPECT_FALSE(QFile::exists(kKeyFile));
        }
    }
}

TEST_F(CredentialStore, FailureAtEachRotationStepLeavesAStoreThatDecrypts)
{
    // Static so that the lambda below can read it without a capture.
    static CHOXAdapter::StoreStep failing;
    const CHOXAdapter::StoreStep steps[] = {CHOXAdapter::StepGenerateKeys, CHOXAdapter::StepWriteKeyFile,
                                            CHOXAdapter::StepUpdateRow, CHOXAdapter::StepReplaceKeyFile};
    for (CHOXAdapter::StoreStep step : steps) {
        CHOXAdapter adapter(QString(), false, true);
        // Leaves the adapter holding keys, so the failing save below takes the path that rotates
        // them.
        ASSERT_EQ(0, adapter.saveMoxCredentials("admin", "kept-secret"));
        const Row before = readRow();
        const QByteArray key = keyFileText();
        failing = step;
        // Fails exactly one step. With StepReplaceKeyFile, for example, the hook returns false for
        // the earlier steps and the row is already updated when it returns true, so the
        // comparisons below show that the old row was put back.
        CHOXAdapter::setStoreFault([](CHOXAdapter::StoreStep s) { return s == failing; });
        LogCapture log;
        EXPECT_NE(0, adapter.saveMoxCredentials("other", "lost-secret")) << step;
        CHOXAdapter::setStoreFault(nullptr);
        const Row after = readRow();
        EXPECT_EQ(before.passphrase, after.passphrase) << step;
        EXPECT_EQ(before.username, after.username) << step;
        EXPECT_EQ(before.password, after.password) << step;
        EXPECT_EQ(key, keyFileText()) << step;
        // A fresh key file written before the failing step must be gone as well.
        EXPECT_EQ(QStringList(), strayFiles()) << step;
        const auto read = probe({"read"});
        EXPECT_EQ("admin", read["user"]) << step;
        EXPECT_EQ("kept-secret", read["password"]) << step;
        QString user, password;
        adapter.getMoxCredentials(user, password);
        EXPECT_EQ("kept-secret", password) << "the run keeps its credentials";
    }
}

TEST_F(CredentialStore, KeyFileRemovedByAnotherProcessForgetsTheCredentials)
{
    MoxsimControl mox;
    const Json::Value accounts = mox.require("redfish_accounts")["accounts"];
    // The account object maps user names to passwords; at(0) throws if the simulator has no
    // account.
    const std::string user0 = accounts.getMemberNames().at(0);

    CHOXAdapter adapter(QString(), false, true);
    ASSERT_EQ(0, adapter.saveMoxCredentials(QString::fromStdString(user0),
                                            QString::fromStdString(accounts[user0].asString())));
    // Makes the adapter log in, which opens the one session counted below.
    ASSERT_TRUE(adapter.isMOXAccessible());
    ASSERT_EQ(1u, mox.require("redfish_sessions")["sessions"].size());

    EXPECT_EQ("0", probe({"remove"})["result"]);
    EXPECT_EQ(0, readRow().count);
    EXPECT_FALSE(QFile::exists(kKeyFile));

    // Gives 0 although the adapter still held credentials. With the key file in place the same
    // call returns 1 and keeps them, as the first test shows; here the missing file makes it drop
    // them and close the session.
    EXPECT_EQ(0, adapter.readMoxCredentials());
    QString user, password;
    adapter.getMoxCredentials(user, password);
    EXPECT_EQ(QStringList({"", ""}), QStringList({user, password}));
    EXPECT_EQ(0u, mox.require("redfish_sessions")["sessions"].size()) << "the old session was logged out";

    // The next request goes without a login.
    mox.setKnob("redfish_require_session", false);
    Json::Value clear(Json::objectValue);
    clear["clear"] = true;
    // Empties the simulator's request record, so the loop below sees just what the next call
    // sends. A login would appear there as a POST.
    mox.require("redfish_requests", clear);
    EXPECT_TRUE(adapter.isMOXAccessible());
    const Json::Value requests = mox.require("redfish_requests");
    for (const Json::Value& r : requests["requests"])
        EXPECT_NE("POST", r["method"].asString()) << r["path"].asString();
    EXPECT_EQ(0, adapter.readMoxCredentials()) << "nothing held, nothing stored";
}

TEST_F(CredentialStore, PasswordThatDoesNotDecryptGivesTheUserAlone)
{
    CHOXAdapter adapter(QString(), false, true);
    ASSERT_EQ(0, adapter.saveMoxCredentials("admin", "secret"));
    // Well-formed hex text that was not produced with the stored keys, so reading it gets as far
    // as decryption and fails there.
    setStoredPassword("00112233445566778899aabbccddeeff");
    const auto read = probe({"read"});
    EXPECT_EQ("0", read["result"]);
    EXPECT_EQ("admin", read["user"]);
    EXPECT_EQ("", read["password"]);
    EXPECT_TRUE(read["logtext"].contains("Unable to decrypt mox credentials"));
}

TEST_F(CredentialStore, RemovalWithAndWithoutARow)
{
    CHOXAdapter adapter(QString(), false, true);
    // A key file without a row, written by hand, to show that removal goes by the row and leaves
    // the file alone.
    QFile stray(kKeyFile);
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write("left");
    stray.close();
    {
        // Captured in its own scope, so this log ends before the second removal is recorded.
        LogCapture log;
        EXPECT_EQ(1, adapter.removeMoxCredentials());
        EXPECT_GE(recordIndex(log, "[INFO]", "DB does not contain Mox credentails, doing nothing"), 0);
    }
    EXPECT_TRUE(QFile::exists(kKeyFile)) << "no row: the key file stays";

    ASSERT_EQ(0, adapter.saveMoxCredentials("admin", "secret"));
    LogCapture log;
    EXPECT_EQ(0, adapter.removeMoxCredentials());
    EXPECT_GE(recordIndex(log, "[INFO]", "DB contain Mox credentails, removing it"), 0);
    EXPECT_EQ(0, readRow().count);
    EXPECT_FALSE(QFile::exists(kKeyFile));
    QString user, password;
    adapter.getMoxCredentials(user, password);
    // Removal clears the store, not the adapter's memory; it takes a later readMoxCredentials, as
    // in the test above, to drop what is held.
    EXPECT_EQ("secret", password) << "removal leaves the run's credentials";
}

TEST_F(CredentialStore, TwoProcessesSavingAtOnceLeaveOneWholePair)
{
    CHOXAdapter adapter(QString(), false, true);
    // Stores a whole pair before the processes start, so the reader has something to load from its
    // first pass.
    ASSERT_EQ(0, adapter.saveMoxCredentials("seed", "seed-password"));
    // Two processes rotate keys while a third keeps loading: every load must
    // see a row and a key file of the same save.
    QProcess a, b, reader;
    a.start(HoxProbe::kFolder + "/hox_probe", {"store", "saveloop", "alpha", "15"});
    b.start(HoxProbe::kFolder + "/hox_probe", {"store", "saveloop", "beta", "15"});
    reader.start(HoxProbe::kFolder + "/hox_probe", {"store", "readloop", "60"});
    ASSERT_TRUE(a.waitForFinished(120000));
    ASSERT_TRUE(b.waitForFinished(120000));
    ASSERT_TRUE(reader.waitForFinished(120000));
    EXPECT_TRUE(a.readAllStandardOutput().contains("result=0"));
    EXPECT_TRUE(b.readAllStandardOutput().contains("result=0"));
    EXPECT_TRUE(reader.readAllStandardOutput().contains("mismatches=0\n"));
    const auto read = probe({"read"});
    // Either process may save last, so both names are accepted. The password must belong to that
    // same name: "alpha" with "beta-password" would be a row mixed from two saves.
    EXPECT_TRUE(read["user"] == "alpha" || read["user"] == "beta") << read["user"].toStdString();
    EXPECT_EQ(read["user"] + "-password", read["password"]);
    EXPECT_EQ(QStringList(), strayFiles());
}

TEST_F(CredentialStore, CanaryPasswordIsNowhereInClear)
{
    const QByteArray canary = "Canary-7f3e9b21-PW";
    {
        CHOXAdapter adapter(QString(), false, true);
        ASSERT_EQ(0, adapter.saveMoxCredentials("admin", QString::fromLatin1(canary)));
        // The second save rotates the keys, so the scan also covers what a rotation leaves behind.
        ASSERT_EQ(0, adapter.saveMoxCredentials("admin", QString::fromLatin1(canary)));
    }
    // Confirms that the password really is stored and can be recovered; otherwise finding no clear
    // text would prove nothing.
    EXPECT_EQ(QString::fromLatin1(canary), probe({"read"})["password"]);
    // The trailing slash limits the prefix match to that folder, so "/opt/src/" does not also
    // cover "/opt/src2". An unset variable stays empty and is tested separately below, as each
    // path starts with an empty string.
    const QString source = qEnvironmentVariable("VOB_SOURCE_DIR").isEmpty()
                               ? QString()
                               : qEnvironmentVariable("VOB_SOURCE_DIR") + QLatin1Char('/');
    for (const char* root : {"/var", "/tmp", "/opt"}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.startsWith("/var/run/moxsim"))
                continue; // the simulated processor's own account store
            // This test's own source and objects, where the checkout lies below a root.
            if ((!source.isEmpty() && path.startsWith(source)) || path.startsWith(QStringLiteral(VOB_BUILD_DIR "/")))
                continue;
            QFile f(path);
            // Files above 64 MiB (67108864 bytes) are left out because the rest are read whole
            // into memory; files that cannot be opened are left out too.
            if (f.size() > 64 * 1024 * 1024 || !f.open(QIODevice::ReadOnly))
                continue;
            // Logs cut long lines wherever the text falls.
            const QByteArray bytes = f.readAll();
            // The second search runs on a copy with the newlines removed, so a canary broken as
            // "Canary-7f3", newline, "e9b21-PW" is joined again and found.
            EXPECT_FALSE(bytes.contains(canary) || QByteArray(bytes).replace('\n', "").contains(canary))
                << path.toStdString();
        }
    }
}

} // namespace

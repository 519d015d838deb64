#include "CCommandExecutorFactory.h"
#include "CExportConfigCommandExecutor.h"
#include "CGlobal.h"
#include "CommandFixture.h"
#include "LogCapture.h"
#include "LogRecords.h"
#include "SettingsNamespaces.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A golden file, with "@STAGING@" standing for the test's staging folder.
QByteArray golden(const char* name, const QString& staging = QString())
{
    QByteArray text = contentOf(qEnvironmentVariable("VOB_SOURCE_DIR") + "/tests/src/data/settings/" + name);
    return text.replace("@STAGING@", staging.toUtf8());
}

// Whether a record of the type holds the text in its message.
bool logged(const LogCapture& log, const QString& type, const QString& text)
{
    for (const QString& m : typedMessages(log))
        if (m.startsWith(type + " ") && m.contains(text))
            return true;
    return false;
}

QSharedPointer<CHIntent> fileRecord(const QString& name, const QString& value)
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm("parameter_name", name);
    r->amm("parameter_value", value);
    return r;
}

class ExportTest : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        m_saved = CGlobal::g_engineTmpDir;
        CGlobal::g_engineTmpDir = QDir(m_dir.path());
        fillSettingsNamespaces(m_ns);
        m_ns.missingObjectIsNull = true;
        m_staging = m_dir.path() + "/staging";
        QDir().mkpath(m_staging);
        m_ns.doc("YXVOB")->amm("StagingDirectory", m_staging);
    }
    void TearDown() override
    {
        CGlobal::g_engineTmpDir = m_saved;
        CommandTestBase::TearDown();
    }

    // Runs an export as a console command; its result, with the console text.
    int run(CExportConfigCommandExecutor& executor, std::string& shown)
    {
        testing::internal::CaptureStdout();
        int result = -1;
        try {
            result = executor.execute();
        } catch (...) {
            std::fflush(stdout);
            shown = testing::internal::GetCapturedStdout();
            throw;
        }
        std::fflush(stdout);
        shown = testing::internal::GetCapturedStdout();
        return result;
    }
    int runCommand(const QString& path, std::string& shown)
    {
        CExportConfigCommandExecutor executor(false, false, false, *m_hox, {fileRecord("FILENAME", path)}, false);
        return run(executor, shown);
    }
    int runBackup(const QString& name, bool everything)
    {
        const auto executor =
            CCommandExecutorFactory::formExportConfigCommandExecutorObject(false, true, name, *m_hox, everything);
        std::string shown;
        const int result = run(static_cast<CExportConfigCommandExecutor&>(*executor), shown);
        EXPECT_EQ(shown, "") << "a backup is quiet";
        return result;
    }
    QString inventoryFile() const { return m_staging + "/ExportedSystemInventoryData.json"; }

    QTemporaryDir m_dir;
    QDir m_saved;
    QString m_staging;
    FakeNamespaces m_ns;
};

// The settings backup of a typical agent, and the same agent while it updates
// itself: the backup never carries the self-update state, the command does.
TEST_F(ExportTest, PartialBackupAndFullExportMatchTheirGoldenFiles)
{
    ASSERT_EQ(runBackup("backup_cfg.dat", false), 0);
    EXPECT_EQ(contentOf(m_dir.path() + "/backup_cfg.dat"), golden("partial_backup.dat", m_staging));
    EXPECT_FALSE(QFile::exists(inventoryFile()));

    m_ns.doc("YXVOB")->amm("IsSelfUpdate", true);
    m_ns.doc("YXVOB")->amm("SelfUpdateStatus", "Installing");
    m_ns.doc("YXVOB")->amm("YXRYXPID", -42);
    m_ns.doc("Settings")->amm("RequestStatus", "Staged");
    m_ns.doc("Settings")->amm("UriBaseline", "https://admin:s3cret@depot.example/bundles/b.iso");
    m_ns.doc("Settings")->amm("UriBaselineVersion", "2024.03.0");
    m_ns.doc("Settings")->amm("DirectDeploy", true);
    bool ok = false;
    m_ns.doc("Settings")->gh("InstallationOptions", ok)->amm("Rewrite", true);
    m_ns.doc("Settings")->gh("InstallationOptions", ok)->amm("SoftwareOnly", true);
    for (const char* m : {"VIZ", "SNMP", "WBEM"})
        m_ns.doc("Settings")->gh("OptionalComponents", ok)->amm(m, true);
    QSharedPointer<CHIntent> inventory(new CHIntent());
    inventory->amm("Type", "CYXToolsSystemInventoryNS.2.4.0");
    inventory->amm("@odata.type", "#SystemInventory.v2_4_0.SystemInventory");
    inventory->amm("@odata.id", "/redfish/v1/systems/1/yxvob/systeminventory/");
    inventory->amm("NodeStatus", "Staged");
    m_ns.docs["SystemInventory"] = inventory;

    ASSERT_EQ(runBackup("backup_cfg.dat", false), 0);
    EXPECT_EQ(contentOf(m_dir.path() + "/backup_cfg.dat").left(4), "[<FO") << "no self-update state";
    EXPECT_FALSE(QFile::exists(inventoryFile()));

    const QString path = m_dir.path() + "/full.dat";
    std::string shown;
    ASSERT_EQ(runCommand(path, shown), 0);
    EXPECT_EQ(contentOf(path), golden("full_export.dat", m_staging));
    // Member order is the document's own; the members are what counts.
    EXPECT_EQ(QJsonDocument::fromJson(contentOf(inventoryFile())).object(),
              QJsonDocument::fromJson("{\"@odata.id\":\"/redfish/v1/systems/1/yxvob/systeminventory/\","
                                      "\"NodeStatus\":\"Staged\"}")
                  .object());
    EXPECT_EQ(m_ns.doc("Settings")->gs("UriBaseline", ok), "https://admin:s3cret@depot.example/bundles/b.iso")
        << "the stored value keeps its form";
}

// Entry 16 by the service version, the reboot options when their object is
// missing, and a value that would break the file's lines.
TEST_F(ExportTest, EntriesLeftOutByConditionGoldenFiles)
{
    LogCapture log;
    m_ns.doc("YXVOB")->amm("ServiceVersion", "VOB 2.3.5.0");
    m_ns.doc("Settings")->removeMember("RebootOptions");
    m_ns.doc("YXVOB")->amm("Mode", "autodeploy\nMODE");
    ASSERT_EQ(runBackup("backup_cfg.dat", false), 0);
    EXPECT_EQ(contentOf(m_dir.path() + "/backup_cfg.dat"), golden("no_staging_no_reboot_no_mode.dat", m_staging));
    EXPECT_NE(recordIndex(log, "[ERROR]", "Unable to read RebootOptions"), -1);
    EXPECT_TRUE(logged(log, "[ERROR]", "The value of MODE is left out"));
    EXPECT_FALSE(log.messages().join("\n").contains("autodeploy\nMODE")) << "the value itself is not logged";

    m_ns.doc("YXVOB")->amm("ServiceVersion", "2.4.0.0");
    m_ns.doc("YXVOB")->amm("Mode", "[<MOXPASSWORD>]");
    ASSERT_EQ(runBackup("backup_cfg.dat", false), 0);
    const QByteArray text = contentOf(m_dir.path() + "/backup_cfg.dat");
    EXPECT_TRUE(text.contains("[<STAGINGDIRECTORY>]\n"));
    EXPECT_FALSE(text.contains("MODE>]")) << text.toStdString();
    EXPECT_FALSE(text.contains("MOXPASSWORD"));
}

// The listing the command shows: heading, one row per setting, each label
// filled with "." and each value with blanks to 50, then the success line.
TEST_F(ExportTest, ListingAndSuccessLine)
{
    m_ns.doc("YXVOB")->amm("StagingDirectory", "/var/tmp/vob/stagingdirectory");
    const QString path = m_dir.path() + "/sub/cfg.dat";
    QDir().mkpath(m_dir.path() + "/sub");
    std::string shown;
    ASSERT_EQ(runCommand(path, shown), 0);
    EXPECT_EQ(QString::fromStdString(shown).toUtf8(), QByteArray("Exporting configuration setting to ") + path.toUtf8()
                                                          + "\n" + golden("listing.txt") + "Exported to "
                                                          + path.toUtf8() + " successfully\n");
    const QString row = CExportConfigCommandExecutor::listingRow("Mode", "ondemand");
    EXPECT_EQ(row.size(), 104);
    const QString longRow = CExportConfigCommandExecutor::listingRow(QString(51, 'L'), QString(51, 'v'));
    EXPECT_EQ(longRow, QString(51, 'L') + ":  " + QString(51, 'v') + "\n") << "nothing is cut";
}

// The path: only a first record named exactly "FILENAME" with a value names
// it; otherwise the dated default beside the program.
TEST_F(ExportTest, PathFromTheFirstRecordOrTheDatedDefault)
{
    const QString named = m_dir.path() + "/named.dat";
    CExportConfigCommandExecutor executor(false, true, false, *m_hox, {fileRecord("FILENAME", named)}, false);
    ASSERT_EQ(executor.execute(), 0);
    EXPECT_TRUE(QFile::exists(named));

    // The default lies beside the running program.
    int argc = 1;
    char arg0[] = "test_src";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    ASSERT_FALSE(QCoreApplication::applicationDirPath().isEmpty());
    const QRegularExpression dated("^" + QRegularExpression::escape(QCoreApplication::applicationDirPath())
                                   + "/VobToolsConfiguration_\\d\\d-\\d\\d-\\d{4}_\\d\\d-\\d\\d-\\d\\d\\.dat$");
    const QList<QList<QSharedPointer<CHIntent>>> others = {
        {}, {fileRecord("filename", named)}, {fileRecord("FILENAME", "")},
        {fileRecord("OTHER", named), fileRecord("FILENAME", named)}};
    for (const auto& records : others) {
        CExportConfigCommandExecutor e(false, false, false, *m_hox, records, false);
        std::string shown;
        ASSERT_EQ(run(e, shown), 0);
        const QString last = QString::fromStdString(shown).trimmed().split('\n').last();
        ASSERT_TRUE(last.startsWith("Exported to ") && last.endsWith(" successfully")) << shown;
        const QString written = last.mid(12, last.size() - 12 - 13);
        EXPECT_TRUE(dated.match(written).hasMatch()) << written.toStdString();
        EXPECT_TRUE(QFile::remove(written));
    }
}

// A path that cannot be created: the error line, result 1, no listing; a
// full export still writes the inventory.
TEST_F(ExportTest, UnwritablePathFailsButTheInventoryIsStillWritten)
{
    m_ns.docs["SystemInventory"].reset(new CHIntent());
    const QString path = m_dir.path() + "/missing/cfg.dat";
    CExportConfigCommandExecutor executor(false, false, false, *m_hox, {fileRecord("FILENAME", path)}, true);
    std::string shown;
    LogCapture log;
    EXPECT_EQ(run(executor, shown), 1);
    EXPECT_EQ(shown, "Failed to export: Unable to create " + path.toStdString() + " file\n");
    EXPECT_TRUE(QFile::exists(inventoryFile()));
    EXPECT_NE(recordIndex(log, "[INFO]", "Successfully exported system inventory content"), -1);

    // The inventory's own failure never changes the result.
    m_ns.doc("YXVOB")->amm("StagingDirectory", m_dir.path() + "/gone");
    CExportConfigCommandExecutor full(false, true, false, *m_hox, {fileRecord("FILENAME", m_dir.path() + "/ok.dat")}, true);
    EXPECT_EQ(full.execute(), 0);
    EXPECT_NE(recordIndex(log, "[ERROR]", "Staging Directory " + m_dir.path() + "/gone does not exists; system inventory export failed"), -1);
    EXPECT_NE(recordIndex(log, "[ERROR]", "Failed to export system inventory content"), -1);

    // Nor is it written into a folder that no staging folder may be.
    const QString shared = m_dir.path() + "/shared";
    QDir().mkpath(shared);
    ::chmod(QFile::encodeName(shared).constData(), 0777);
    m_ns.doc("YXVOB")->amm("StagingDirectory", shared);
    EXPECT_EQ(full.execute(), 0);
    EXPECT_FALSE(QFile::exists(shared + "/ExportedSystemInventoryData.json")) << typedMessages(log).join("\n").toStdString();
    EXPECT_NE(recordIndex(log, "[ERROR]", "Staging Directory " + shared +
                                               " is refused: it is writable by group or others; system inventory "
                                               "export failed"),
              -1);
}

// A member the namespace lacks ends the export before the file is opened.
TEST_F(ExportTest, UnreadableMemberLeavesTheOldFile)
{
    const QString path = m_dir.path() + "/cfg.dat";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    m_ns.doc("Settings")->removeMember("RebootAllowed");
    CExportConfigCommandExecutor executor(false, true, false, *m_hox, {fileRecord("FILENAME", path)}, false);
    EXPECT_THROW(executor.execute(), std::runtime_error);
    EXPECT_EQ(contentOf(path), "old");
}

// A link planted where a backup goes is replaced; what it points to is not
// touched. A missing backup folder is made for root alone.
TEST_F(ExportTest, BackupReplacesAPlantedLinkAndMakesItsFolderPrivate)
{
    const QString target = m_dir.path() + "/victim";
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("untouched");
    f.close();
    const QString backup = m_dir.path() + "/backup_cfg.dat";
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(backup).constData()), 0);
    ASSERT_EQ(runBackup("backup_cfg.dat", false), 0);
    EXPECT_FALSE(QFileInfo(backup).isSymLink());
    EXPECT_EQ(contentOf(backup), golden("partial_backup.dat", m_staging));
    EXPECT_EQ(contentOf(target), "untouched");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(backup).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(runBackup(m_dir.path() + "/config/backup_cfg_installing.dat", true), 0);
    ASSERT_EQ(::stat(QFile::encodeName(m_dir.path() + "/config").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(contentOf(m_dir.path() + "/config/backup_cfg_installing.dat").startsWith("[<ISSELFUPDATE>]\nfalse\n"));

    // A folder others may write to is refused.
    QDir().mkpath(m_dir.path() + "/shared");
    ::chmod(QFile::encodeName(m_dir.path() + "/shared").constData(), 0777);
    LogCapture log;
    EXPECT_EQ(runBackup(m_dir.path() + "/shared/backup_cfg.dat", false), 1);
    EXPECT_FALSE(QFile::exists(m_dir.path() + "/shared/backup_cfg.dat"));
    EXPECT_TRUE(logged(log, "[ERROR]", "The backup folder " + m_dir.path() + "/shared is refused"));
    EXPECT_TRUE(logged(log, "[ERROR]", "Failed to export: Unable to create"));
}

// The word values of FORCE and OPTIONALCOMPONENTS.
TEST_F(ExportTest, ForceAndComponentWords)
{
    CExportConfigCommandExecutor executor(false, true, false, *m_hox, {}, false);
    bool ok = false;
    const auto install = m_ns.doc("Settings")->gh("InstallationOptions", ok);
    const auto components = m_ns.doc("Settings")->gh("OptionalComponents", ok);
    EXPECT_EQ(executor.formForceOptions(), "None");
    EXPECT_EQ(executor.formOptionalComponents(), "None");
    for (const char* m : {"SoftwareOnly", "Downgrade", "FirmwareOnly", "Rewrite"})
        install->amm(m, true);
    components->amm("WBEM", true);
    components->amm("VIZ", true);
    EXPECT_EQ(executor.formForceOptions(), "REWRITE,DOWNGRADE,FIRMWARE,SOFTWARE");
    EXPECT_EQ(executor.formOptionalComponents(), "VIZ,WBEM");
    m_ns.doc("Settings")->removeMember("InstallationOptions");
    LogCapture log;
    EXPECT_EQ(executor.formForceOptions(), "");
    EXPECT_NE(recordIndex(log, "[ERROR]", "Unable to read InstallationOptions"), -1);
}

} // namespace

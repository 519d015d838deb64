/*
 * Tests the commands that import settings from a configuration file or a bundle, and the state
 * check in front of clearing Mox credentials. The fixture puts a temporary folder, fake namespaces
 * and a recording SET executor behind each command. The reader turns file text into records, a
 * gate weighs request status, self-update and operation mode, and the records then go to SET,
 * whose runs and result the tests read back. Outcomes are checked through return codes, log
 * messages or stdout, and what ends up in the fake namespaces. Tables share one fixture across
 * their rows, so each row sets the state it depends on before it runs.
 */
#include "CClearMOXCredsCommandExecutor.h"
#include "CGlobal.h"
#include "CImportConfigCommandExecutor.h"
#include "CImportConfigFromWYNCommandExecutor.h"
#include "CSetCommandExecutor.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"
#include "RecordingExecutor.h"
#include "SettingsNamespaces.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using RecordingSet = RecordingExecutor;

// Flattens records to one comparable string, joined by a bar in list order, so a single comparison
// covers name, index, value, count and order. A MODE record with index 2 and value autostage gives
// "MODE#2=autostage"; an empty list gives an empty string.
QString describe(const QList<QSharedPointer<CHIntent>>& records)
{
    // The getters need a flag to report into, but it is not looked at: a missing member shows up
    // as wrong text in the comparison.
    QStringList out;
    bool ok = false;
    for (const auto& r : records)
        out << QStringLiteral("%1#%2=%3")
                   .arg(r->gs(QStringLiteral("parameter_name"), ok))
                   .arg(r->gll(QStringLiteral("parameter_index"), ok))
                   .arg(r->gs(QStringLiteral("parameter_value"), ok));
    return out.join(QLatin1Char('|'));
}

// Builds a command argument the way the executors receive it. No parameter_index is set, unlike
// the records the reader makes from a file.
QSharedPointer<CHIntent> record(const QString& name, const QString& value)
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm(QStringLiteral("parameter_name"), name);
    r->amm(QStringLiteral("parameter_value"), value);
    return r;
}

// Shared state for the tests below. GoogleTest builds a new fixture for each test, so the folder,
// the namespaces and the recorder's counters start fresh per test, but not per table row.
class ConfigImport : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        // These values form a baseline in which the import gate is open: idle, online, no
        // self-update. Tests that probe the gate change one or more of them afterwards.
        m_ns.doc("Settings")->amm("RequestStatus", "Idle");
        m_ns.doc("Settings")->amm("OperationMode", "Online");
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", false);
        // The staging folder is the same temporary folder that write() fills, so files written by
        // a test lie in the configured staging directory.
        m_ns.doc("YXVOB")->amm("StagingDirectory", m_dir.path());
        m_set.reset(new RecordingSet(*m_hox));
    }

    // Returns the full path of the written file. The QFile is local, so it is flushed and closed
    // before the caller can use the path. Opening with WriteOnly truncates, which lets table rows
    // reuse one name without a longer earlier text leaving a tail behind. A name with a subfolder
    // needs that folder to exist already.
    QString write(const QString& name, const QByteArray& text)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }

    // The file travels as the first record, FILENAME, which is where the command looks for it. SET
    // is the recorder m_set, so a run is counted and its result can be chosen, while no setting is
    // really applied.
    CImportConfigCommandExecutor importer(const QString& file, bool everything = false, bool appliance = false)
    {
        return CImportConfigCommandExecutor(true, true, *m_hox, {record(QStringLiteral("FILENAME"), file)}, m_set,
                                            everything, appliance);
    }

    QTemporaryDir m_dir;
    FakeNamespaces m_ns;
    // Replaces the real SET: runs counts its executions and result is what it returns. It is
    // shared by all importers of a test, so tests reset runs before measuring.
    QSharedPointer<RecordingSet> m_set;
};

// The reader's rules, one file text per row: the records made, or the record
// that tells why the file was refused.
TEST_F(ConfigImport, ReaderTable)
{
    struct Case {
        const char* text;
        bool ok;
        const char* records; // on success
        const char* logged;  // on failure
    };
    // In the expected strings the number after # is the parameter's index. Names are trimmed and
    // upper-cased while values keep their case: "[< Mode >]" followed by "AutoDeploy" gives
    // MODE#2=AutoDeploy. A name without a value, whether followed by another name or by the end of
    // the file, is dropped silently, but a value without a name of its own is refused. Repeated
    // names are kept in file order rather than merged. The pair 59 and 60 marks the lower limit of
    // REBOOTDELAY.
    const Case cases[] = {
        {"# only comments\n\n   // and this\n\t#indented\n", true, "", nullptr},
        {"[<mode>]\nautostage\n", true, "MODE#2=autostage", nullptr},
        {"  [< Mode >]  \n\t  AutoDeploy  \n", true, "MODE#2=AutoDeploy", nullptr},
        {"[<MODE>]\n[<FORCE>]\nall\n", true, "FORCE#4=all", nullptr},
        {"[<MODE>]\nondemand\n[<SAVELOGS>]\n", true, "MODE#2=ondemand", nullptr},
        // An entry exported empty: its value line is skipped, the name dropped.
        {"[<REBOOTMESSAGE>]\n\n[<SAVELOGS>]\ntrue\n", true, "SAVELOGS#11=true", nullptr},
        {"[<MODE>]\nondemand\n[<MODE>]\nautostage\n", true, "MODE#2=ondemand|MODE#2=autostage", nullptr},
        {"[<REBOOTMESSAGE>]\nRed\xc3\xa9marrage pr\xc3\xa9vu\n", true,
         "REBOOTMESSAGE#8=Red\xc3\xa9marrage pr\xc3\xa9vu", nullptr},
        // Internal names are the agent's own backups' business and count here.
        {"[<REQUESTSTATUS>]\nIdle\n", true, "REQUESTSTATUS#19=Idle", nullptr},
        {"[<   >]\nx\n", false, nullptr, "Parameter name is an empty string; config file incorrect"},
        {"[<>]\nx\n", false, nullptr, "Parameter name is an empty string; config file incorrect"},
        {"[<nosuch>]\nx\n", false, nullptr, "Parameter name NOSUCH is invalid"},
        {"ondemand\n[<MODE>]\n", false, nullptr, "Parameter followed by multiple values"},
        {"[<MODE>]\nondemand\nautostage\n", false, nullptr, "Parameter followed by multiple values"},
        {"[<MODE>]\nsometimes\n", false, nullptr, "Parameter value sometimes for parameter MODE is invalid"},
        // Starts like a name but does not end like one: a value.
        {"[<MODE\n", false, nullptr, "Parameter followed by multiple values"},
        {"[<REBOOTDELAY>]\n59\n", false, nullptr, "Parameter value 59 for parameter REBOOTDELAY is invalid"},
        {"[<REBOOTDELAY>]\n60\n", true, "REBOOTDELAY#9=60", nullptr},
        // Line ends of either kind; a carriage return inside a value stays
        // in it, for SET to refuse.
        {"[<MODE>]\r\nautostage\r\n", true, "MODE#2=autostage", nullptr},
        {"[<REBOOTMESSAGE>]\r\nline\rbreak\r\n", true, "REBOOTMESSAGE#8=line\rbreak", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString path = write(QStringLiteral("cfg.dat"), c.text);
        // The list starts with a leftover record, so an accepted file must also have cleared it;
        // otherwise "stale" would show up in the described result, even for the file holding only
        // comments.
        QList<QSharedPointer<CHIntent>> records{record("stale", "x")};
        LogCapture log;
        const bool ok = importer(path).readConfigFileContents(path, records);
        // ASSERT rather than EXPECT, because the branch below picks the expected column by c.ok;
        // the other column is a null pointer and the comparison would make no sense after a
        // mismatch.
        ASSERT_EQ(ok, c.ok) << joinedMessages(log).join('\n').toStdString();
        if (c.ok)
            EXPECT_EQ(describe(records).toStdString(), c.records);
        else
            EXPECT_TRUE(joinedMessages(log).contains(QString::fromUtf8(c.logged)))
                << joinedMessages(log).join('\n').toStdString();
    }
}

// A NUL would cut the stored value short: the file is refused instead.
TEST_F(ConfigImport, ValueHoldingANulIsRefused)
{
    // The length is passed explicitly, as QByteArray would otherwise stop at the NUL. It counts 20
    // bytes for the name line, 1 for its newline, 8 for /var/tmp, 1 for the NUL, 2 for /x and 1
    // for the last newline: 33.
    const QString path = write(QStringLiteral("nul.dat"), QByteArray("[<STAGINGDIRECTORY>]\n/var/tmp\0/x\n", 33));
    QList<QSharedPointer<CHIntent>> records;
    LogCapture log;
    EXPECT_FALSE(importer(path).readConfigFileContents(path, records));
    // filter() matches on a substring, so only the part of the message up to the NUL is pinned
    // down.
    EXPECT_FALSE(joinedMessages(log).filter("Parameter value /var/tmp").isEmpty());
}

// A full export masks secrets: the masked entry is dropped with a warning
// that names the parameter, never a value, and the rest applies.
TEST_F(ConfigImport, MaskedValuesAreDroppedAndTheRestApplies)
{
    // The first value contains the mask <********> and must vanish as a whole entry, while the
    // MODE entry after it must survive. The word "user" occurs only in the masked value, so
    // finding it in the log would mean the value was printed.
    const QString path = write(QStringLiteral("full.dat"),
                               "[<BASELINEURI>]\nhttp://user:<********>@host/b.iso\n[<MODE>]\nautostage\n");
    LogCapture log;
    QList<QSharedPointer<CHIntent>> records;
    ASSERT_TRUE(importer(path).readConfigFileContents(path, records));
    EXPECT_EQ(describe(records), QStringLiteral("MODE#2=autostage"));
    const QString text = joinedMessages(log).join('\n');
    EXPECT_TRUE(text.contains(QStringLiteral("BASELINEURI"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("user"))) << text.toStdString();
}

// The bundle's file comes from outside: only user names count there.
TEST_F(ConfigImport, BundleReaderRefusesInternalNames)
{
    // This reader has the same rules for the file's form but a narrower set of names:
    // REQUESTSTATUS, accepted with index 19 in ReaderTable, is refused here.
    CImportConfigFromWYNCommandExecutor wyn(true, true, *m_adapter, *m_hox, {}, m_set);
    int id = -1;
    EXPECT_TRUE(wyn.isConfigParameterNameValid(QStringLiteral("MODE"), id));
    EXPECT_EQ(id, 2);
    for (const char* name : {"REQUESTSTATUS", "ISSELFUPDATE", "VOBCOMPNAME"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(wyn.isConfigParameterNameValid(QString::fromLatin1(name), id));
        // The name check is repeated through a whole file, to show that the reader really applies
        // it. The value x plays no part, since the message expected is the one about the name.
        const QString path = write(QStringLiteral("b.dat"), QByteArray("[<") + name + ">]\nx\n");
        QList<QSharedPointer<CHIntent>> records;
        LogCapture log;
        EXPECT_FALSE(wyn.readConfigFileContents(path, records));
        EXPECT_TRUE(joinedMessages(log).contains(QStringLiteral("Parameter name %1 is invalid").arg(name)));
    }
}

// The gate compares states without regard to case. Some states pass on their own; Staged,
// Scheduled and Installing pass only during a self-update; Staging and Activating are refused even
// then. Offline mode lifts the check, so Staging passes, unless the appliance flag is set, in
// which case the same state is refused again.
TEST_F(ConfigImport, GateOverStatesSelfUpdateAndOfflineMode)
{
    struct Case {
        const char* state;
        bool selfUpdate;
        const char* mode;
        bool appliance;
        bool allowed;
    };
    const Case cases[] = {
        {"Idle", false, "Online", false, true},           {"pending", false, "Online", false, true},
        {"StageFailed", false, "Online", false, true},    {"INSTALLFAILED", false, "Online", false, true},
        {"Activated", false, "Online", false, true},      {"ActivateFailed", false, "Online", false, true},
        {"InstalledPendingReboot", false, "Online", false, true},
        {"Staged", false, "Online", false, false},        {"Staged", true, "Online", false, true},
        {"scheduled", true, "Online", false, true},       {"Installing", true, "Online", false, true},
        {"Installing", false, "Online", false, false},    {"Staging", true, "Online", false, false},
        {"Activating", true, "Online", false, false},     {"ScheduleFailed", false, "Online", false, false},
        {"Staging", false, "offline", false, true},       {"Staging", false, "Offline", true, false},
    };
    const QString path = write(QStringLiteral("ok.dat"), "[<MODE>]\nautostage\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.mode + (c.selfUpdate ? " selfupdate" : "") +
                     (c.appliance ? " appliance" : ""));
        m_ns.doc("Settings")->amm("RequestStatus", c.state);
        m_ns.doc("Settings")->amm("OperationMode", c.mode);
        // Rows with self-update also attempt the inventory import. No inventory file exists in
        // this test, and that failure is only logged, so the expected result stays 0.
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", c.selfUpdate);
        m_set->runs = 0;
        LogCapture log;
        const int result = importer(path, false, c.appliance).execute();
        EXPECT_EQ(result, c.allowed ? 0 : 1);
        // Counting SET's runs shows that a refusal stops the command before anything is applied,
        // not merely that it returns 1.
        EXPECT_EQ(m_set->runs, c.allowed ? 1 : 0);
        if (!c.allowed) {
            EXPECT_TRUE(joinedMessages(log).contains(
                QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(c.state)));
        }
    }
}

// Missing or refused files apply nothing and give 1; SET's own result is
// the command's; the inventory import never changes it.
TEST_F(ConfigImport, ExecuteResultsAndTheInventoryImport)
{
    // Count is deliberately plain data: the import must strip the four top-level descriptive
    // members and leave the rest, here Devices and Count.
    write(QStringLiteral("ExportedSystemInventoryData.json"),
          R"({"Type":"x","@odata.type":"#T","@odata.id":"/i","@odata.context":"/c","Devices":[{"Name":"nic"}],"Count":2})");
    const QString good = write(QStringLiteral("good.dat"), "[<MODE>]\nautostage\n");
    const QString bad = write(QStringLiteral("bad.dat"), "[<WHAT>]\nx\n");
    struct Case {
        QString file;
        bool everything;
        bool selfUpdate;
        int setResult;
        int result;
        int setRuns;
        bool inventory;
        const char* printed;
    };
    // The inventory is imported when everything is asked for or a self-update is running,
    // independently of the configuration file: the rows with a missing or bad file return 1 and
    // never run SET, yet still fill SystemInventory. A SET result of 7 comes back as 7, not
    // flattened to 1.
    const Case cases[] = {
        {good, false, false, 0, 0, 1, false,
         "Configuration settings imported successfully and will take effect during stage/deploy operation"},
        {good, false, false, 7, 7, 1, false, "Failed to import configuration settings"},
        {good, true, false, 0, 0, 1, true, nullptr},
        {good, false, true, 0, 0, 1, true, nullptr},
        {m_dir.filePath("none.dat"), true, false, 0, 1, 0, true, "does not exist in WYN"},
        {QString(), false, false, 0, 1, 0, false, "Config file does not exist in WYN"},
        {bad, true, false, 0, 1, 0, true, "Error while reading config file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString() + (c.everything ? " everything" : "") + (c.selfUpdate ? " selfupdate" : ""));
        // Removed before each row, since a SystemInventory left by an earlier row would make the
        // contains() check below pass without an import.
        m_ns.docs.remove("SystemInventory");
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", c.selfUpdate);
        m_set->runs = 0;
        m_set->result = c.setResult;
        LogCapture log;
        EXPECT_EQ(importer(c.file, c.everything).execute(), c.result);
        EXPECT_EQ(m_set->runs, c.setRuns);
        if (c.printed) {
            // Exactly one message must match, so a text logged twice fails as well as one not
            // logged.
            EXPECT_TRUE(joinedMessages(log).filter(QString::fromLatin1(c.printed)).size() == 1)
                << joinedMessages(log).join('\n').toStdString();
        }
        EXPECT_EQ(m_ns.docs.contains("SystemInventory"), c.inventory);
        if (c.inventory) {
            const auto inv = m_ns.docs["SystemInventory"];
            for (const char* gone : {"Type", "@odata.type", "@odata.id", "@odata.context"})
                EXPECT_FALSE(inv->hasMember(QLatin1String(gone))) << gone;
            EXPECT_TRUE(inv->hasMember(QStringLiteral("Devices")));
            EXPECT_TRUE(inv->hasMember(QStringLiteral("Count")));
        }
    }
    // The file's first record names it; another name first means no file.
    m_set->runs = 0;
    // The good file is present in the second record, yet the command fails, because only the first
    // record is considered for the name.
    CImportConfigCommandExecutor other(true, true, *m_hox,
                                       {record(QStringLiteral("importeverything"), QString()),
                                        record(QStringLiteral("FILENAME"), good)},
                                       m_set, false, false);
    EXPECT_EQ(other.execute(), 1);
    EXPECT_EQ(m_set->runs, 0);
}

// Only the agent's own backup, a plain file of root's under its name in the
// working folder, may restore a staging folder that holds files; any other
// file is held to SET's emptiness rule.
TEST_F(ConfigImport, OnlyRootsOwnBackupRestoresAFolderInUse)
{
    // The working folder is process-wide state, so its value is kept before it is pointed at this
    // test's folder, where the backup files will lie.
    const QDir engine = CGlobal::g_engineTmpDir;
    CGlobal::g_engineTmpDir = QDir(m_dir.path());
    // Canonical, because the path is written into the file and later compared as text with the
    // stored setting; a link in the temporary path could otherwise make equal folders look
    // different.
    const QString base = QDir(m_dir.path()).canonicalPath();
    const QString inUse = base + QStringLiteral("/in-use");
    QDir().mkpath(inUse);
    ::chmod(QFile::encodeName(inUse).constData(), 0700);
    // This file makes the folder non-empty, which is what SET's rule objects to.
    write(QStringLiteral("in-use/bundle.xml"), "<bundle/>");
    const QByteArray text = "[<STAGINGDIRECTORY>]\n" + inUse.toUtf8() + "\n";
    QDir().mkpath(base + QStringLiteral("/elsewhere"));
    const QString rootsElsewhere = write(QStringLiteral("elsewhere/backup_cfg.dat"), text);

    // Each refused row breaks one condition: a foreign owner, a link instead of a plain file, or a
    // name that is not a backup's. The text is the same in all rows, so the outcome depends on the
    // file alone.
    struct Row {
        const char* name;
        uid_t owner;
        bool link;  // a link of that name to root's file elsewhere
        bool restored;
    } rows[] = {
        {"backup_cfg.dat", 0, false, true},
        {"backup_cfg_selfupdate.dat", 0, false, true},
        {"backup_cfg.dat", 65534, false, false},
        {"backup_cfg_selfupdate.dat", 1000, false, false},
        {"backup_cfg.dat", 0, true, false},
        {"settings.dat", 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " uid " + std::to_string(row.owner) + (row.link ? " link" : ""));
        // A restored row changes StagingDirectory, so the namespaces are rebuilt and the setting
        // is put back to "previous" each time. This also wipes what SetUp stored.
        m_ns.docs.clear();
        fillSettingsNamespaces(m_ns);
        m_ns.doc("Settings")->amm("OperationMode", "Online");
        m_ns.doc("YXVOB")->amm("StagingDirectory", base + QStringLiteral("/previous"));
        const QString path = m_dir.filePath(QString::fromLatin1(row.name));
        // Backup names recur among the rows, and QFile::link does not replace an existing file, so
        // the earlier one has to go first.
        QFile::remove(path);
        if (row.link) {
            ASSERT_TRUE(QFile::link(rootsElsewhere, path));
        } else {
            write(QString::fromLatin1(row.name), text);
            // Giving files to other owners takes root's privileges; without them the test stops
            // here.
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), row.owner, row.owner), 0);
        }
        EXPECT_EQ(CImportConfigCommandExecutor::isOwnBackupFile(path), row.restored);

        const QSharedPointer<CCommandExecutor> child(new RecordingExecutor(*m_hox));
        // A real SET is used here instead of the recorder, as its emptiness rule is under test;
        // only its child commands are recorders.
        const QSharedPointer<CSetCommandExecutor> set(
            new CSetCommandExecutor(true, true, *m_hox, {}, child, child, child, true));
        CImportConfigCommandExecutor importer(true, true, *m_hox, {record(QStringLiteral("FILENAME"), path)}, set,
                                              false, false);
        LogCapture log;
        // The result is 0 in the refused rows too: the refusal shows in the log message and in the
        // unchanged setting, not in the return code.
        EXPECT_EQ(importer.execute(), 0);
        bool ok = false;
        EXPECT_EQ(m_ns.doc("YXVOB")->gs("StagingDirectory", ok),
                  row.restored ? inUse : base + QStringLiteral("/previous"));
        EXPECT_EQ(joinedMessages(log).join('\n').contains("Target directory is not empty"), !row.restored);
        EXPECT_TRUE(QFile::exists(inUse + QStringLiteral("/bundle.xml")));
    }
    CGlobal::g_engineTmpDir = engine;
}

// Covers three points of failure in turn: no file, text that is not JSON, and a namespace write
// that fails. Each logs its own cause and the general message, while the result remains that of
// the configuration import, 0. In the last row both expected texts are the same message.
TEST_F(ConfigImport, InventoryImportFailuresAreLoggedAndLeaveTheResult)
{
    const QString good = write(QStringLiteral("good.dat"), "[<MODE>]\nautostage\n");
    struct Case {
        const char* content; // nullptr: no file
        bool writeFails;
        const char* logged;
    };
    const Case cases[] = {
        {nullptr, false, "does not exists"},
        {"not json", false, "Failed to create JSON out of"},
        {R"({"A":1})", true, "Failed to import system inventory name space content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        QFile::remove(m_dir.filePath("ExportedSystemInventoryData.json"));
        if (c.content)
            write(QStringLiteral("ExportedSystemInventoryData.json"), c.content);
        // Assigned in every row, so a failure switched on for one row does not carry over to the
        // next.
        m_ns.failing = c.writeFails ? QStringList{"SystemInventory"} : QStringList{};
        LogCapture log;
        EXPECT_EQ(importer(good, true).execute(), 0);
        const QStringList messages = joinedMessages(log);
        EXPECT_FALSE(messages.filter(QString::fromLatin1(c.logged)).isEmpty()) << messages.join('\n').toStdString();
        EXPECT_TRUE(messages.contains(QStringLiteral("Failed to import system inventory name space content")));
    }
}

// Where the bundle keeps the agent's settings file.
TEST_F(ConfigImport, BundleConfigFileLookup)
{
    struct Case {
        QStringList dirs;
        QStringList files;
        const char* expected; // relative to the mount point; "" for none
    };
    // Folder names match regardless of case, and of two matches the one sorting first is taken: A
    // before b. A plain file with a matching name does not count. The vob_cfg.dat file itself is
    // not created in any row, so the lookup returns a path without checking that the file exists.
    const Case cases[] = {
        {{"packages/yxvob-1.0.1-9.linux.x86_64_conf", "yx/swpackages/yxvob-1.0.1-1.linux.x86_64_conf"}, {},
         "packages/yxvob-1.0.1-9.linux.x86_64_conf/vob_cfg.dat"},
        {{"yx/swpackages/yxvob-1.0.1-1.linux.x86_64_conf"}, {}, "yx/swpackages/yxvob-1.0.1-1.linux.x86_64_conf/vob_cfg.dat"},
        {{"packages/yxvob-1.0.1-b.linux.x86_64_conf", "packages/YXVOB-1.0.1-A.LINUX.X86_64_CONF"}, {},
         "packages/YXVOB-1.0.1-A.LINUX.X86_64_CONF/vob_cfg.dat"},
        {{"packages/other_conf"}, {"packages/yxvob-1.0.1-0.linux.x86_64_conf"}, ""},
        // "packages" wins even when it holds nothing that matches.
        {{"packages", "yx/swpackages/yxvob-1.0.1-1.linux.x86_64_conf"}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        QTemporaryDir mount;
        for (const QString& d : c.dirs)
            ASSERT_TRUE(QDir(mount.path()).mkpath(d));
        for (const QString& f : c.files) {
            QFile file(mount.filePath(f));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const QString found = CImportConfigFromWYNCommandExecutor::configFilePath(mount.path());
        // An empty expected text stands for no match and is compared with an empty string, not
        // with the bare mount point.
        EXPECT_EQ(found, *c.expected ? mount.filePath(QString::fromLatin1(c.expected)) : QString());
    }
}

// Both conditions must hold together, which is stricter than the plain import: Idle and Staged
// with self-update pass there but are refused here.
TEST_F(ConfigImport, BundleGateNeedsSelfUpdateAndInstalling)
{
    struct Case {
        const char* state;
        bool selfUpdate;
    };
    for (const Case& c : {Case{"Installing", false}, Case{"Staged", true}, Case{"Idle", true}}) {
        SCOPED_TRACE(c.state);
        m_ns.doc("Settings")->amm("RequestStatus", c.state);
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", c.selfUpdate);
        CImportConfigFromWYNCommandExecutor wyn(true, true, *m_adapter, *m_hox, {}, m_set);
        LogCapture log;
        EXPECT_EQ(wyn.execute(), 1);
        EXPECT_TRUE(joinedMessages(log).contains(
            QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(c.state)));
    }
    m_ns.doc("Settings")->amm("RequestStatus", "installing");
    m_ns.doc("YXVOB")->amm("IsSelfUpdate", true);
    // Only the gate is asked, with the state in lower case to show that case does not matter;
    // running execute() would go on to need a bundle.
    EXPECT_TRUE(CImportConfigFromWYNCommandExecutor(true, true, *m_adapter, *m_hox, {}, m_set).isCommandAllowed());
}

// Unlike the import gate, this one lists the states that block: the three running ones, in any
// case. The message repeats the state as stored, so "installing" is printed in lower case.
TEST_F(ConfigImport, ClearCredentialsRefusedWhileAStageDeployOrActivationRuns)
{
    for (const char* state : {"Staging", "installing", "ACTIVATING"}) {
        SCOPED_TRACE(state);
        m_ns.doc("Settings")->amm("RequestStatus", state);
        CClearMOXCredsCommandExecutor clear(false, false, *m_hox, *m_adapter);
        // This refusal is checked on stdout rather than in the log. GoogleTest allows one capture
        // at a time, so each must be collected before the next pass of the loop starts another.
        testing::internal::CaptureStdout();
        EXPECT_EQ(clear.execute(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Current deploy status is " + std::string(state) +
                      ". Mox credentials cannot be cleared in this state\n");
    }
    for (const char* state : {"Idle", "Staged", "InstalledPendingReboot"}) {
        m_ns.doc("Settings")->amm("RequestStatus", state);
        // Just the gate is called for the permitted states, so no credentials are touched.
        EXPECT_TRUE(CClearMOXCredsCommandExecutor(false, false, *m_hox, *m_adapter).isCommandAllowed()) << state;
    }
}

} // namespace

// The deployment manager's log gathering and layout test, run by the probe
// from the agent's folder with the stand-in script.
#include "HoxProbe.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

namespace {

const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");
const QString kLogs = QStringLiteral("/var/tmp/vob/logs");

// Runs one gathering through the probe and returns its answers by key; the tests read "result",
// "path" and "logtext". The arguments are positional, with flags passed as "1" or "0", so their
// order has to match what the probe expects.
QMap<QString, QString> gather(const QString& operation, bool useStaged, bool move, bool agentLogs = false,
                              bool debugDir = false)
{
    auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
    return HoxProbe::run({QStringLiteral("gatherlogs"), operation, b(useStaged), b(move), kStaging, b(agentLogs),
                          b(debugDir)});
}

class LogGathering : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HoxProbe::install(false);
        QDir().mkpath(kStaging);
    }
};

TEST_F(LogGathering, ScriptIsChosenByPlaceAndFlag)
{
    struct Case {
        bool staged, beside, useStaged;
        QString runFolder; // empty: no script runs
    };
    // A staged script is used only when the flag asks for it, so the first case finds none to run.
    // The flag is a preference: in the second case nothing is staged and the script beside the
    // agent runs instead.
    const Case cases[] = {
        {true, false, false, QString()},
        {false, true, true, HoxProbe::kFolder},
        {true, true, true, kStaging},
        {true, true, false, HoxProbe::kFolder},
    };
    for (const Case& c : cases) {
        QFile::remove(kStaging + "/gatherlogs.sh");
        QFile::remove(HoxProbe::kFolder + "/gatherlogs.sh");
        if (c.staged)
            HoxProbe::placeScript(kStaging);
        if (c.beside)
            HoxProbe::placeScript(HoxProbe::kFolder);
        const auto out = gather("Stage", c.useStaged, false);
        const QString where = QString("staged %1 beside %2 use %3").arg(c.staged).arg(c.beside).arg(c.useStaged);
        if (c.runFolder.isEmpty()) {
            EXPECT_EQ("0", out["result"]) << where.toStdString();
            EXPECT_EQ("", out["path"]);
            EXPECT_TRUE(out["logtext"].contains("Unable to collect logs ; gatherlogs file doesn't exist"));
            continue;
        }
        // The archive is found in the folder the script ran in, with the operation put before its
        // name, so the path tells which of the two scripts was used.
        const QString path = c.runFolder + "/Stage_RYX_VOB_Logs_20240501-120000.tar.gz";
        EXPECT_EQ("1", out["result"]) << where.toStdString();
        EXPECT_EQ(path, out["path"]) << where.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path));
        // Two cases run in the agent's folder and expect the same file name; an archive left over
        // would satisfy the later existence check.
        QFile::remove(path);
    }
}

TEST_F(LogGathering, ArgumentsCarryTheDebugFolderAndAgentLogs)
{
    HoxProbe::install(true);
    ASSERT_EQ("1", gather("Error", false, false, true, true)["result"]);
    ASSERT_EQ("1", gather("Error", false, false, false, false)["result"]);
    ASSERT_EQ("1", gather("Error", false, false, true, false)["result"]);
    // One line of arguments per run, in the order of the calls above: both options, none (an empty
    // line), then the agent's logs alone. The debug folder comes before -voblogs.
    EXPECT_EQ(QByteArray("--debuglogdir /var/tmp/vob/ryx -voblogs\n\n-voblogs\n"), HoxProbe::knob("calls"));
}

TEST_F(LogGathering, ArchiveNameFromTheOutputDecidesPrefixAndMove)
{
    HoxProbe::install(true);
    struct Case {
        const char* name;
        bool silent;
        bool ok;
        bool movedToLogs;
    };
    // Each case asks for the move, but only the RYX_VOB_Logs_ archive ending in .tar.gz goes to
    // the log folder; the .zip and the YXRYX_Logs_ one stay where the script ran. A script that
    // prints no name, or one with an unknown beginning, counts as a failure.
    const Case cases[] = {
        {"RYX_VOB_Logs_a.zip", false, true, false},
        {"YXRYX_Logs_b.tar.gz", false, true, false},
        {"RYX_VOB_Logs_c.tar.gz", false, true, true},
        {"RYX_VOB_Logs_d.tar.gz", true, false, false},
        {"other_logs.tar.gz", false, false, false},
    };
    for (const Case& c : cases) {
        HoxProbe::setKnob("name", c.name);
        // The knob works by its file being there, with empty content, so it has to be deleted to
        // make the script print again.
        QFile::remove("/var/run/testbed/gatherlogs/silent");
        if (c.silent)
            HoxProbe::setKnob("silent", "");
        const auto out = gather("Deploy", false, true);
        EXPECT_EQ(c.ok ? "1" : "0", out["result"]) << c.name;
        const QString prefixed = QString("Deploy_") + c.name;
        if (!c.ok) {
            EXPECT_TRUE(out["logtext"].contains("Error while locating logs file")) << c.name;
            EXPECT_FALSE(QFileInfo::exists(HoxProbe::kFolder + "/" + prefixed));
            continue;
        }
        // The reported path is the one in the run folder even when the archive has been moved on,
        // so a caller cannot take it as the final place.
        EXPECT_EQ(HoxProbe::kFolder + "/" + prefixed, out["path"]);
        EXPECT_EQ(!c.movedToLogs, QFileInfo::exists(out["path"])) << c.name;
        EXPECT_EQ(c.movedToLogs, QFileInfo::exists(kLogs + "/" + prefixed)) << c.name;
    }
}

TEST_F(LogGathering, NameLeavingTheRunFolderIsRefused)
{
    HoxProbe::install(true);
    // The target folder has to exist; otherwise a move there would fail for that reason alone and
    // the test would prove nothing.
    QDir().mkpath("/var/tmp/elsewhere");
    HoxProbe::setKnob("name", "RYX_VOB_Logs_x.zip");
    // A stand-in writes the archive under its plain name, but prints one that
    // climbs out of the folder.
    QFile script(HoxProbe::kFolder + "/gatherlogs.sh");
    // Rewrites the installed script in place, which keeps its execute permission.
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\necho > RYX_VOB_Logs_x.zip\necho RYX_VOB_Logs_/../../../var/tmp/elsewhere/x.zip\n");
    script.close();
    const auto out = gather("Deploy", false, false);
    EXPECT_EQ("0", out["result"]);
    // Neither the folder named in the output nor the one above the run folder may have received a
    // file.
    EXPECT_EQ(QStringList(), QDir("/var/tmp/elsewhere").entryList(QDir::Files));
    EXPECT_EQ(QStringList(), QDir("/var/tmp").entryList({"Deploy_*"}, QDir::Files));
}

TEST_F(LogGathering, LogFolderKeepsTheSixNewestArchives)
{
    HoxProbe::install(true);
    QDir().mkpath(kLogs);
    // Seven older archives, oldest first, and one that is no archive of ours.
    const qint64 base = QDateTime::currentSecsSinceEpoch() - 1000;
    // Modification times run from 1000 to 940 seconds ago in steps of 10, so the order by age is
    // clear and the archive made below is the newest. Even numbers get .tar.gz and odd ones .zip,
    // because both kinds count towards the limit.
    for (int i = 0; i < 7; ++i) {
        const QString path = kLogs + QString("/Stage_RYX_VOB_Logs_%1.%2").arg(i).arg(i % 2 ? "zip" : "tar.gz");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        struct utimbuf t {static_cast<time_t>(base + i * 10), static_cast<time_t>(base + i * 10)};
        ASSERT_EQ(0, utime(QFile::encodeName(path).constData(), &t));
    }
    QFile keep(kLogs + "/notes.txt");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    ASSERT_EQ("1", gather("Verify", false, true)["result"]);
    // The new archive makes eight: the two oldest go, other files stay.
    EXPECT_EQ((QStringList{"Stage_RYX_VOB_Logs_2.tar.gz", "Stage_RYX_VOB_Logs_3.zip", "Stage_RYX_VOB_Logs_4.tar.gz",
                           "Stage_RYX_VOB_Logs_5.zip", "Stage_RYX_VOB_Logs_6.tar.gz",
                           "Verify_RYX_VOB_Logs_20240501-120000.tar.gz", "notes.txt"}),
              QDir(kLogs).entryList(QDir::Files, QDir::Name));
}

// The script's output names the archive: the first name on any line, as
// short as it can be, of plain name characters; it must exist where the
// script ran, else nothing was gathered.
TEST_F(LogGathering, ArchiveNameIsOnePlainNameThatExists)
{
    HoxProbe::install(false);
    QDir().mkpath("/var/tmp/elsewhere");
    // In "climbing" only the plain name is taken from the output, and as that file is in the run
    // folder it is accepted. In "elsewhere" the same reading gives a name that is not in the run
    // folder, so nothing is gathered. "dots" fails although its file exists, and "a folder"
    // because the name has to belong to a regular file.
    struct Case {
        const char* what;
        const char* script;
        const char* archive; // prefixed archive in the run folder, or null
    } const cases[] = {
        {"two lines", "echo x > RYX_VOB_Logs_a.zip; echo x > RYX_VOB_Logs_b.zip; echo 'one RYX_VOB_Logs_a.zip'; "
                      "echo 'two RYX_VOB_Logs_b.zip'",
         "Deploy_RYX_VOB_Logs_a.zip"},
        {"two on a line", "echo x > RYX_VOB_Logs_a.zip; echo 'RYX_VOB_Logs_a.zip and RYX_VOB_Logs_b.zip'",
         "Deploy_RYX_VOB_Logs_a.zip"},
        {"climbing", "echo x > RYX_VOB_Logs_c.tar.gz; echo '../RYX_VOB_Logs_c.tar.gz'", "Deploy_RYX_VOB_Logs_c.tar.gz"},
        {"elsewhere", "echo x > /var/tmp/elsewhere/RYX_VOB_Logs_d.zip; echo /var/tmp/elsewhere/RYX_VOB_Logs_d.zip",
         nullptr},
        {"dots", "echo x > RYX_VOB_Logs_..zip; echo RYX_VOB_Logs_..zip", nullptr},
        {"named only", "echo RYX_VOB_Logs_e.zip", nullptr},
        {"a folder", "mkdir RYX_VOB_Logs_f.zip; echo RYX_VOB_Logs_f.zip", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears raw and prefixed archives of the previous case. One case makes a folder with an
        // archive's name, which QFile::remove cannot delete, hence the recursive removal as second
        // try.
        for (const QString& name : QDir(HoxProbe::kFolder).entryList({"*Logs_*"}, QDir::AllEntries))
            QFile::remove(HoxProbe::kFolder + "/" + name) || QDir(HoxProbe::kFolder + "/" + name).removeRecursively();
        QFile script(HoxProbe::kFolder + "/gatherlogs.sh");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QByteArray("#!/bin/sh\n") + c.script + "\n");
        script.close();
        // QFile creates files without execute permission, and the script has to be runnable.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const auto out = gather("Deploy", false, false);
        EXPECT_EQ(c.archive ? "1" : "0", out["result"]);
        if (c.archive) {
            EXPECT_EQ(HoxProbe::kFolder + "/" + c.archive, out["path"]);
            EXPECT_TRUE(QFileInfo(out["path"]).isFile());
        } else {
            EXPECT_EQ("", out["path"]);
        }
    }
    EXPECT_TRUE(QFileInfo::exists("/var/tmp/elsewhere/RYX_VOB_Logs_d.zip")) << "left where it was";
}

// A staged script runs as root only when it is root's own, writable by no
// one else, in a staging folder that passes its check; otherwise the one
// beside the agent runs.
TEST_F(LogGathering, StagedScriptRunsOnlyWhenSound)
{
    HoxProbe::install(true);
    struct Case {
        const char* what;
        // Breaks one condition after a sound script has been placed, so each case differs from
        // "sound" in a single point.
        std::function<void()> spoil;
        QString runFolder;
    } const cases[] = {
        {"sound", [] {}, kStaging},
        {"group-writable", [] { ::chmod(QFile::encodeName(kStaging + "/gatherlogs.sh").constData(), 0775); },
         HoxProbe::kFolder},
        {"other-writable", [] { ::chmod(QFile::encodeName(kStaging + "/gatherlogs.sh").constData(), 0757); },
         HoxProbe::kFolder},
        {"not root's", [] { ::chown(QFile::encodeName(kStaging + "/gatherlogs.sh").constData(), 1000, 1000); },
         HoxProbe::kFolder},
        {"a link", [] {
             // The link leads to the sound script in the same folder, so being a link is the only
             // thing left to object to.
             QFile::rename(kStaging + "/gatherlogs.sh", kStaging + "/real.sh");
             QFile::link(kStaging + "/real.sh", kStaging + "/gatherlogs.sh");
         },
         HoxProbe::kFolder},
        {"open staging folder", [] { ::chmod(QFile::encodeName(kStaging).constData(), 0777); }, HoxProbe::kFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(QFile::encodeName(kStaging).constData(), 0700);
        // Undoes the previous case: a fresh script gets back its owner and mode, and real.sh must
        // be gone before the link case can rename to it again.
        QFile::remove(kStaging + "/gatherlogs.sh");
        QFile::remove(kStaging + "/real.sh");
        HoxProbe::placeScript(kStaging);
        c.spoil();
        const auto out = gather("Stage", true, false);
        // An unsound staged script is no failure of the gathering; the one beside the agent takes
        // over, and only the path shows it.
        EXPECT_EQ("1", out["result"]);
        EXPECT_EQ(c.runFolder + "/Stage_RYX_VOB_Logs_20240501-120000.tar.gz", out["path"]);
        QFile::remove(out["path"]);
    }
    ::chmod(QFile::encodeName(kStaging).constData(), 0700);
}

TEST(DeploymentManagerLayout, BuildFileNumberAbove799IsDebranded)
{
    HoxProbe::install(false);
    struct Case {
        const char* file;
        const char* debranded;
    };
    // The number after "ryx" decides: 800 is above the limit and gives "1", 799 and 710 give "0".
    // A folder without a build file also gives "0".
    const Case cases[] = {{"ryx800_b12.txt", "1"}, {"ryx799_b12.txt", "0"}, {"yxryx710_b3.txt", "0"}, {nullptr, "0"}};
    int n = 0;
    for (const Case& c : cases) {
        const QString dir = QString("/var/tmp/layout%1").arg(n++);
        QDir().mkpath(dir);
        // The file is created empty, so the answer can come only from its name. Each case has its
        // own folder, which keeps the build files of the others out of sight.
        if (c.file) {
            QFile f(dir + "/" + c.file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(c.debranded, HoxProbe::run({"debranded", dir})["result"]) << (c.file ? c.file : "(none)");
    }
}

} // namespace

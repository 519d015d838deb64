// The stage command's file copies, component selection and space checks over
// a package folder, with the df stand-in's free-space knob.
#include "CGlobal.h"
#include "CStageCommandExecutor.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"
#include "FolderTree.h"
#include "LogCapture.h"
#include "SleepRecord.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <sys/stat.h>

namespace {

const QString kPackages = QStringLiteral("/var/tmp/bundle/packages");
const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");

// Creates missing parent folders and replaces an existing file. The fill is repeated size times
// and then cut to size bytes, so put(path, 3, "old") writes exactly "old". A failed ASSERT leaves
// only this helper, and the calling test goes on.
void put(const QString& path, int size = 1, const QByteArray& fill = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(fill.repeated(size).left(size));
}

// Each knob is a file named after it. "free" holds the free space in blocks of 1024 bytes; "fail"
// is switched on with empty content, so it is its presence that counts.
void knob(const QString& name, const QByteArray& value)
{
    QDir().mkpath(QStringLiteral("/var/run/testbed/df"));
    QFile f(QStringLiteral("/var/run/testbed/df/") + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(value);
}

QStringList tree(const QString& folder)
{
    return folderTree(folder);
}

QSharedPointer<CHIntent> component(const QString& file, const QString& name = QString())
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm(QStringLiteral("filename"), file);
    r->amm(QStringLiteral("name"), name);
    return r;
}

// The elapsed time that the hook from SetUp reports. The hook reads it at the time of the call, so
// a test can change it without installing the hook again.
qint64 g_elapsed = 0;

// Runs the copy methods on real folders at fixed paths, with the status documents, the pauses, the
// elapsed time and the free space replaced. The tests judge a call by its result, by what lies in
// the staging folder and by the writes recorded in m_ns.calls.
class StageCopies : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        QDir().mkpath(QStringLiteral("/var/tmp/vob"));
        ::chmod("/var/tmp/vob", 0700);
        // Both folders have fixed paths outside any per-test folder, so files of an earlier test
        // would otherwise count in this one.
        QDir(kPackages).removeRecursively();
        QDir(kStaging).removeRecursively();
        QDir().mkpath(kPackages);
        // Made through the agent's own function and not with mkpath, because the copy checks the
        // folder and refuses one with open permissions, as StagingFolderRefusedBeforeTheCopy
        // expects.
        ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
        // The knobs are files and outlast a test, so a leftover "fail" or a small "free" would
        // change the next test's space checks.
        QFile::remove(QStringLiteral("/var/run/testbed/df/free"));
        QFile::remove(QStringLiteral("/var/run/testbed/df/fail"));
        m_ns.doc("SystemInventory")->amm("HasFailedDependencies", false);
        // Starts as true so that a later write of false shows that the bulk copy cleared it.
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", true);
        SleepRecord::clear();
        g_elapsed = 0;
        CGlobal::setSleepHook(&SleepRecord::add);
        CGlobal::setElapsedHook([] { return g_elapsed; });
        m_stage.reset(new CStageCommandExecutor(false, true, *m_adapter, *m_hox, {}, {}, false, false));
    }
    void TearDown() override
    {
        // The hooks are global, so they are taken out here to keep them from reaching into later
        // tests.
        CGlobal::setSleepHook(nullptr);
        CGlobal::setElapsedHook(nullptr);
        m_stage.reset();
        CommandTestBase::TearDown();
    }
    // The request state written, or "" when none was.
    QString written()
    {
        QString state;
        // The loop does not stop at a match, so the last write wins. The 27 is the length of "set
        // Settings.RequestStatus=", which leaves just the value.
        for (const QString& call : m_ns.calls)
            if (call.startsWith(QLatin1String("set Settings.RequestStatus=")))
                state = call.mid(27);
        return state;
    }

    // The additional message records written, without the list's empty places.
    QStringList additional()
    {
        QStringList out = m_ns.additionalRecords();
        // A null QString compares equal to an empty one, so this drops both kinds.
        out.removeAll(QString());
        return out;
    }

    FakeNamespaces m_ns;
    std::unique_ptr<CStageCommandExecutor> m_stage;
};

// The deployment manager's files: required files at the top and in x64, the
// signature files to the top, the REST tools only debranded, the registry
// never over an existing one.
TEST_F(StageCopies, RequiredFilesByLayout)
{
    // Each file here is either wanted or a near miss: other.txt, x64/rest/unlisted and extra.hash
    // must stay behind, while ryx820_b1.txt comes along through the pattern "*ryx*_b*.txt".
    for (const char* name : {"gatherlogs.sh", "yxoncfg", "ryx820_b1.txt", "other.txt", "x64/ryx_bin_x64",
                             "x64/yxoncfg", "x64/rest/moxrest", "x64/rest/moxrest.conf", "x64/rest/sub/redfish.conf",
                             "x64/rest/unlisted", "assets/signature/ryx_linux64.hash",
                             "assets/signature/ryx_aggr_linux64.compsig", "assets/signature/extra.hash",
                             "assets/RYXRegistryEN.json"})
        put(kPackages + "/" + name);
    // A name need not exist in both places: gatherlogs.sh is missing from x64 and ryx_bin_x64 from
    // the top, and the result is still 0. The same goes for moxrest_dwex.so, which is listed for
    // the REST tools but never created.
    const QStringList required = {"gatherlogs.sh", "yxoncfg", "ryx_bin_x64", "*ryx*_b*.txt"};
    const QStringList rest = {"moxrest_dwex.so", "moxrest", "moxrest.conf", "redfish.conf"};
    struct Case {
        bool debranded;
        bool registryStaged;
        QStringList expected;
    } const cases[] = {
        {false, false,
         {"RYXRegistryEN.json", "gatherlogs.sh", "ryx820_b1.txt", "ryx_aggr_linux64.compsig", "ryx_linux64.hash",
          "x64/", "x64/ryx_bin_x64", "x64/yxoncfg", "yxoncfg"}},
        {true, true,
         {"RYXRegistryEN.json", "gatherlogs.sh", "ryx820_b1.txt", "ryx_aggr_linux64.compsig", "ryx_linux64.hash",
          "x64/", "x64/rest/", "x64/rest/moxrest", "x64/rest/moxrest.conf", "x64/rest/sub/",
          "x64/rest/sub/redfish.conf", "x64/ryx_bin_x64", "x64/yxoncfg", "yxoncfg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debranded ? "debranded" : "branded");
        QDir(kStaging).removeRecursively();
        ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
        // Placed after the folder is prepared, so the copy of the registry meets an existing file.
        // That failure is only logged: the call still returns 0.
        if (c.registryStaged)
            put(kStaging + "/RYXRegistryEN.json", 3, "old");
        LogCapture log;
        EXPECT_EQ(0, m_stage->copyRequiredFiles(kPackages, kStaging, c.debranded, required, rest));
        EXPECT_EQ(c.expected, tree(kStaging));
        EXPECT_EQ(c.registryStaged,
                  log.messages().contains("Copying RYX message catalogue to staging directory failed"));
        // put() creates files without the execute bit, so the bit on ryx_bin_x64 can only come
        // from the copy. The signature file must not get it.
        EXPECT_TRUE(QFileInfo(kStaging + "/x64/ryx_bin_x64").permissions() & QFileDevice::ExeOwner);
        EXPECT_FALSE(QFileInfo(kStaging + "/ryx_linux64.hash").permissions() & QFileDevice::ExeOwner);
        EXPECT_TRUE(m_ns.calls.contains("granular YXVOB.2.4.0.CopyingRequiredFiles () split"));
    }
    EXPECT_EQ("", written());
}

TEST_F(StageCopies, RequiredFileFailuresAndTheRestToolStatus)
{
    // The folder has top-level files but no x64, so the first copy succeeds and the one for x64
    // fails. The second call fails on a package folder that is not there. Neither writes a request
    // state, which leaves the caller only the 1 to go by.
    put(kPackages + "/gatherlogs.sh");
    put(kPackages + "/assets/RYXRegistryEN.json");
    // Without x64 the second copy fails: 1, nothing written.
    EXPECT_EQ(1, m_stage->copyRequiredFiles(kPackages, kStaging, false, {"gatherlogs.sh"}, {}));
    EXPECT_EQ(1, m_stage->copyRequiredFiles("/var/tmp/bundle/none", kStaging, false, {"gatherlogs.sh"}, {}));
    EXPECT_EQ("", written());

    // Debranded without x64/rest: the status 44, the registry still tried.
    QDir(kStaging).removeRecursively();
    ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
    // An empty x64 gets the call past the two required-file copies, so the missing rest folder is
    // the first thing to fail.
    QDir().mkpath(kPackages + "/x64");
    LogCapture log;
    EXPECT_EQ(44, m_stage->copyRequiredFiles(kPackages, kStaging, true, {"gatherlogs.sh"}, {"moxrest"}));
    EXPECT_EQ("StageFailed", written());
    EXPECT_TRUE(m_ns.calls.contains("set Settings.MessageID=FileCopyError"));
    EXPECT_TRUE(log.messages().contains("Copying moxrest files to staging directory failed"));
    EXPECT_TRUE(QFileInfo::exists(kStaging + "/RYXRegistryEN.json"));

    // A status write that fails gives its own result.
    m_ns.failing = QStringList{"MessageID"};
    // The REST tools are still missing, but writing the message fails as well, and the 1 of that
    // write is returned in place of 44.
    EXPECT_EQ(1, m_stage->copyRequiredFiles(kPackages, kStaging, true, {}, {"moxrest"}));
}

TEST_F(StageCopies, RemainingFilesAndTheDriverTree)
{
    for (const char* name : {"zoqi_en.qm", "masterdependency.xml", "x64/dwexdriver/a.ko", "x64/dwexdriver/lib/b.so"})
        put(kPackages + "/" + name);
    // zoqi_cn.qm is listed but not in the package folder. A missing remaining file is passed over,
    // and the result stays 0.
    const QStringList remaining = {"zoqi_cn.qm", "zoqi_en.qm", "masterdependency.xml"};
    EXPECT_EQ(0, m_stage->copyRemainingFiles(kPackages, kStaging, false, remaining));
    EXPECT_EQ(QStringList({"masterdependency.xml", "zoqi_en.qm"}), tree(kStaging));
    QDir(kStaging).removeRecursively();
    ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
    // The required files made x64 already.
    QDir().mkpath(kStaging + "/x64");
    EXPECT_EQ(0, m_stage->copyRemainingFiles(kPackages, kStaging, true, remaining));
    EXPECT_EQ(QStringList({"masterdependency.xml", "x64/", "x64/dwexdriver/", "x64/dwexdriver/a.ko",
                           "x64/dwexdriver/lib/", "x64/dwexdriver/lib/b.so", "zoqi_en.qm"}),
              tree(kStaging));
    EXPECT_EQ("", written());

    // The driver tree missing: the status 44; a remaining file in the way: 1.
    QDir(kPackages + "/x64/dwexdriver").removeRecursively();
    QDir(kStaging).removeRecursively();
    ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
    // The listed files are copied before the driver tree is tried, so they are already in the
    // staging folder when this returns 44. The folder is not emptied afterwards, and the next call
    // depends on that.
    EXPECT_EQ(44, m_stage->copyRemainingFiles(kPackages, kStaging, true, remaining));
    EXPECT_EQ("StageFailed", written());
    // Without this, written() would still find the "StageFailed" of the call before.
    m_ns.calls.clear();
    // Nothing is put in the way by hand: the files left by the previous call block this one. Here
    // the 1 comes without a state write, unlike the 44.
    EXPECT_EQ(1, m_stage->copyRemainingFiles(kPackages, kStaging, false, remaining));
    EXPECT_EQ("", written());
}

TEST_F(StageCopies, SignatureCompanionsByPattern)
{
    // "a-1.rpm" turns into the pattern "a-1*.compsig", which takes both a-1.compsig and
    // a-1.x86_64.compsig. b.compsig stays behind, as no row of the table names b.
    for (const char* name : {"a-1.rpm", "a-1.compsig", "a-1.x86_64.compsig", "b.compsig", "fw.scexe"})
        put(kPackages + "/" + name);
    struct Case {
        QStringList names;
        bool result;
        QStringList staged;
        bool none;
    } const cases[] = {
        {{"a-1.rpm"}, true, {"a-1.compsig", "a-1.x86_64.compsig"}, false},
        // No ".rpm": the name is its own pattern, so the component itself is taken.
        {{"fw.scexe"}, true, {"fw.scexe"}, false},
        {{"c.rpm"}, true, {}, true},
        {{}, true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.join(',').toStdString());
        QDir(kStaging).removeRecursively();
        ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
        LogCapture log;
        // Finding no companion is not a failure: "c.rpm" and the empty list both return true and
        // only log the message.
        EXPECT_EQ(c.result, m_stage->copyCompsigFiles(kPackages, kStaging, c.names));
        EXPECT_EQ(c.staged, tree(kStaging));
        EXPECT_EQ(c.none, log.messages().contains("No components have compsig files"));
    }
    // Never over what is there already.
    EXPECT_TRUE(m_stage->copyCompsigFiles(kPackages, kStaging, {"b.rpm"}));
    // The call above staged b.compsig, so the same copy now meets its own result and returns
    // false.
    EXPECT_FALSE(m_stage->copyCompsigFiles(kPackages, kStaging, {"b.rpm"}));
}

// Capitals in the component's name match small letters of a companion and
// the other way round; only ".rpm" in small letters turns into the
// companion's ending, so "A.RPM" is its own pattern.
TEST_F(StageCopies, SignatureCompanionsWhateverTheLetterCase)
{
    for (const char* name : {"A.RPM", "a.compsig", "A.X86_64.COMPSIG", "fw-2.Compsig", "Fw-2.rpm", "b.compsig"})
        put(kPackages + "/" + name);
    // "A.rpm" gives "A*.compsig", which matches a.compsig and A.X86_64.COMPSIG alike. "a.RPM" is
    // not rewritten, so it matches the component A.RPM and no companion. The staged files keep the
    // spelling they have in the package folder.
    struct Case {
        const char* name;
        QStringList staged;
    } const cases[] = {
        {"A.rpm", {"A.X86_64.COMPSIG", "a.compsig"}},
        {"a.rpm", {"A.X86_64.COMPSIG", "a.compsig"}},
        {"A.RPM", {"A.RPM"}},
        {"a.RPM", {"A.RPM"}},
        {"FW-2.rpm", {"fw-2.Compsig"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(kStaging).removeRecursively();
        ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
        EXPECT_TRUE(m_stage->copyCompsigFiles(kPackages, kStaging, {QString::fromLatin1(c.name)}));
        EXPECT_EQ(c.staged, tree(kStaging));
    }
}

// The companions taken, by either copy, are the files a listing of the
// package folder with the same patterns selects: letter case, wildcard sets,
// links, folders and a character beyond ASCII that matches a letter.
TEST_F(StageCopies, SignatureCompanionsAsTheFolderListingSelectsThem)
{
    // The Kelvin sign folds to a small k and the long s to a small s under Unicode case rules, so
    // a match that ignores letter case has to accept them. A comparison limited to ASCII would
    // miss both files.
    const QString kelvin = QString(QChar(0x212A));
    const QString longS = QString(QChar(0x017F));
    // "a-1*.compsig" also takes a-10.compsig, since the star follows the 1 directly, but not
    // a-1.compsig.old. In "k[1]*.compsig" the brackets are a wildcard set, so the pattern finds
    // k1.compsig and not the file whose name really has brackets.
    for (const QString& name : {QString("a-1.rpm"), QString("a-1.compsig"), QString("A-1.X86_64.COMPSIG"),
                                QString("a-10.compsig"), QString("a-1.") + QChar(0x00fc) + ".compsig",
                                "a-1.comp" + longS + "ig", QString("a-1.compsig.old"), QString("b-1.compsig"),
                                QString("k[1].rpm"), QString("k1.compsig"), QString("k[1].compsig"),
                                QString("k-2.rpm"), kelvin + "-2.compsig", QString("bp001.xml")})
        put(kPackages + "/" + name);
    // A folder, a link to a file and a link to nothing all fit the pattern by name. Filtering for
    // files selects only the working link among them.
    QDir().mkpath(kPackages + "/a-1.dir.compsig");
    ASSERT_EQ(0, ::symlink("a-1.compsig", QFile::encodeName(kPackages + "/a-1.link.compsig").constData()));
    ASSERT_EQ(0, ::symlink("gone", QFile::encodeName(kPackages + "/a-1.dead.compsig").constData()));

    const QStringList components = {"a-1.rpm", "k[1].rpm", "k-2.rpm"};
    QStringList expected;
    // The expected list is taken from Qt's own listing, so the test holds the copies to that
    // matching and not to a list written by hand.
    for (const QString& c : components)
        expected << QDir(kPackages).entryList({QString(c).replace(".rpm", "*.compsig")}, QDir::Files, QDir::Name);
    expected.sort();
    // These make sure the listing really selected the odd names. Otherwise both sides could leave
    // them out and the comparison would prove nothing.
    ASSERT_TRUE(expected.contains(kelvin + "-2.compsig") && expected.contains("a-1.comp" + longS + "ig"));
    ASSERT_TRUE(expected.contains("k1.compsig") && !expected.contains("k[1].compsig"));

    const std::function<bool()> copies[] = {
        [&] {
            bool ok = true;
            // The copy stands before "&& ok", so it runs for every component even after one has
            // failed.
            for (const QString& c : components)
                ok = m_stage->copyCompsigFiles(kPackages, kStaging, {c}) && ok;
            return ok;
        },
        [&] {
            HIntentList records;
            for (const QString& c : components)
                records << component(c);
            return m_stage->copyApplicableComponents(records, kStaging, kPackages, "") == 0;
        },
    };
    for (const auto& copy : copies) {
        QDir(kStaging).removeRecursively();
        ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
        EXPECT_TRUE(copy());
        // System and AllEntries bring dead links and folders into this listing, so one copied by
        // mistake shows up as a difference.
        QStringList staged = QDir(kStaging).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                      QDir::NoDotAndDotDot);
        // The per-component copy also stages the components and the bundle XML, which the
        // signature copy does not. Taking these names out leaves the companions, comparable for
        // both ways.
        for (const QString& c : components + QStringList{"bp001.xml"})
            staged.removeAll(c);
        staged.sort();
        EXPECT_EQ(expected, staged);
        // The link must arrive as a link, not as a copy of the file it points to.
        EXPECT_TRUE(QFileInfo(kStaging + "/a-1.link.compsig").isSymLink());
    }
}

// Free space at the boundary: twice the total equal to the free bytes passes,
// one block less fails with the bytes required; an unreadable df passes.
TEST_F(StageCopies, SpaceChecksAtTheirEdges)
{
    // The two components total 1536 bytes and missing.rpm adds nothing. Twice that is 3072 bytes,
    // exactly 3 blocks, so "3" passes and "2" fails.
    put(kPackages + "/a.rpm", 1024);
    put(kPackages + "/b.scexe", 512);
    put(kPackages + "/x64/prog", 256);
    const QStringList names = {"a.rpm", "b.scexe", "missing.rpm"};
    // The deployment manager's check adds a margin of 1000000000 bytes to twice the 256 of
    // x64/prog, which makes 1000000512. That is exactly 976563 blocks; 976562 blocks are 999999488
    // bytes and fall short.
    struct Case {
        const char* freeBlocks; // null: df fails
        bool comp;
        bool deploymentManager; // with x64/prog matched, total 256
    } const cases[] = {
        {"3", true, false},
        {"2", false, false},
        {"976563", true, true},
        {"976562", true, false},
        {"0", false, false},
        {nullptr, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeBlocks ? c.freeBlocks : "df fails");
        // Cleared at the start of each row, while "free" keeps its last value. In the last row
        // "free" therefore still says 0, and the pass can only come from the failing df.
        QFile::remove("/var/run/testbed/df/fail");
        if (c.freeBlocks)
            knob("free", c.freeBlocks);
        else
            knob("fail", "");
        // The 7 is a marker: a check that passes must leave the output as it was, and only a
        // failing one writes the bytes required.
        quint64 required = 7;
        EXPECT_EQ(c.comp, m_stage->checkFreeSpaceComp(kPackages, names, kStaging, required));
        EXPECT_EQ(c.comp ? 7u : 3072u, required);
        required = 7;
        EXPECT_EQ(c.deploymentManager, m_stage->checkFreeSpaceYxryx(kPackages, {"prog"}, kStaging, required));
        EXPECT_EQ(c.deploymentManager ? 7u : 1000000512u, required);

        HIntentList records = {component("a.rpm"), component("b.scexe"), component("missing.rpm")};
        // Same limit as the check by names, but with records as input and no output for the bytes
        // required.
        EXPECT_EQ(c.comp, m_stage->checkFreeSpaceYxryxComp(kPackages, records, kStaging));
    }
    // An empty package folder still needs the margin.
    QFile::remove("/var/run/testbed/df/fail");
    knob("free", "976562");
    quint64 required = 0;
    // Nothing is put into this folder, so the total is 0 and the margin stands alone: 999999488
    // free bytes are less than 1000000000.
    EXPECT_FALSE(m_stage->checkFreeSpaceYxryx("/var/tmp/bundle/empty", {"*"}, kStaging, required));
    EXPECT_EQ(1000000000u, required);
}

// The names a bulk copy takes: the install set (direct deploy), else the
// bundle database's list, else "*.rpm" and the firmware list; older agent
// packages are left out; "bp*.xml" is copied but never counts.
TEST_F(StageCopies, BulkCopySelection)
{
    // The names probe the default selection: B.RPM matches "*.rpm" in spite of its capitals,
    // .hidden.rpm is not taken, and firmware-07-x.scexe comes only from the firmware list, which
    // the debranded row leaves out. Of the agent packages, 2.3.1 is dropped and 2.5.0 kept.
    for (const char* name : {"bp001.xml", "a.rpm", "B.RPM", "firmware-07-x.scexe", "other.scexe",
                             "vob-2.3.1-1.linux.x86_64.rpm", "vob-2.5.0-1.linux.x86_64.rpm", ".hidden.rpm"})
        put(kPackages + "/" + name);
    put(kPackages + "/a_conf/settings/x.cfg");
    put(kPackages + "/unrelated_conf/y.cfg");
    // A null name makes an entry without "InstallComponent", which has to be skipped even though
    // its other member names an existing file.
    auto installEntry = [](const char* name) {
        QSharedPointer<CHIntent> e(new CHIntent());
        if (name)
            e->amm("InstallComponent", name);
        else
            e->amm("Other", "a.rpm");
        return e;
    };
    // Of these six entries three become records. "A.RPM" repeats "a.rpm" in another letter case,
    // one entry has no component and "../a.rpm" is not a plain file name. "absent.rpm" does get
    // its record, although there is no file to copy. The set is there for all rows, but only the
    // direct one reads it.
    m_ns.doc("Settings")->amm("InstallSet", HIntentList{installEntry("a.rpm"), installEntry("A.RPM"),
                                                        installEntry(nullptr), installEntry("../a.rpm"),
                                                        installEntry("other.scexe"), installEntry("absent.rpm")});
    // In the last row the discovered "b.rpm" is ignored, because the install set comes first in a
    // direct deploy. The self-update flag is left alone there too, while the other three rows
    // clear it and append no records.
    struct Case {
        const char* what;
        bool direct;
        bool debranded;
        QStringList discovered;
        QStringList staged;      // files at the top of the staging folder
        QStringList records;     // file names of the records appended
        bool selfUpdateCleared;
    } const cases[] = {
        {"default", false, false, {},
         {"a.rpm", "B.RPM", "bp001.xml", "firmware-07-x.scexe", "vob-2.5.0-1.linux.x86_64.rpm"}, {}, true},
        {"default debranded", false, true, {},
         {"a.rpm", "B.RPM", "bp001.xml", "vob-2.5.0-1.linux.x86_64.rpm"}, {}, true},
        {"self-discovery", false, false, {"other.scexe", "bp001.xml", "vob-2.3.1-1.linux.x86_64.rpm"},
         {"bp001.xml", "other.scexe"}, {}, true},
        {"install set", true, false, {"b.rpm"}, {"a.rpm", "bp001.xml", "other.scexe"}, {"a.rpm", "other.scexe", "absent.rpm"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is removed and not prepared again, so downloadComponents() has to create it
        // itself.
        QDir(kStaging).removeRecursively();
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", true);
        m_ns.calls.clear();
        HIntentList records;
        QStringList discovered = c.discovered;
        bool nothing = false;
        EXPECT_EQ(33, m_stage->downloadComponents(kPackages, kStaging, records, discovered, c.direct, c.debranded,
                                                  nothing));
        EXPECT_FALSE(nothing);
        // Sorting without regard to case puts "a.rpm" before "B.RPM", the order in which the
        // expected lists are written.
        QStringList top = QDir(kStaging).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
        EXPECT_EQ(c.staged, top);
        // Every configuration folder comes along, whole.
        EXPECT_TRUE(QFileInfo::exists(kStaging + "/a_conf/settings/x.cfg"));
        EXPECT_TRUE(QFileInfo::exists(kStaging + "/unrelated_conf/y.cfg"));
        QStringList names;
        for (const auto& r : records) {
            bool ok = false;
            names << r->gs("filename", ok);
            EXPECT_EQ("", r->gs("name", ok));
        }
        EXPECT_EQ(c.records, names);
        EXPECT_EQ(c.selfUpdateCleared, m_ns.calls.contains("set YXVOB.IsSelfUpdate=false"));
        EXPECT_EQ("", written());
    }
}

TEST_F(StageCopies, BulkCopyOutcomes)
{
    // The bundle XML is in the folder from the start, so the rows with nothing to stage show that
    // it does not count as a component.
    put(kPackages + "/bp001.xml");
    put(kPackages + "/a.rpm", 1024);
    put(kPackages + "/b.rpm", 1024);
    // a.rpm and b.rpm total 2048 bytes and need 4096 free, so 4 blocks pass and 3 give 37. A
    // blocked copy gives 44 with the elapsed time at 7200000 and 54 one step beyond it. When
    // nothing is left to copy the result is 33, the same as for success; only the flag and the
    // state "Activated" tell the two apart.
    struct Case {
        const char* what;
        QStringList discovered;
        const char* freeBlocks;
        bool blocked;     // a.rpm already in the staging folder
        qint64 elapsed;
        int result;
        const char* state;
        QStringList additional;
        bool nothing;
    } const cases[] = {
        {"only older agents", {"yxvob-1.5.0.linux.x86_64.rpm", "bp001.xml"}, "100", false, 0, 33, "Activated", {}, true},
        {"nothing matches", {"absent.rpm"}, "100", false, 0, 33, "Activated", {}, true},
        {"room exactly", {"a.rpm", "b.rpm"}, "4", false, 0, 33, "", {}, false},
        {"one block short", {"a.rpm", "b.rpm"}, "3", false, 0, 37, "StageFailed",
         {"YXVOB.2.4.0.InsufficientDiskSpaceDetail|" + kStaging + ";4096"}, false},
        {"in the way", {"a.rpm", "b.rpm"}, "100", true, 7200000, 44, "StageFailed", {}, false},
        {"in the way past the budget", {"a.rpm", "b.rpm"}, "100", true, 7200001, 54, "StageFailed", {}, false},
    };
    put(kPackages + "/yxvob-1.5.0.linux.x86_64.rpm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(kStaging).removeRecursively();
        ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
        if (c.blocked)
            put(kStaging + "/a.rpm");
        knob("free", c.freeBlocks);
        g_elapsed = c.elapsed;
        m_ns.calls.clear();
        // The message list lives in the settings document, not in m_ns.calls, so the detail
        // written by one row would otherwise still be there in the next.
        m_ns.doc("Settings")->removeMember("AdditionalMessageIDs");
        HIntentList records;
        QStringList discovered = c.discovered;
        bool nothing = false;
        EXPECT_EQ(c.result, m_stage->downloadComponents(kPackages, kStaging, records, discovered, false, false,
                                                        nothing));
        EXPECT_EQ(c.nothing, nothing);
        EXPECT_EQ(QString(c.state), written());
        EXPECT_EQ(c.additional, additional());
        // Neither outcome may leave anything behind: the bundle XML is not staged either when
        // there is no component to copy or no room.
        if (c.nothing || c.result == 37) {
            EXPECT_EQ(c.blocked ? QStringList{"a.rpm"} : QStringList(), QDir(kStaging).entryList(QDir::Files));
        }
    }
}

// A copy that the budget stops after ten files is a time-out, not a copy.
TEST_F(StageCopies, BulkCopyStoppedByTheBudget)
{
    // Two-digit numbers give c00.rpm to c11.rpm, two files more than the ten after which the
    // elapsed time stops the copy.
    for (int i = 0; i < 12; ++i)
        put(kPackages + QString("/c%1.rpm").arg(i, 2, 10, QLatin1Char('0')));
    // The budget is already spent when the copy starts, and ten files still arrive. The time is
    // thus not checked before the first file.
    g_elapsed = 7200001;
    HIntentList records;
    QStringList discovered;
    bool nothing = false;
    EXPECT_EQ(54, m_stage->downloadComponents(kPackages, kStaging, records, discovered, false, true, nothing));
    EXPECT_EQ(10, QDir(kStaging).entryList(QDir::Files).size());
    EXPECT_TRUE(m_ns.calls.contains("set Settings.MessageID=StagingTimeOutOccurred"));
}

TEST_F(StageCopies, StagingFolderRefusedBeforeTheCopy)
{
    put(kPackages + "/a.rpm");
    QDir(kStaging).removeRecursively();
    // A folder that anyone may write to stands where the staging folder belongs. It must be
    // refused with 52 before a.rpm is copied, and the message detail must carry its path.
    QDir().mkpath(kStaging);
    ::chmod(QFile::encodeName(kStaging).constData(), 0777);
    HIntentList records;
    QStringList discovered;
    bool nothing = false;
    EXPECT_EQ(52, m_stage->downloadComponents(kPackages, kStaging, records, discovered, false, true, nothing));
    EXPECT_EQ(QStringList{"YXVOB.2.4.0.StagingDirectoryCreationFailedDetail|" + kStaging}, additional());
    EXPECT_TRUE(QDir(kStaging).entryList(QDir::Files).isEmpty());
}

// One at a time, in list order: older agents skipped, a copy in the way
// stops the walk, the bundle XML replaces the staged one after the pause.
TEST_F(StageCopies, PerComponentCopy)
{
    // The bundle XML staged is BP001.xml, not bp002.xml. The two _conf folders test the folder's
    // name: it has to be the whole component name without ".rpm", so comp-1_conf is not taken for
    // comp-1.0-1.x86_64.rpm.
    for (const char* name : {"bp002.xml", "BP001.xml", "comp-1.0-1.x86_64.rpm", "comp-1.0-1.x86_64.compsig",
                             "fw.scexe", "vob-2.2.0-1.linux.x86_64.rpm", "vobtools_2.30.exe", "late.rpm"})
        put(kPackages + "/" + name);
    put(kPackages + "/comp-1.0-1.x86_64_conf/a/b.cfg");
    put(kPackages + "/comp-1_conf/wrong.cfg");
    // In "stopped" the fw.scexe in the staged list is the blocking file itself, and late.rpm is
    // not reached. In "twice" the first copy of late.rpm blocks the second. What was copied before
    // the stop remains, yet the component list reported is empty for both.
    struct Case {
        const char* what;
        HIntentList records;
        bool blockFw;
        int result;
        QStringList staged;
        const char* granular;
    } const cases[] = {
        {"all",
         {component("VOB-2.2.0-1.linux.x86_64.rpm"), component("comp-1.0-1.x86_64.rpm", "Comp"),
          component("vobtools_2.30.exe"), component("fw.scexe"), component("../late.rpm")},
         false, 0,
         {"BP001.xml", "comp-1.0-1.x86_64.compsig", "comp-1.0-1.x86_64.rpm", "comp-1.0-1.x86_64_conf/",
          "comp-1.0-1.x86_64_conf/a/", "comp-1.0-1.x86_64_conf/a/b.cfg", "fw.scexe"},
         "comp-1.0-1.x86_64.rpm,fw.scexe"},
        {"stopped", {component("comp-1.0-1.x86_64.rpm"), component("fw.scexe"), component("late.rpm")}, true, 44,
         {"BP001.xml", "comp-1.0-1.x86_64.compsig", "comp-1.0-1.x86_64.rpm", "comp-1.0-1.x86_64_conf/",
          "comp-1.0-1.x86_64_conf/a/", "comp-1.0-1.x86_64_conf/a/b.cfg", "fw.scexe"},
         ""},
        {"twice", {component("late.rpm"), component("late.rpm")}, false, 44, {"BP001.xml", "late.rpm"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(kStaging).removeRecursively();
        ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
        // Three bytes against the one byte in the package folder, so the size checked below tells
        // the replaced XML from the old one.
        put(kStaging + "/BP001.xml", 3, "old");
        if (c.blockFw)
            put(kStaging + "/fw.scexe");
        SleepRecord::clear();
        m_ns.calls.clear();
        EXPECT_EQ(c.result, m_stage->copyApplicableComponents(c.records, kStaging, kPackages, "comp-1.0-1.x86_64.rpm"));
        EXPECT_EQ(c.staged, tree(kStaging));
        EXPECT_EQ(1, QFileInfo(kStaging + "/BP001.xml").size());
        // Exactly one pause is taken, also when the walk was stopped, and the XML is replaced in
        // that case too.
        EXPECT_EQ(std::vector<int>{10000}, SleepRecord::taken());
        EXPECT_TRUE(m_ns.calls.contains(QString("granular YXVOB.2.4.0.StageComponent (%1) whole").arg(c.granular)));
        // The 44 of this copy comes without a state write, unlike the 44 of downloadComponents(),
        // so the caller has to record the failure.
        EXPECT_EQ("", written());
    }
    // Not enough room: nothing copied, no message, no pause.
    knob("free", "0");
    SleepRecord::clear();
    m_ns.calls.clear();
    // late.rpm is one byte and needs two, so no free block is enough to refuse it. The space check
    // comes before everything else, which is why even the status calls are empty.
    EXPECT_EQ(1, m_stage->copyApplicableComponents({component("late.rpm")}, kStaging, kPackages, ""));
    EXPECT_TRUE(SleepRecord::taken().empty());
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

TEST_F(StageCopies, InapplicableComponentsRemovedByPrefix)
{
    // N-extra.rpm is not in the applicable list but starts with the prefix "N" of N.rpm, so it
    // stays. "f.scexe" keeps F.SCEXE, as letter case is ignored.
    for (const char* name : {"N.rpm", "N.compsig", "N-extra.rpm", "M.rpm", "M.compsig", "F.SCEXE", "G.scexe",
                             "notes.txt", "bp001.xml"})
        put(kStaging + "/" + name);
    put(kStaging + "/N_conf/x.cfg");
    put(kStaging + "/M_conf/x.cfg");
    HIntentList applicable = {component("N.rpm"), component("f.scexe")};
    EXPECT_EQ(0, m_stage->removeInApplicableComponents(kStaging, applicable));
    EXPECT_EQ(QStringList({"F.SCEXE", "N-extra.rpm", "N.compsig", "N.rpm", "N_conf/", "N_conf/x.cfg", "bp001.xml",
                           "notes.txt"}),
              tree(kStaging));
    HIntentList none;
    // Runs on what the first call left. With no applicable component, the remaining packages,
    // signature files and configuration folders go, while the bundle XML and notes.txt are not
    // touched.
    EXPECT_EQ(0, m_stage->removeInApplicableComponents(kStaging, none));
    EXPECT_EQ(QStringList({"bp001.xml", "notes.txt"}), tree(kStaging));
}

// A ".scexe" component's prefix is its name without those six characters:
// its signature file and both forms of its configuration folder stay, a
// neighbour one letter apart goes.
TEST_F(StageCopies, InapplicableScexeComponentsRemovedByTheirWholeBaseName)
{
    // fw_bios and fw_bioz differ only in the last letter, as do NIC and nix when case is ignored.
    // A prefix cut one character too short would keep both of a pair.
    for (const char* name : {"fw_bios.scexe", "fw_bios.compsig", "fw_bioz.scexe", "fw_bioz.compsig", "NIC.SCEXE",
                             "NIC.compsig", "nix.scexe"})
        put(kStaging + "/" + name);
    for (const char* folder : {"fw_bios_conf", "fw_bios.scexe_conf", "fw_bioz_conf", "NIC_conf", "nix_conf"})
        put(kStaging + "/" + folder + "/x.cfg");
    HIntentList applicable = {component("fw_bios.scexe"), component("NIC.SCEXE")};
    EXPECT_EQ(0, m_stage->removeInApplicableComponents(kStaging, applicable));
    EXPECT_EQ(QStringList({"NIC.SCEXE", "NIC.compsig", "NIC_conf/", "NIC_conf/x.cfg", "fw_bios.compsig",
                           "fw_bios.scexe", "fw_bios.scexe_conf/", "fw_bios.scexe_conf/x.cfg", "fw_bios_conf/",
                           "fw_bios_conf/x.cfg"}),
              tree(kStaging));
}

TEST(StageNames, ConfigurationFolderAndPlainNames)
{
    // Each ".rpm" is dropped from the name, in capitals too, so "a.RPM.rpm" gives "a_conf". A
    // ".scexe" ending stays in the folder name.
    EXPECT_EQ("comp-1.0-1.x86_64_conf", CStageCommandExecutor::configFolderName("comp-1.0-1.x86_64.rpm"));
    EXPECT_EQ("a_conf", CStageCommandExecutor::configFolderName("a.RPM.rpm"));
    EXPECT_EQ("fw.scexe_conf", CStageCommandExecutor::configFolderName("fw.scexe"));
    // A plain name has no slash and is not empty, "." or "..", so joining it to a folder cannot
    // lead out of that folder. Dots inside a name, as in "..a.rpm", are no path step and are
    // accepted.
    for (const char* refused : {"", ".", "..", "../a.rpm", "a/b.rpm", "/a.rpm"})
        EXPECT_FALSE(CStageCommandExecutor::isPlainFileName(refused)) << refused;
    for (const char* plain : {"a.rpm", "..a.rpm", "a..rpm", "a b.rpm"})
        EXPECT_TRUE(CStageCommandExecutor::isPlainFileName(plain)) << plain;
}

} // namespace

// The stage command's file copies, component selection and space checks over
// a package folder, with the df stand-in's free-space knob.
#include "CGlobal.h"
#include "CStageCommandExecutor.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <sys/stat.h>

namespace {

// SetUp deletes this folder and the staging folder recursively, so both must stay scratch paths
// that hold nothing a test run may not lose.
const QString kPackages = QStringLiteral("/var/tmp/bundle/packages");
const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");

// Makes the parent folders first, so a name such as "x64/rest/sub/redfish.conf" needs no setup of
// its own. The ASSERT returns from this helper only; the calling test records the failure and runs
// on.
void put(const QString& path, int size = 1, const QByteArray& fill = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    // The fill is repeated size times, then cut to size bytes, so the length is exact for a fill
    // of one or more bytes: "old" with size 3 gives nine bytes, cut back to "old".
    f.write(fill.repeated(size).left(size));
}

// A knob is a file whose name picks the setting and whose content is its value. It outlives the
// test that wrote it, which is why SetUp removes "free" and "fail".
void knob(const QString& name, const QByteArray& value)
{
    QDir().mkpath(QStringLiteral("/var/run/testbed/df"));
    QFile f(QStringLiteral("/var/run/testbed/df/") + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(value);
}

// Every entry under a folder, relative, sorted; folders end in "/".
QStringList tree(const QString& folder)
{
    QStringList out;
    const QDir base(folder);
    std::function<void(const QString&)> walk = [&](const QString& at) {
        // Hidden entries are listed too, so a stray dot file in staging breaks an exact
        // comparison. The name sort is case-sensitive: "RYXRegistryEN.json" comes before
        // "gatherlogs.sh" in the expected lists.
        for (const QFileInfo& e : QDir(at).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                        QDir::Name)) {
            const QString rel = base.relativeFilePath(e.absoluteFilePath());
            // A link to a folder is listed as a plain entry and not entered, so the walk stays
            // inside the tree and can't loop. A folder is written before its content, which fixes
            // the order the expected lists must follow.
            if (e.isDir() && !e.isSymLink()) {
                out << rel + QLatin1Char('/');
                walk(e.absoluteFilePath());
            } else {
                out << rel;
            }
        }
    };
    walk(folder);
    return out;
}

QSharedPointer<CHIntent> component(const QString& file, const QString& name = QString())
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm(QStringLiteral("filename"), file);
    r->amm(QStringLiteral("name"), name);
    return r;
}

// At namespace scope because the hooks set in SetUp capture nothing; SetUp resets both values for
// each test.
std::vector<int> g_sleeps;
qint64 g_elapsed = 0;

class StageCopies : public CommandTestBase
{
protected:
    void SetUp() override
    {
        // The base goes first: m_adapter and m_hox, used below to build the executor, come from
        // it.
        CommandTestBase::SetUp();
        QDir().mkpath(QStringLiteral("/var/tmp/vob"));
        ::chmod("/var/tmp/vob", 0700);
        QDir(kPackages).removeRecursively();
        QDir(kStaging).removeRecursively();
        QDir().mkpath(kPackages);
        // Staging is made by the product's own helper and not by mkpath, so the copies meet the
        // folder as that helper leaves it.
        ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
        QFile::remove(QStringLiteral("/var/run/testbed/df/free"));
        QFile::remove(QStringLiteral("/var/run/testbed/df/fail"));
        m_ns.doc("SystemInventory")->amm("HasFailedDependencies", false);
        m_ns.doc("YXVOB")->amm("IsSelfUpdate", true);
        g_sleeps.clear();
        g_elapsed = 0;
        CGlobal::setSleepHook([](int ms) { g_sleeps.push_back(ms); });
        CGlobal::setElapsedHook([] { return g_elapsed; });
        m_stage.reset(new CStageCommandExecutor(false, true, *m_adapter, *m_hox, {}, {}, false, false));
    }
    void TearDown() override
    {
        // The hooks are global to CGlobal and would otherwise stay in place for later tests. The
        // executor is then released before the base tears down the objects it was built on.
        CGlobal::setSleepHook(nullptr);
        CGlobal::setElapsedHook(nullptr);
        m_stage.reset();
        CommandTestBase::TearDown();
    }
    // The request state written, or "" when none was.
    QString written()
    {
        QString state;
        for (const QString& call : m_ns.calls)
            if (call.startsWith(QLatin1String("set Settings.RequestStatus=")))
                state = call.mid(27);
        return state;
    }

    FakeNamespaces m_ns;
    std::unique_ptr<CStageCommandExecutor> m_stage;
};

// The deployment manager's files: required files at the top and in x64, the
// signature files to the top, the REST tools only debranded, the registry
// never over an existing one.
TEST_F(StageCopies, RequiredFilesByLayout)
{
    // Some names are there to be left behind: other.txt, x64/rest/unlisted and extra.hash match no
    // list and must not turn up in staging.
    for (const char* name : {"gatherlogs.sh", "yxoncfg", "ryx820_b1.txt", "other.txt", "x64/ryx_bin_x64",
                             "x64/yxoncfg", "x64/rest/moxrest", "x64/rest/moxrest.conf", "x64/rest/sub/redfish.conf",
                             "x64/rest/unlisted", "assets/signature/ryx_linux64.hash",
                             "assets/signature/ryx_aggr_linux64.compsig", "assets/signature/extra.hash",
                             "assets/RYXRegistryEN.json"})
        put(kPackages + "/" + name);
    const QStringList required = {"gatherlogs.sh", "yxoncfg", "ryx_bin_x64", "*ryx*_b*.txt"};
    // moxrest_dwex.so is not in the package, yet the debranded case expects 0: a listed name
    // without a file is no error. redfish.conf is found a level down and keeps its "sub/" folder.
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
        // Puts a registry in the way of the copy. The call must still return 0, with the failure
        // only logged.
        if (c.registryStaged)
            put(kStaging + "/RYXRegistryEN.json", 3, "old");
        LogCapture log;
        EXPECT_EQ(0, m_stage->copyRequiredFiles(kPackages, kStaging, c.debranded, required, rest));
        EXPECT_EQ(c.expected, tree(kStaging));
        EXPECT_EQ(c.registryStaged,
                  log.messages().contains("Copying RYX message catalogue to staging directory failed"));
        // The package files were written without an execute bit, so the bit on the staged binary
        // comes from the copy step. The signature file must not get it.
        EXPECT_TRUE(QFileInfo(kStaging + "/x64/ryx_bin_x64").permissions() & QFileDevice::ExeOwner);
        EXPECT_FALSE(QFileInfo(kStaging + "/ryx_linux64.hash").permissions() & QFileDevice::ExeOwner);
        EXPECT_TRUE(m_ns.calls.contains("granular YXVOB.2.4.0.CopyingRequiredFiles () split"));
    }
    EXPECT_EQ("", written());
}

TEST_F(StageCopies, RequiredFileFailuresAndTheRestToolStatus)
{
    put(kPackages + "/gatherlogs.sh");
    put(kPackages + "/assets/RYXRegistryEN.json");
    // Without x64 the second copy fails: 1, nothing written.
    EXPECT_EQ(1, m_stage->copyRequiredFiles(kPackages, kStaging, false, {"gatherlogs.sh"}, {}));
    EXPECT_EQ(1, m_stage->copyRequiredFiles("/var/tmp/bundle/none", kStaging, false, {"gatherlogs.sh"}, {}));
    EXPECT_EQ("", written());

    // Debranded without x64/rest: the status 44, the registry still tried.
    QDir(kStaging).removeRecursively();
    ASSERT_TRUE(CGlobal::prepareStagingFolder(kStaging));
    QDir().mkpath(kPackages + "/x64");
    LogCapture log;
    // The missing x64/rest is reported through the request status and message ID, unlike the plain
    // 1 above, which leaves both unwritten.
    EXPECT_EQ(44, m_stage->copyRequiredFiles(kPackages, kStaging, true, {"gatherlogs.sh"}, {"moxrest"}));
    EXPECT_EQ("StageFailed", written());
    EXPECT_TRUE(m_ns.calls.contains("set Settings.MessageID=FileCopyError"));
    EXPECT_TRUE(log.messages().contains("Copying moxrest files to staging directory failed"));
    EXPECT_TRUE(QFileInfo::exists(kStaging + "/RYXRegistryEN.json"));

    // A status write that fails gives its own result.
    m_ns.failing = QStringList{"MessageID"};
    // The empty required list keeps gatherlogs.sh, staged by the call before, out of this one, so
    // the 1 comes from the failed MessageID write that replaces the 44.
    EXPECT_EQ(1, m_stage->copyRequiredFiles(kPackages, kStaging, true, {}, {"moxrest"}));
}

TEST_F(StageCopies, RemainingFilesAndTheDriverTree)
{
    for (const char* name : {"zoqi_en.qm", "masterdependency.xml", "x64/dwexdriver/a.ko", "x64/dwexdriver/lib/b.so"})
        put(kPackages + "/" + name);
    // zoqi_cn.qm is not in the package, and the copies below still return 0.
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
    EXPECT_EQ(44, m_stage->copyRemainingFiles(kPackages, kStaging, true, remaining));
    EXPECT_EQ("StageFailed", written());
    // Without this, written() would still find the "StageFailed" of the call before.
    m_ns.calls.clear();
    // The failed call had already staged the remaining files, and those are what stands in the way
    // here.
    EXPECT_EQ(1, m_stage->copyRemainingFiles(kPackages, kStaging, false, remaining));
    EXPECT_EQ("", written());
}

TEST_F(StageCopies, SignatureCompanionsByPattern)
{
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
        EXPECT_EQ(c.result, m_stage->copyCompsigFiles(kPackages, kStaging, c.names));
        EXPECT_EQ(c.staged, tree(kStaging));
        EXPECT_EQ(c.none, log.messages().contains("No components have compsig files"));
    }
    // Never over what is there already.
    EXPECT_TRUE(m_stage->copyCompsigFiles(kPackages, kStaging, {"b.rpm"}));
    EXPECT_FALSE(m_stage->copyCompsigFiles(kPackages, kStaging, {"b.rpm"}));
}

// Free space at the boundary: twice the total equal to the free bytes passes,
// one block less fails with the bytes required; an unreadable df passes.
TEST_F(StageCopies, SpaceChecksAtTheirEdges)
{
    put(kPackages + "/a.rpm", 1024);
    put(kPackages + "/b.scexe", 512);
    put(kPackages + "/x64/prog", 256);
    // The two present files total 1024 + 512 = 1536 bytes, so 3072 are required; missing.rpm adds
    // nothing.
    const QStringList names = {"a.rpm", "b.scexe", "missing.rpm"};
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
        // Cleared for each case, or one failing df would hide the free values after it. "free"
        // still holds "0" when the last case runs, so its passes show that "fail" wins.
        QFile::remove("/var/run/testbed/df/fail");
        if (c.freeBlocks)
            knob("free", c.freeBlocks);
        else
            knob("fail", "");
        // The 7 is a marker: a check that passes must leave the argument alone, and only a failing
        // one writes the bytes required.
        quint64 required = 7;
        EXPECT_EQ(c.comp, m_stage->checkFreeSpaceComp(kPackages, names, kStaging, required));
        EXPECT_EQ(c.comp ? 7u : 3072u, required);
        required = 7;
        EXPECT_EQ(c.deploymentManager, m_stage->checkFreeSpaceYxryx(kPackages, {"prog"}, kStaging, required));
        EXPECT_EQ(c.deploymentManager ? 7u : 1000000512u, required);

        HIntentList records = {component("a.rpm"), component("b.scexe"), component("missing.rpm")};
        // Takes the names from the records' "filename" and must agree with the plain component
        // check, so no margin is added here: "3" passes.
        EXPECT_EQ(c.comp, m_stage->checkFreeSpaceYxryxComp(kPackages, records, kStaging));
    }
    // An empty package folder still needs the margin.
    QFile::remove("/var/run/testbed/df/fail");
    knob("free", "976562");
    quint64 required = 0;
    // Nothing matches, so the total is 0 and the margin alone is required; 999999488 free bytes
    // fall 512 short.
    EXPECT_FALSE(m_stage->checkFreeSpaceYxryx("/var/tmp/bundle/empty", {"*"}, kStaging, required));
    EXPECT_EQ(1000000000u, required);
}

} // namespace

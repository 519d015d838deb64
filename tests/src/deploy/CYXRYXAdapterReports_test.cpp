// The deployment manager's reports read by the run context: the combined
// report and its filters, the staging inventory, the install details and the
// activation marks, each from small XML fixtures.
#include "CGlobal.h"
#include "CYXRYXAdapter.h"
#include "CYXToolsDeployResultNS.h"
#include "CYXToolsSystemInventoryNS.h"
#include "LogCapture.h"
#include "RyxHooks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace {

// The name a debranded context looks for; a branded one expects the YXRYX prefix instead, so one
// report of each kind can lie side by side.
const char kReport[] = "RYX_Combined_Report_1.xml";

// One needs-install component.
QString comp(const QString& file, const QString& name, const QString& version = "1.0",
             const QString& reboot = "No", const QString& installed = "0.9")
{
    // A null reboot text leaves the element out, while an empty one writes an empty element; the
    // inventory test depends on that difference. The texts go in unescaped, so callers must pass
    // them without XML special characters.
    return QString("<component><filename>%1</filename><name>%2</name><version>%3</version>"
                   "<installedversion>%4</installedversion>%5</component>")
        .arg(file, name, version, installed,
             reboot.isNull() ? QString() : "<reboot_required>" + reboot + "</reboot_required>");
}

// A record of the inventory section, the only place in these reports that gives a file its type.
// Components are matched to it by file name.
QString inv(const QString& file, const QString& type)
{
    return QString("<component><filename>%1</filename><typeofcomponent>%2</typeofcomponent></component>").arg(file, type);
}

// Name and version are fixed, "N " plus the file name and 3, so that a test can check how they are
// carried over.
QString failedDep(const QString& file, const QString& reason)
{
    return QString("<component><filename>%1</filename><name>N %1</name><version>3</version>"
                   "<failed_dependencies_list><failed_dependency>%2</failed_dependency></failed_dependencies_list>"
                   "</component>")
        .arg(file, reason);
}

// A combined report; a null needs list leaves the section out.
QString report(const QString& needs, const QString& inventory = QString(), bool failed = false, bool omitted = false,
               const QString& failedSection = QString())
{
    // Both flags are written whatever sections follow. A test can thus announce failed
    // dependencies without their section, or add the section without announcing it.
    QString system = QString("<has_failed_dependencies>%1</has_failed_dependencies>"
                             "<has_omitted_components>%2</has_omitted_components>")
                         .arg(failed ? "true" : "false", omitted ? "true" : "false");
    // Tests for null, not for empty: an empty text that is not null still writes the section, with
    // nothing in it. The two sections below follow the same rule.
    if (!needs.isNull())
        system += "<needs_install>" + needs + "</needs_install>";
    QString out = "<?xml version=\"1.0\"?><report><updatetobeappliedreport><system>" + system +
                  "</system></updatetobeappliedreport>";
    if (!inventory.isNull())
        out += "<inventoryreport>" + inventory + "</inventoryreport>";
    if (!failedSection.isNull())
        out += "<faileddependencyreport><system>" + failedSection + "</system></faileddependencyreport>";
    return out + "</report>";
}

// A null record gives a visible marker instead of a crash. A member that is missing reads as
// empty, so hasMember is needed where the two must be told apart.
QString member(const HSharedPtr& h, const char* name)
{
    bool ok = false;
    return h ? h->gs(name, ok) : QString("<null>");
}

// Takes one member from each record in list order, so comparing the result also checks the number
// and order of the records.
QStringList files(const HIntentList& list, const char* name = "filename")
{
    QStringList out;
    for (const HSharedPtr& h : list)
        out << member(h, name);
    return out;
}

class RyxReports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_staging = m_dir.filePath("staging");
        QDir().mkpath(m_staging);
        // The interface is built from the adapter, so the adapter has to exist first.
        m_adapter.reset(new CHOXAdapter(m_dir.path(), false, true));
        m_interface.reset(new CHOXInterface(*m_adapter, false));
    }
    // Releases in the opposite order, the interface before the adapter it was built from. Both are
    // gone before the fixture's members, the hooks and the temporary folder among them, are
    // destroyed.
    void TearDown() override
    {
        m_interface.reset();
        m_adapter.reset();
    }
    // Each call gives a context with fresh lists and flags over the same staging folder. Tests
    // keep it in their own body, so it is released before TearDown takes away the interface and
    // adapter it was given.
    std::unique_ptr<CYXRYXAdapter> context(bool debranded = true, bool offline = false)
    {
        return std::unique_ptr<CYXRYXAdapter>(
            new CYXRYXAdapter(m_staging, "/mnt/src", *m_interface, *m_adapter, offline, debranded));
    }
    void write(const QString& name, const QString& text)
    {
        // Truncate lets a loop write its next report over the last one. A failed ASSERT leaves
        // only this function, not the test that called it.
        QFile f(m_staging + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    // Reads one report in staging mode.
    int read(CYXRYXAdapter& ryx, HIntentList& out, bool verify = false)
    {
        // Cleared before each read, so a value left by an earlier case cannot pass for a result of
        // this one.
        m_agentFound = false;
        m_agentFile.clear();
        m_absent = false;
        return ryx.readComponentsfromXML(out, m_agentFound, m_agentFile, m_absent, verify);
    }

    QTemporaryDir m_dir;
    QString m_staging;
    std::unique_ptr<CHOXAdapter> m_adapter;
    std::unique_ptr<CHOXInterface> m_interface;
    RyxHooks m_hooks;
    bool m_agentFound = false;
    QString m_agentFile;
    // True after a report without a needs-install section and, in verify mode, when a single known
    // driver is all that is listed.
    bool m_absent = false;
};

// ---------------------------------------------------------------- which report

TEST_F(RyxReports, ExactlyOneReportOfTheContextsKindIsRead)
{
    const QString one = report(comp("a.exe", "A"));
    // The same content goes into each file of a case. An empty logged text matches any log, so
    // such a row checks only the result and the list.
    struct Case {
        const char* name;
        bool debranded;
        QStringList files;
        QString content;
        int result;
        const char* logged;
    };
    // The number of matching files decides, not their content: two reports of one kind are refused
    // even when identical, while one of each kind is fine. The extension counts as well, as the
    // csv row shows.
    const Case cases[] = {
        {"none", true, {}, one, 1, "The combined report xml file does not exists in"},
        {"one debranded", true, {kReport}, one, 0, "Reading the report xml file"},
        {"branded and debranded, debranded context", true, {kReport, "YXRYX_Combined_Report_1.xml"}, one, 0, ""},
        {"branded and debranded, branded context", false, {kReport, "YXRYX_Combined_Report_1.xml"}, one, 0, ""},
        {"two identical", true, {kReport, "RYX_Combined_Report_2.xml"}, one, 1,
         "There are multiple reports found, Staging will fail."},
        {"not XML", true, {kReport}, "<report><updatetobe", 1, "Error in reading the mapping file"},
        {"csv only", true, {"RYX_Combined_Report_1.csv"}, one, 1, "does not exists"},
    };
    for (const Case& c : cases) {
        // The folder is emptied for each case, because a report left from the last one would be
        // counted too.
        QDir(m_staging).removeRecursively();
        QDir().mkpath(m_staging);
        for (const QString& f : c.files)
            write(f, c.content);
        auto ryx = context(c.debranded);
        HIntentList out;
        LogCapture capture;
        EXPECT_EQ(read(*ryx, out), c.result) << c.name;
        EXPECT_TRUE(capture.records().contains(c.logged)) << c.name << capture.records().toStdString();
        // After a refused read the list must stay empty, not half filled.
        EXPECT_EQ(files(out), c.result == 0 ? QStringList{"a.exe"} : QStringList()) << c.name;
        // Only the row with two identical reports fits this, and it must be logged as an error.
        if (c.result == 1 && c.files.size() == 2) {
            EXPECT_TRUE(capture.records().contains("[ERROR]")) << c.name;
        }
    }
}

TEST_F(RyxReports, StageReadsNoReportWhenTheRunIsRefused)
{
    // The run itself is refused here (no staged program): the result is the
    // run's own and no report is read.
    write(kReport, report(comp("a.exe", "A")));
    // A second report is laid out as a trap: had stage gone on to read, the log would speak of
    // multiple reports.
    write("RYX_Combined_Report_2.xml", report(comp("a.exe", "A")));
    auto ryx = context();
    HIntentList out;
    bool found = false;
    QString file;
    LogCapture capture;
    // 98 is the code of the refused run, passed on unchanged; the log line checked below carries
    // the same number.
    EXPECT_EQ(ryx->stage(out, found, file, 60000), 98);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(capture.records().contains("multiple reports"));
    EXPECT_TRUE(capture.records().contains("RYX return code while stage is : 98"));
}

// ---------------------------------------------------------------- sections and filters

TEST_F(RyxReports, SectionsFiltersAndTypeMap)
{
    // The names in kept are checked twice, in the returned list and in the context's own. The flag
    // absent means that the section is missing, which is not the same as a section whose
    // components were all filtered out.
    struct Case {
        const char* name;
        QString xml;
        QStringList kept;
        bool absent;
        bool agentFound;
        const char* agentFile;
        const char* logged;
    };
    // f.exe has two records that differ only in the case of the type, so the check after the loop
    // can tell which one was used.
    const QString types = inv("f.exe", "Firmware") + inv("s.exe", "Software") + inv("f.exe", "firmware");
    // Old agent packages are dropped by file name and the agent's own version, 2.4.0 here, by
    // component name and version. Meeting the own version ends the filtering: vobtools_1.00.exe
    // after it stays, though the same name is removed in an earlier row. The file name has to fit
    // from its first letter, so xvob-2.3.1 is kept. Packages of a higher version stay, and the
    // first of them, vob25.exe, is the one reported.
    const Case cases[] = {
        {"no needs-install section", report(QString(), types), {}, true, false, "",
         "needs to install components is empty in the combined report"},
        {"only the agent's current package", report(comp("vob.exe", "Vob Tools", "2.4.0")), {}, false, false, "",
         "There are no needs install components in the combined report"},
        {"two built-in agent names in a row, any case",
         report(comp("VOBTOOLS_1.00.exe", "old") + comp("yxvob_agent_1.10.EXE", "old") + comp("f.exe", "F")),
         {"f.exe"}, false, false, "", "Removing VOB component[VOBTOOLS_1.00.exe]"},
        {"agent rpm patterns",
         report(comp("VOB-2.3.1-1.linux.x86_64.rpm", "x") + comp("yxvob-1.8.0.linux.x86_64.rpm", "x") +
                comp("xvob-2.3.1.linux.x86_64.rpm", "x") + comp("vob-2.4.0.linux.x86_64.rpm", "x")),
         {"xvob-2.3.1.linux.x86_64.rpm", "vob-2.4.0.linux.x86_64.rpm"}, false, false, "", ""},
        {"own version stops the walk",
         report(comp("f.exe", "F") + comp("vob.exe", "VOB TOOLS agent", "2.4.0-7") + comp("vobtools_1.00.exe", "old") +
                comp("s.exe", "S")),
         {"f.exe", "vobtools_1.00.exe", "s.exe"}, false, false, "",
         "Skipping VOB component[vob.exe] to block rewrite to lower build number"},
        {"a higher agent stays and is found first",
         report(comp("f.exe", "F") + comp("vob25.exe", "vob tools", "2.5.0") + comp("vob26.exe", "Vob Tools", "2.6.0"),
                types),
         {"f.exe", "vob25.exe", "vob26.exe"}, false, true, "vob25.exe", ""},
        {"no inventory section", report(comp("f.exe", "F")), {"f.exe"}, false, false, "",
         "There are no components in inventory report"},
    };
    for (const Case& c : cases) {
        // Overwriting the report is enough here, since each case uses the same single file name.
        write(kReport, c.xml);
        auto ryx = context();
        HIntentList out;
        LogCapture capture;
        EXPECT_EQ(read(*ryx, out), 0) << c.name;
        EXPECT_EQ(files(out), c.kept) << c.name;
        // The context keeps the filtered list as well; getInventoryResults later works from this
        // state and is not handed the list.
        EXPECT_EQ(files(ryx->needsInstallComponents), c.kept) << c.name;
        EXPECT_EQ(m_absent, c.absent) << c.name;
        EXPECT_EQ(m_agentFound, c.agentFound) << c.name;
        EXPECT_EQ(m_agentFile, QString(c.agentFile)) << c.name;
        EXPECT_TRUE(capture.records().contains(c.logged)) << c.name << capture.records().toStdString();
    }
    // The type map: a later record of the same file wins; a file without a
    // record keeps no type.
    write(kReport, report(comp("f.exe", "F") + comp("s.exe", "S") + comp("x.exe", "X"), types));
    auto ryx = context();
    HIntentList out;
    ASSERT_EQ(read(*ryx, out), 0);
    // f.exe takes "firmware", the later of its two records.
    EXPECT_EQ(files(out, "typeofcomponent"), (QStringList{"firmware", "Software", ""}));
    // Reading the type gives an empty text for x.exe either way; only hasMember shows that no type
    // was set.
    EXPECT_FALSE(out.at(2)->hasMember("typeofcomponent"));
}

TEST_F(RyxReports, FlagsAndFailedDependencies)
{
    const QString signature = CYXRYXAdapter::signatureFailureReason();
    struct Case {
        const char* name;
        QString xml;
        bool failed, omitted;
        QStringList failedFiles, signatureFiles;
        const char* logged;
    };
    // Three kinds of record: the signature reason in capitals, some other reason, and a component
    // with no reason at all. Only the first may end up among the signature failures, which also
    // shows that letter case does not matter.
    const QString deps = failedDep("a.exe", signature.toUpper()) + failedDep("b.exe", "Needs a newer driver") +
                         "<component><filename>c.exe</filename></component>";
    // Records count only when the flag announces them, so the unannounced section is ignored.
    // Without a needs-install section the read ends early and both flags stay false although the
    // report says true. A list emptied by the filters does not end it.
    const Case cases[] = {
        {"announced with records", report(comp("f.exe", "F"), QString(), true, true, deps), true, true,
         {"a.exe", "b.exe", "c.exe"}, {"a.exe"}, "Reading 3 number of failed dependency components"},
        {"announced, section missing", report(comp("f.exe", "F"), QString(), true, false), true, false, {}, {},
         "Failed to read failed dependency components from report xml file"},
        {"not announced", report(comp("f.exe", "F"), QString(), false, true, deps), false, true, {}, {}, ""},
        {"needs list emptied, flags still read", report(comp("vob.exe", "Vob Tools", "2.4.0"), QString(), true, false,
                                                        failedDep("a.exe", signature)),
         true, false, {"a.exe"}, {"a.exe"}, ""},
        {"no needs-install section: nothing else read", report(QString(), QString(), true, true, deps), false, false,
         {}, {}, ""},
    };
    for (const Case& c : cases) {
        write(kReport, c.xml);
        auto ryx = context();
        HIntentList out;
        LogCapture capture;
        // Failed dependencies do not make the read itself fail; a signature failure shows later,
        // as result 79 of getInventoryResults.
        ASSERT_EQ(read(*ryx, out), 0) << c.name;
        EXPECT_EQ(ryx->hasFailedDependencies, c.failed) << c.name;
        EXPECT_EQ(ryx->hasOmittedComponents, c.omitted) << c.name;
        // The report's filename becomes ComponentFileName in these records, the name that the
        // inventory uses too.
        EXPECT_EQ(files(ryx->failedDependencyComponents, "ComponentFileName"), c.failedFiles) << c.name;
        EXPECT_EQ(files(ryx->signatureFailedComponents, "ComponentFileName"), c.signatureFiles) << c.name;
        EXPECT_TRUE(capture.records().contains(c.logged)) << c.name;
    }
    // The record's members, an absent reason reading empty.
    write(kReport, report(comp("f.exe", "F"), QString(), true, false, deps));
    auto ryx = context();
    HIntentList out;
    ASSERT_EQ(read(*ryx, out), 0);
    const HSharedPtr first = ryx->failedDependencyComponents.at(0);
    EXPECT_EQ(member(first, "ComponentName"), "N a.exe");
    // The fixed version from failedDep, here under its inventory name.
    EXPECT_EQ(member(first, "VersionInBaseline"), "3");
    EXPECT_EQ(member(first, "ReasonForFailedDependency"), signature.toUpper());
    EXPECT_EQ(member(ryx->failedDependencyComponents.at(2), "ReasonForFailedDependency"), "");
}

TEST_F(RyxReports, VerifyModeKnownDrivers)
{
    // Two different entries of the class's own list, which must therefore hold at least eight
    // names.
    const QString driver = CYXRYXAdapter::knownDriverPackages().at(3);
    const QString other = CYXRYXAdapter::knownDriverPackages().at(7);
    struct Case {
        const char* name;
        QString needs;
        bool nothingLeft;
        QStringList pending;
    };
    // Nothing is left only when the single component is a known driver, spelled exactly as in the
    // list; in capitals it counts as any other file. Files are noted as pending only in the last
    // row, where a driver comes with others: of f.exe, the driver and s.exe, the two others
    // remain. Two drivers on their own leave none.
    const Case cases[] = {
        {"one known driver", comp(driver, "D"), true, {}},
        {"one driver in other case", comp(driver.toUpper(), "D"), false, {}},
        {"one other component", comp("f.exe", "F"), false, {}},
        {"two drivers", comp(driver, "D") + comp(other, "D"), false, {}},
        {"a driver and two others", comp("f.exe", "F") + comp(driver, "D") + comp("s.exe", "S"), false,
         {"f.exe", "s.exe"}},
    };
    for (const Case& c : cases) {
        write(kReport, report(c.needs));
        auto ryx = context();
        HIntentList out;
        ASSERT_EQ(read(*ryx, out, true), 0) << c.name;
        EXPECT_EQ(m_absent, c.nothingLeft) << c.name;
        // updateActivationResults consults this list later, to hold back files whose activation is
        // still to come.
        EXPECT_EQ(ryx->pendingActivationFiles, c.pending) << c.name;
        // The driver is not taken out of the returned list, not even when nothing else is left.
        EXPECT_FALSE(out.isEmpty()) << c.name;
    }
}

// ---------------------------------------------------------------- staging inventory

TEST_F(RyxReports, InventoryCountsRebootFlagAndSignatureResult)
{
    // The numbers of a row with written set to false are never compared, which is why one of them
    // can be -1.
    struct Case {
        const char* name;
        QString xml;
        RetCode result;
        int count, software, firmware;
        bool reboot;
        bool written;
    };
    // Letter case is mixed on purpose, as the counts must not depend on it. "Other" belongs to
    // neither count.
    const QString types = inv("f.exe", "FIRMWARE") + inv("s.exe", "software") + inv("d.exe", "Driver") +
                          inv("o.exe", "Other");
    // Holds five components despite its name. f.exe is the one firmware, s.exe and d.exe make two
    // for software and drivers, and o.exe and x.exe, which has no type record, appear only in the
    // total of 5. None of the five reboot texts asks for a reboot, "maybe" included.
    const QString four = comp("f.exe", "F", "1", "no") + comp("s.exe", "S", "1", "") + comp("d.exe", "D", "1", "n") +
                         comp("o.exe", "O", "1", "No") + comp("x.exe", "X", "1", "maybe");
    // One component asking for a reboot is enough, whether it stands first or last. A single
    // component without the reboot element keeps the inventory from being written at all, even
    // behind five good ones, while the result stays 0. The signature failure gives 79 but still
    // writes a full inventory.
    const Case cases[] = {
        {"no reboot text asks", report(four, types), 0, 5, 2, 1, false, true},
        {"YES", report(four + comp("y.exe", "Y", "1", "YES"), types), 0, 6, 2, 1, true, true},
        {"required", report(comp("y.exe", "Y", "1", "required") + four, types), 0, 6, 2, 1, true, true},
        {"last without reboot_required", report(four + comp("y.exe", "Y", "1", QString()), types), 0, -1, 0, 0, false,
         false},
        {"signature failure", report(four, types, true, true, failedDep("a.exe", CYXRYXAdapter::signatureFailureReason())),
         79, 5, 2, 1, false, true},
    };
    for (const Case& c : cases) {
        write(kReport, c.xml);
        auto ryx = context();
        HIntentList out;
        // Has to come first, because getInventoryResults takes its components and flags from what
        // this read left in the context.
        ASSERT_EQ(read(*ryx, out), 0) << c.name;
        CYXToolsSystemInventoryNS doc;
        EXPECT_EQ(ryx->getInventoryResults(doc), c.result) << c.name;
        bool ok = false;
        EXPECT_EQ(doc.hasMember("ComponentInventory"), c.written) << c.name;
        if (!c.written) {
            // The count must be missing too, so that no total stands there without its list.
            EXPECT_FALSE(doc.hasMember("ComponentCount")) << c.name;
            continue;
        }
        EXPECT_EQ(doc.gi("ComponentCount", ok), c.count) << c.name;
        EXPECT_EQ(doc.gi("SoftwareAndDriverComponentCount", ok), c.software) << c.name;
        EXPECT_EQ(doc.gi("FirmwareComponentCount", ok), c.firmware) << c.name;
        EXPECT_EQ(doc.gb("RebootRequiredAfterDeploy", ok), c.reboot) << c.name;
        EXPECT_EQ(doc.gs("NodeStatus", ok), "ReadyToDeploy") << c.name;
        // Comparing with 79 works because only that row announces failed dependencies and omitted
        // components.
        EXPECT_EQ(doc.hasMember("FailedDependencyComponents"), c.result == 79) << c.name;
        EXPECT_EQ(doc.hasMember("FailedDependencyVerificationFailedComponents"), c.result == 79) << c.name;
        EXPECT_EQ(doc.gb("HasOmittedComponents", ok), c.result == 79) << c.name;
    }
    // The records: types unchanged, "NotInstalled" for an empty installed version.
    write(kReport, report(comp("f.exe", "F", "2.0", "Yes", "") + comp("x.exe", "X"), types));
    auto ryx = context();
    HIntentList out;
    ASSERT_EQ(read(*ryx, out), 0);
    CYXToolsSystemInventoryNS doc;
    ASSERT_EQ(ryx->getInventoryResults(doc), 0);
    bool ok = false;
    const HIntentList records = doc.ghl("ComponentInventory", ok);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(member(records[0], "ComponentFileName"), "f.exe");
    EXPECT_EQ(member(records[0], "ComponentName"), "F");
    // The type is copied as the report spells it; ignoring letter case applies to the counting
    // alone.
    EXPECT_EQ(member(records[0], "ComponentType"), "FIRMWARE");
    EXPECT_EQ(member(records[0], "VersionInBaseline"), "2.0");
    EXPECT_EQ(member(records[0], "InstalledVersion"), "NotInstalled");
    EXPECT_EQ(member(records[0], "RebootRequired"), "Yes");
    EXPECT_EQ(member(records[1], "ComponentType"), "");
    EXPECT_EQ(member(records[1], "InstalledVersion"), "0.9");
}

TEST_F(RyxReports, EmptiedListWritesOnlyACountOfZero)
{
    // Holds only the agent's own version, which the filter removes, so the section is present but
    // its list ends up empty.
    write(kReport, report(comp("vob.exe", "Vob Tools", "2.4.0")));
    auto ryx = context();
    HIntentList out;
    ASSERT_EQ(read(*ryx, out), 0);
    CYXToolsSystemInventoryNS doc;
    const QStringList before = doc.getMemberList();
    EXPECT_EQ(ryx->getInventoryResults(doc), 0);
    bool ok = false;
    EXPECT_EQ(doc.gi("ComponentCount", ok), 0);
    // Compared with the size before the call, since a new document may have members of its own.
    // Exactly one, the count, may be added.
    EXPECT_EQ(doc.getMemberList().size(), before.size() + 1);
}

TEST_F(RyxReports, CompareComponentsWithSkipListAndLetterCase)
{
    // Only the names matter, so any content will do. Their letter case differs from the
    // inventory's to show that it is ignored.
    write("A.EXE", "x");
    write("b.exe", "x");
    auto records = [](const QStringList& names) {
        CYXToolsSystemInventoryNS doc;
        HIntentList list;
        for (const QString& n : names) {
            HSharedPtr r(new CHIntent());
            r->amm("ComponentFileName", n);
            list << r;
        }
        // Without names the member is left out altogether, which is the case of a document that
        // was never filled.
        if (!names.isEmpty())
            doc.amm("ComponentInventory", list, true);
        return doc;
    };
    struct Case {
        QStringList inventory, skip;
        RetCode result;
    };
    // c.exe is not in the folder and gives 1, until the skip list excuses it, again in another
    // letter case. A document without an inventory is a failure, not a match of nothing with
    // nothing.
    const Case cases[] = {
        {{"a.exe", "B.EXE"}, {}, 0},
        {{"a.exe", "c.exe"}, {}, 1},
        {{"a.exe", "c.exe"}, {"C.exe"}, 0},
        {{}, {}, 1},
    };
    auto ryx = context();
    for (const Case& c : cases) {
        CYXToolsSystemInventoryNS doc = records(c.inventory);
        QStringList skip = c.skip;
        EXPECT_EQ(ryx->compareComponents(doc, skip), c.result) << c.inventory.join(",").toStdString();
    }
}

// ---------------------------------------------------------------- install details

QString result(const QString& name, const QString& installed, const QString& previous, const QString& code,
               const QString& success, const QString& returnCode)
{
    // ComponentName carries the file name, which is matched with ComponentFileName in the
    // inventory. The description becomes the ComponentName of a newly built list.
    return QString("<Component><ComponentName>%1</ComponentName><ComponentDescription>D %1</ComponentDescription>"
                   "<InstalledVersion>%2</InstalledVersion><PreviousVersion>%3</PreviousVersion>"
                   "<ResultCode>%4</ResultCode><IsComponentSuccess>%5</IsComponentSuccess>"
                   "<ComponentReturnCode>%6</ComponentReturnCode></Component>")
        .arg(name, installed, previous, code, success, returnCode);
}

// A null text leaves its element out, an empty one writes it empty. The default count of 3 differs
// from the staged total of 4, so a test can tell which of the two was used.
QString details(const QString& node, const QString& components, const QString& count = "3")
{
    QString out = "<installdetails><IsInstallerSuccess>true</IsInstallerSuccess>"
                  "<HasOmittedComponents>true</HasOmittedComponents><HasFailedDependencies>true</HasFailedDependencies>";
    if (!node.isNull())
        out += "<NodeReturnCode>" + node + "</NodeReturnCode>";
    if (!count.isNull())
        out += "<ComponentCount>" + count + "</ComponentCount>";
    if (!components.isNull())
        out += "<ComponentResults>" + components + "</ComponentResults>";
    return out + "</installdetails>";
}

// What staging would have left: four records, and counts of 3 and 1 that are set by hand and do
// not follow from the records. "Old" marks each record, so one that was not touched can be
// recognised.
CYXToolsSystemInventoryNS stagedInventory()
{
    CYXToolsSystemInventoryNS doc;
    HIntentList list;
    for (const char* n : {"a.exe", "b.exe", "vob.exe", "c.exe"}) {
        HSharedPtr r(new CHIntent());
        r->amm("ComponentFileName", QString(n));
        r->amm("ComponentType", QString("Firmware"));
        r->amm("DeploymentResult", QString("Old"));
        list << r;
    }
    doc.amm("ComponentInventory", list, true);
    doc.amm("FirmwareComponentCount", 3);
    doc.amm("SoftwareAndDriverComponentCount", 1);
    return doc;
}

TEST_F(RyxReports, NodeCodesGiveStatusResultAndRebootFlag)
{
    struct Case {
        QString node;
        const char* status;
        RetCode result;
    };
    // 255 and -1 are the same byte read without and with a sign, 256 - 1, and so are 252 and -4,
    // 256 - 4; each pair must give the same status. A missing, empty or non-numeric code is
    // Unknown. Result 1 is shared by Unknown and CommandFailed, so only the status tells them
    // apart.
    const Case cases[] = {
        {"0", "Success", 2},     {"1", "SuccessRebootRequired", 3}, {"2", "Unknown", 1},
        {"3", "UptoDate", 4},    {"255", "GeneralFailure", 5},     {"-1", "GeneralFailure", 5},
        {"-4", "CommandFailed", 1}, {"252", "CommandFailed", 1},   {QString(), "Unknown", 1},
        {"", "Unknown", 1},      {"one", "Unknown", 1},
    };
    auto ryx = context();
    for (const Case& c : cases) {
        // The document is changed in place, so each code starts from a new one.
        CYXToolsSystemInventoryNS doc = stagedInventory();
        // The null components text leaves the results section out, so only the values for the
        // whole node are applied.
        const HSharedPtr xml = CHIntent::toHIntentFromNormalXML(details(c.node, QString()));
        LogCapture capture;
        EXPECT_EQ(ryx->applyInstallDetails(xml, "r.xml", doc), c.result) << c.node.toStdString();
        bool ok = false;
        EXPECT_EQ(doc.gs("NodeStatus", ok), c.status) << c.node.toStdString();
        EXPECT_EQ(doc.gb("RebootRequiredAfterDeploy", ok), c.result == 3) << c.node.toStdString();
        EXPECT_TRUE(doc.gb("IsInstallerSuccess", ok));
        EXPECT_TRUE(doc.gb("HasOmittedComponents", ok));
        // Without results the inventory and the report's count stand.
        EXPECT_EQ(doc.gi("ComponentCount", ok), 3);
        EXPECT_EQ(member(doc.ghl("ComponentInventory", ok).at(0), "DeploymentResult"), "Old");
        EXPECT_TRUE(capture.records().contains("ComponentResults section is empty in file r.xml"));
    }
}

// Built to hit the special cases together: a.exe comes twice with different versions, b.exe fails,
// and x.exe is not in the staged inventory. The staged vob.exe and c.exe have no result here.
const QString kResults = result("a.exe", "", "", "1", "true", "SuccessRebootRequired") +
                         result("b.exe", "2", "1", "2", "false", "Failed") +
                         result("a.exe", "5", "4", "0", "true", "Success") + result("x.exe", "9", "", "1", "1", "Success");

TEST_F(RyxReports, ExistingInventoryPathSparesTheAgentsEntry)
{
    // Written in capitals while the staged record is vob.exe, so the agent's entry must be found
    // whatever the letter case.
    m_hooks.agentString["VOBCompName"] = "VOB.EXE";
    auto ryx = context();
    CYXToolsSystemInventoryNS doc = stagedInventory();
    LogCapture capture;
    EXPECT_EQ(ryx->applyInstallDetails(CHIntent::toHIntentFromNormalXML(details("0", kResults)), "r.xml", doc), 2);
    bool ok = false;
    const HIntentList records = doc.ghl("ComponentInventory", ok);
    // x.exe has a result but no staged record and is not added; this path only updates what is
    // there.
    ASSERT_EQ(records.size(), 4);
    // The later result of a repeated name wins.
    EXPECT_EQ(member(records[0], "InstalledVersion"), "5");
    EXPECT_EQ(member(records[0], "PreviousInstalledVersion"), "4");
    EXPECT_EQ(member(records[0], "DeploymentResult"), "Success");
    EXPECT_EQ(member(records[1], "DeploymentResult"), "Failed");
    // The agent's own entry keeps its old result. c.exe, equally without a result, is marked as
    // not selected.
    EXPECT_EQ(member(records[2], "DeploymentResult"), "Old");
    EXPECT_EQ(member(records[3], "DeploymentResult"), "ComponentNotSelectedForDeploy");
    // b.exe is listed because its IsComponentSuccess is false.
    EXPECT_EQ(doc.gsl("FailedComponents", ok), QStringList{"b.exe"});
    // The report says true, but on this path the flag is not carried over; a newly built list does
    // get it.
    EXPECT_FALSE(doc.hasMember("HasFailedDependencies"));
    // The staging counts stand and make the total.
    EXPECT_EQ(doc.gi("ComponentCount", ok), 4);
    EXPECT_TRUE(capture.records().contains("Component b.exe IsComponentSuccess flag is 0"));
}

TEST_F(RyxReports, DirectDeployOrFleetRequestorBuildsANewList)
{
    struct Case {
        bool direct;
        const char* requestor;
        bool rebuilt;
    };
    // Either the setting or the requestor is enough. The requestor is compared without regard to
    // letter case, but the shorter name in the last row does not qualify.
    const Case cases[] = {{true, "Self", true}, {false, "mox corbex PACK", true}, {false, "Mox Corbex", false}};
    for (const Case& c : cases) {
        // The hooks live as long as the test, so each pass sets the values anew.
        m_hooks.settingsBool["DirectDeploy"] = c.direct;
        m_hooks.agentString["OperationRequestor"] = c.requestor;
        m_hooks.agentString["VOBCompName"] = "vob.exe";
        auto ryx = context();
        // A staged inventory is supplied in the rebuilding cases too, to show that it is replaced
        // and not merged.
        CYXToolsSystemInventoryNS doc = stagedInventory();
        EXPECT_EQ(ryx->applyInstallDetails(CHIntent::toHIntentFromNormalXML(details("1", kResults)), "r.xml", doc), 3);
        bool ok = false;
        const HIntentList records = doc.ghl("ComponentInventory", ok);
        EXPECT_EQ(doc.hasMember("HasFailedDependencies"), c.rebuilt) << c.requestor;
        // When the existing list is kept, the total is again 3 + 1 from the staged counts and not
        // the report's 3.
        EXPECT_EQ(doc.gi("ComponentCount", ok), c.rebuilt ? 0 : 4) << c.requestor;
        if (!c.rebuilt)
            continue;
        EXPECT_EQ(doc.gi("FirmwareComponentCount", ok), 0);
        ASSERT_EQ(records.size(), 4);
        // One record for each result in report order: a.exe stays in twice and x.exe is included,
        // while staged files without a result are gone.
        EXPECT_EQ(files(records, "ComponentFileName"), (QStringList{"a.exe", "b.exe", "a.exe", "x.exe"}));
        EXPECT_EQ(member(records[0], "ComponentName"), "D a.exe");
        // The first result for a.exe has empty versions, and both read as not installed.
        EXPECT_EQ(member(records[0], "InstalledVersion"), "NotInstalled");
        EXPECT_EQ(member(records[0], "PreviousInstalledVersion"), "NotInstalled");
        // Follows ResultCode, where 1 means yes: the codes are 1, 2, 0 and 1. The return text does
        // not decide, since x.exe says "Success" and still needs a reboot.
        EXPECT_EQ(files(records, "RebootRequired"), (QStringList{"Yes", "No", "No", "Yes"}));
        EXPECT_EQ(member(records[1], "DeploymentResult"), "Failed");
        EXPECT_EQ(member(records[3], "ComponentType"), "");
        EXPECT_EQ(member(records[3], "VersionInBaseline"), "");
        EXPECT_EQ(doc.gsl("FailedComponents", ok), QStringList{"b.exe"});
    }
}

TEST_F(RyxReports, TotalWithMissingCounts)
{
    // The two flags say which staged counts remain in the document. A total of 3 comes up twice
    // for different reasons: once as the firmware count alone, once as the report's own number
    // when both counts are missing.
    struct Case {
        bool firmware, software;
        int total;
    };
    // The report's count is 3; the staged counts are 3 and 1.
    for (const Case& c : {Case{true, true, 4}, Case{true, false, 3}, Case{false, true, 1}, Case{false, false, 3}}) {
        m_hooks.agentString["VOBCompName"] = "vob.exe";
        CYXToolsSystemInventoryNS doc = stagedInventory();
        if (!c.firmware)
            doc.removeMember("FirmwareComponentCount");
        if (!c.software)
            doc.removeMember("SoftwareAndDriverComponentCount");
        auto ryx = context();
        ryx->applyInstallDetails(CHIntent::toHIntentFromNormalXML(details("0", kResults)), "r.xml", doc);
        bool ok = false;
        EXPECT_EQ(doc.gi("ComponentCount", ok), c.total) << c.firmware << c.software;
    }
    // Results without a component: the inventory stays, the total is made.
    CYXToolsSystemInventoryNS doc = stagedInventory();
    LogCapture capture;
    // The made-up element keeps the results section from being empty, so the code gets past that
    // check and finds no component in it.
    context()->applyInstallDetails(CHIntent::toHIntentFromNormalXML(details("0", "<x/>")), "r.xml", doc);
    bool ok = false;
    EXPECT_EQ(doc.gi("ComponentCount", ok), 4);
    EXPECT_TRUE(capture.records().contains("No components found in r.xml"));
}

TEST_F(RyxReports, ExistingPathWithoutInventoryOrAgentName)
{
    CYXToolsSystemInventoryNS empty;
    // The result itself is well formed, so the missing inventory is what makes the call fail.
    HIntentList results{CHIntent::toHIntentFromNormalXML(result("a.exe", "1", "1", "0", "true", "Success"))};
    LogCapture capture;
    // Called directly, without applyInstallDetails, to see this step's own result. No agent name
    // is set up in the hooks here.
    EXPECT_EQ(context()->updateExistingComponentDetailsList(results, empty), 1);
    EXPECT_TRUE(capture.records().contains("[ERROR]"));
    EXPECT_TRUE(capture.records().contains("Failed to read ComponentInventory from systeminventory"));
    // A failed update must not leave an empty inventory behind.
    EXPECT_FALSE(empty.hasMember("ComponentInventory"));
}

// ---------------------------------------------------------------- activation

TEST_F(RyxReports, ActivationMarksRebootPendingComponents)
{
    auto inventory = [] {
        CYXToolsSystemInventoryNS doc;
        HIntentList list;
        // Two wordings ask for a reboot and must be recognised in any letter case. c.exe failed
        // and may never turn into a success.
        const std::pair<const char*, const char*> rows[] = {
            {"a.exe", "SUCCESSREBOOTREQUIRED"},
            {"b.exe", "success, Reboot Required to activate new version"},
            {"c.exe", "Failed"},
            {"d.exe", "SuccessRebootRequired"}};
        for (const auto& r : rows) {
            HSharedPtr h(new CHIntent());
            h->amm("ComponentFileName", QString(r.first));
            h->amm("DeploymentResult", QString(r.second));
            list << h;
        }
        doc.amm("ComponentInventory", list, true);
        return doc;
    };
    struct Case {
        bool offline, markAll;
        QStringList successes;
    };
    // d.exe is held back because it is pending, unless the context is offline or the caller marks
    // everything.
    const Case cases[] = {
        {false, false, {"a.exe", "b.exe"}},
        {true, false, {"a.exe", "b.exe", "d.exe"}},
        {false, true, {"a.exe", "b.exe", "d.exe"}},
    };
    for (const Case& c : cases) {
        auto ryx = context(true, c.offline);
        // "A.EXE" does not hold back a.exe, which is still marked in the first case: pending names
        // are compared with their letter case.
        ryx->pendingActivationFiles = QStringList{"d.exe", "A.EXE"};
        CYXToolsSystemInventoryNS doc = inventory();
        // Marking changes the records inside the document, so each case builds its own.
        EXPECT_EQ(ryx->updateActivationResults(doc, c.markAll), 0);
        bool ok = false;
        EXPECT_EQ(doc.gs("NodeStatus", ok), "Success");
        QStringList successes;
        for (const HSharedPtr& h : doc.ghl("ComponentInventory", ok))
            if (member(h, "DeploymentResult") == "Success")
                successes << member(h, "ComponentFileName");
        EXPECT_EQ(successes, c.successes) << c.offline << c.markAll;
    }
    // Nothing pending: 1 with mark-all, 0 without.
    for (bool markAll : {true, false}) {
        auto ryx = context();
        CYXToolsSystemInventoryNS doc = inventory();
        // This first call marks the three records waiting for a reboot, so the second one finds
        // nothing left to do.
        EXPECT_EQ(ryx->updateActivationResults(doc, true), 0);
        EXPECT_EQ(ryx->updateActivationResults(doc, markAll), markAll ? 1 : 0);
    }
    CYXToolsSystemInventoryNS empty;
    LogCapture capture;
    EXPECT_EQ(context()->updateActivationResults(empty, true), 1);
    bool ok = false;
    // The node status is set to success even though the missing inventory makes the call return 1.
    EXPECT_EQ(empty.gs("NodeStatus", ok), "Success");
    EXPECT_TRUE(capture.records().contains("Failed to read ComponentInventory from systeminventory"));
}

// ---------------------------------------------------------------- component map

TEST_F(RyxReports, ComponentMapOnlyIntoACheckedStagingFolder)
{
    // An escaped ampersand and a letter outside ASCII, to check that both come through writing and
    // reading the file.
    HIntentList components{CHIntent::toHIntentFromNormalXML("<c><filename>a.exe</filename><name>A &amp; Ä</name></c>"),
                           CHIntent::toHIntentFromNormalXML("<c><filename>b.exe</filename><name>B</name></c>")};
    // The temporary folder is the tester's own, not root's: refused when the
    // tests do not run as root.
    m_hooks.agentString["StagingDirectory"] = m_staging;
    auto ryx = context();
    // The expectation comes from the same folder check, where an empty text means no objection, so
    // the test holds for root and for other users.
    const bool allowed = CGlobal::checkStagingFolder(m_staging).isEmpty();
    LogCapture capture;
    EXPECT_EQ(ryx->writeComponentMappingToXML(components), allowed);
    if (!allowed) {
        EXPECT_TRUE(capture.records().contains("The component map is not written"));
        EXPECT_FALSE(QFile::exists(m_staging + "/componentMapping.xml"));
        return;
    }
    // An empty list is refused and must leave the file of the call before in place, since the next
    // step reads it.
    EXPECT_FALSE(ryx->writeComponentMappingToXML({}));
    const HSharedPtr map = CHIntent::toHIntentFromNormalXMLFile(m_staging + "/componentMapping.xml");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->getName(), "ComponentMap");
    map->changeBasicToList("Component");
    bool ok = false;
    // The names come back unescaped and in the order given, now under ComponentName.
    EXPECT_EQ(files(map->ghl("Component", ok), "ComponentName"), (QStringList{"A & Ä", "B"}));
}

} // namespace

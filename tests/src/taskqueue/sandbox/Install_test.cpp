/*
 * Builds component archives in the staging folder, hands them to deploy() and compares the outcome
 * with what the test programs recorded about their own calls. A firmware component is judged by
 * the exit status of its program, a bundle by the text that esxcli prints. The tests share the
 * staging folder, the component log and the call records, so most of them take a snapshot of the
 * folder first and demand the same tree afterwards. deploy() gets true as its last argument where
 * an audit event is expected and false where there must be none.
 */
#include "InstallFixture.h"

namespace {

using namespace installtest;

const QString kFirmwareZip = QStringLiteral("gzip-fw.zip");
const QString kFirmwareDir = kStaging + QStringLiteral("/gzip-fw");
const QString kFirmwareExe = kFirmwareDir + QStringLiteral("/gzip-fw.vmexe");

// Tells the two esxcli calls apart by their first four arguments: a check begins with software
// sources vib list, an installation with software vib install. mid() copes with a shorter list,
// which then simply does not match.
bool isCheck(const Json::Value& call)
{
    return argsOf(call).mid(0, 4) == QStringList({"software", "sources", "vib", "list"});
}

// The archives the bundle check ran on, relative to the staging folder, and the installs.
QStringList checkedZips(const std::vector<Json::Value>& esxcli)
{
    // A check reads software sources vib list -d and then the path, so the path is at index 5.
    // value() gives an empty string when a call is shorter, where an index operator would run past
    // the end. The order of the calls is kept, as the expectations compare whole lists.
    QStringList checked;
    for (const Json::Value& call : esxcli)
        if (isCheck(call))
            checked << QDir(kStaging).relativeFilePath(argsOf(call).value(5));
    return checked;
}
// Everything that is not a check counts as an installation, so an esxcli command nobody expected
// also upsets the counts made on this list.
std::vector<Json::Value> installs(const std::vector<Json::Value>& esxcli)
{
    std::vector<Json::Value> found;
    for (const Json::Value& call : esxcli)
        if (!isCheck(call))
            found.push_back(call);
    return found;
}

// What the stand-in prints for an installation of that bundle under the current knobs.
QString consoleOf(const QString& bundlePath)
{
    QProcess esxcli;
    // Standard error is folded into standard output, so that readAll() below returns both as one
    // text.
    esxcli.setProcessChannelMode(QProcess::MergedChannels);
    esxcli.start(QStringLiteral("esxcli"), {"software", "vib", "install", "-d", bundlePath});
    // A limit of -1 waits until the program ends, however long that takes; reading earlier could
    // return only part of the text.
    esxcli.waitForFinished(-1);
    const QString text = QString::fromUtf8(esxcli.readAll());
    // The result is dropped on purpose: reading takes the records away, and without this the call
    // made here would be counted with the installation that deploy() runs later.
    esxcliCalls();
    return text;
}

// The exit status comes back unchanged as the result, while the key and the audit status are
// mapped from it. Only 0, 1 and 2 keep their number as audit status, the others give -1: 2 and 3
// share the key AlreadyUpToDate but report 2 and -1. The number 6 occurs twice: as an exit status
// it gives 6 and UpdateDependencyFailure, as a signal it gives -1 and UpdateFailed.
TEST_F(InstallSandbox, FirmwareExitStatusGivesResultKeyStatusAndTheComponentLog)
{
    enum Kind { EXITS, KILLED, UNSTARTABLE };
    const struct Row {
        int exit;  // the exit status, or the signal that ends it
        Kind kind;
        // What deploy() returns: the program's own status, -1 after a signal, and 93 when the
        // program could not be started.
        int result;
        const char* key;
        // The status in the audit event, which is not the same as the result.
        int status;
    } rows[] = {
        {0, EXITS, 0, "Success", 0},
        {1, EXITS, 1, "SystemResetRequired", 1},
        {2, EXITS, 2, "AlreadyUpToDate", 2},
        {3, EXITS, 3, "AlreadyUpToDate", -1},
        {5, EXITS, 5, "UpdateCancelled", -1},
        {6, EXITS, 6, "UpdateDependencyFailure", -1},
        {100, EXITS, 100, "InternalError", -1},
        {42, EXITS, 42, "UpdateFailed", -1},
        {6, KILLED, -1, "UpdateFailed", -1},
        {0, UNSTARTABLE, 93, "UpdateFailed", -1},
    };
    // Taken before the first component is placed, so each row has to bring the folder back to this
    // state and a leftover also fails the rows behind it.
    const QMap<QString, QString> before = tree(kStaging);
    // The component log is not emptied between the runs: after the third row it must hold three
    // banners. The unstartable row counts too, because the banner is written although no program
    // output follows.
    int banners = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.exit) + (row.kind == KILLED ? " killed" : row.kind == UNSTARTABLE ? " unstartable" : ""));
        const bool startable = row.kind != UNSTARTABLE;
        // The tab and the two kinds of line end must come back unchanged in the log. The bundle
        // test below differs here: it expects CRLF turned into LF.
        const std::string written = "flashing " + std::to_string(row.exit) + "\n\tstep one\r\n";
        // For a killed program row.exit is passed as the signal number; for an unstartable one
        // neither the number nor the text is used.
        const Json::Value program = row.kind == EXITS    ? firmware("gzip-fw.vmexe", row.exit, written)
                                    : row.kind == KILLED ? killed("gzip-fw.vmexe", row.exit, written)
                                                         : unstartable("gzip-fw.vmexe");
        // The readme and the docs folder are there for the mode checks below, which show that
        // unpacking and starting leave the other entries' modes alone.
        ASSERT_TRUE(makeComponent(kStaging + QLatin1Char('/') + kFirmwareZip,
                                  {program, file("readme.txt", "notes"), folder("docs/"), file("docs/a.txt")}));
        // An empty parameter list makes the firmware road fall back on -s -f, which the log lines
        // and the recorded arguments below confirm.
        const Outcome o = deploy(kFirmwareZip, {}, true);

        EXPECT_EQ(o.result, row.result);
        EXPECT_EQ(o.key, QLatin1String(row.key));
        // With a program that never started, the run's part of the log is the banner alone.
        const QString log = LOG_ENTRY_TAG + (startable ? QString::fromStdString(written) : QString());
        EXPECT_EQ(o.log, log) << "what the run wrote after its own banner";
        expectAudit(o, kFirmwareZip, row.status, log);
        EXPECT_EQ(QString::fromUtf8(readAll(KWO_LOG_FILE)).count(LOG_ENTRY_TAG), ++banners) << "a banner per run";
        EXPECT_EQ(tree(kStaging), before) << "component and extraction folder gone, the older folder as it was";
        EXPECT_TRUE(o.mainLog.contains(QStringLiteral("Setting the default hw component parameters -s -f")));
        EXPECT_TRUE(o.mainLog.contains(
            QStringLiteral("Deploying component (gzip-fw.vmexe) using command (%1 -s -f)").arg(kFirmwareExe)));

        // Each startable row expects exactly one record, so those of the rows before must be gone
        // by now.
        const std::vector<Json::Value> ran = firmwareCalls();
        if (row.kind == KILLED) {
            EXPECT_TRUE(o.mainLog.contains(QStringLiteral("The component executable %1 was ended by a signal").arg(kFirmwareExe)));
        }
        // A program that did not start has left no record, so the checks on ran[0] must be skipped
        // for it.
        if (!startable) {
            EXPECT_TRUE(ran.empty());
            EXPECT_TRUE(o.mainLog.contains(QStringLiteral("Unable to start the component executable ") + kFirmwareExe));
            continue;
        }
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_EQ(qs(ran[0]["program"]), kFirmwareExe);
        // The program runs inside its extraction folder, unlike esxcli, which stays in the agent's
        // current folder.
        EXPECT_EQ(qs(ran[0]["cwd"]), kFirmwareDir);
        EXPECT_EQ(argsOf(ran[0]), QStringList({"-s", "-f"}));
        // Only the executable gained its owner's execute bit.
        EXPECT_EQ(ran[0]["mode"].asUInt(), m_fileMode | 0100);
        // Neither the extraction folder nor the staging folder above it may have its mode changed
        // for the run.
        EXPECT_EQ(ran[0]["dir_mode"].asUInt(), m_dirMode);
        EXPECT_EQ(ran[0]["parent_mode"].asUInt(), m_dirMode);
        EXPECT_EQ(ran[0]["siblings"]["readme.txt"].asUInt(), m_fileMode);
        EXPECT_EQ(ran[0]["siblings"]["docs"].asUInt(), m_dirMode);
    }
    EXPECT_TRUE(esxcliCalls().empty()) << "a firmware component is not checked as a bundle";
}

// Each folder must hold exactly one candidate zip, with metadata.zip not counted. The candidate is
// checked; if it is no bundle, it is unpacked into a folder named after its stem and the search
// goes on there. In the level 4 row drv.zip gives drv, a.zip gives drv/a and b.zip gives drv/a/b;
// c.zip is still checked there but no longer unpacked, which makes three checks and result 93.
TEST_F(InstallSandbox, BundleFoundWithinThreeLevelsByTheCandidateRules)
{
    const QString at = kStaging;
    const struct Row {
        const char* what;
        // The ending of the component itself must be lower case to be cut off: DRV.ZIP and drv.tar
        // would give a folder with the name of the file that is already there. For a zip inside
        // the component the case does not matter, as gzip-b.ZIP shows.
        QString name;
        std::vector<Json::Value> entries;  // empty: no component file at all
        int result;
        // The paths in the order of their checks. The list is empty when the search stops before a
        // check, for example with two candidates in the first folder.
        QStringList checked;
        QString installed;
        // Parts of the main log that must occur; an empty list demands no special line.
        QStringList logged;
    } rows[] = {
        {"level 1", "drv.zip", {bundle("offline-bundle.zip"), file("readme.txt")}, 0, {"drv/offline-bundle.zip"},
         "drv/offline-bundle.zip",
         {"Component bundle identified is offline-bundle.zip at location " + at + "/drv"}},
        {"level 2", "drv.zip", {zip("gzip-outer.zip", {bundle("bundle.zip"), file("notes.txt")})}, 0,
         {"drv/gzip-outer.zip", "drv/gzip-outer/bundle.zip"}, "drv/gzip-outer/bundle.zip",
         {"Zip file [" + at + "/drv/gzip-outer.zip] is not a bundle zip file"}},
        {"level 3, the last one unpacked", "drv.zip", {zip("a.zip", {zip("b.zip", {bundle("bundle.zip")})})}, 0,
         {"drv/a.zip", "drv/a/b.zip", "drv/a/b/bundle.zip"}, "drv/a/b/bundle.zip", {}},
        {"level 4", "drv.zip", {zip("a.zip", {zip("b.zip", {zip("c.zip", {bundle("bundle.zip")})})})}, 93,
         {"drv/a.zip", "drv/a/b.zip", "drv/a/b/c.zip"}, QString(),
         {"Component drv.zip at location " + at + " has 4 number zip nesting levels, expected zip nesting level is 3"}},
        {"metadata.zip passed over", "drv.zip", {zip("metadata.zip", {file("vmware.xml")}), bundle("gzip-b.ZIP")}, 0,
         {"drv/gzip-b.ZIP"}, "drv/gzip-b.ZIP", {}},
        {"two candidates", "drv.zip", {bundle("a.zip"), bundle("b.zip"), zip("metadata.zip", {file("m")})}, 93, {},
         QString(),
         {"One zip file is expected in path " + at + "/drv, but 2 number of zip files found",
          "Unable find bundle zip file at location[" + at + "/drv]"}},
        {"no candidate", "drv.zip", {file("readme.txt"), zip("metadata.zip", {file("m")})}, 93, {}, QString(),
         {"One zip file is expected in path " + at + "/drv, but 0 number of zip files found"}},
        {"capital ending collides with the file", "DRV.ZIP", {bundle("b.zip")}, 93, {}, QString(),
         {"Failed to create a sub directory DRV.ZIP inside " + at + " directory " + at}},
        {"no zip ending collides with the file", "drv.tar", {bundle("b.zip")}, 93, {}, QString(),
         {"Failed to create a sub directory drv.tar inside " + at + " directory " + at}},
        {"component missing", "absent.zip", {}, 93, {}, QString(),
         {"Failed to unzip the component " + at + "/absent.zip to directory " + at + "/absent"}},
        {"entry leaving the folder", "evil.zip", {file("../escaped.txt", "boom"), bundle("b.zip")}, 93, {}, QString(),
         {"Failed to unzip the component " + at + "/evil.zip to directory " + at + "/evil"}},
        {"absolute entry", "evil.zip", {file((at + "/absolute.txt").toStdString(), "boom"), bundle("b.zip")}, 93, {},
         QString(), {"Failed to unzip the component"}},
        {"entry leaving from the second level", "evil.zip", {zip("gzip-outer.zip", {file("../../up.txt", "boom")})}, 93,
         {"evil/gzip-outer.zip"}, QString(),
         {"Failed to unzip the component " + at + "/evil/gzip-outer.zip to directory " + at + "/evil/gzip-outer"}},
    };
    const QMap<QString, QString> before = tree(kStaging);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A row without entries makes no archive, so deploy() meets a name that has no file in the
        // staging folder.
        if (!row.entries.empty()) {
            ASSERT_TRUE(makeComponent(kStaging + QLatin1Char('/') + row.name, row.entries));
        }
        const bool installed = row.result == 0;
        // Only a row that installs something may raise an audit event, hence the flag follows the
        // expected result.
        const Outcome o = deploy(row.name, {}, installed);
        EXPECT_EQ(o.result, row.result);
        // Read once and kept, because reading takes the records away and both the checks and the
        // installations are picked from them.
        const std::vector<Json::Value> esxcli = esxcliCalls();
        EXPECT_EQ(checkedZips(esxcli), row.checked);
        for (const QString& line : row.logged)
            EXPECT_TRUE(o.mainLog.contains(line)) << line.toStdString() << "\n" << o.mainLog.toStdString();
        // This holds for the failing rows as well: the component is removed even though nothing
        // was installed.
        EXPECT_EQ(tree(kStaging), before);
        // Unpacked in the folder evil, the entry ../escaped.txt would land directly in the staging
        // folder. The absolute entry names a file in that same place.
        EXPECT_FALSE(QFileInfo::exists(kStaging + QStringLiteral("/escaped.txt")));
        EXPECT_FALSE(QFileInfo::exists(kStaging + QStringLiteral("/absolute.txt")));
        EXPECT_FALSE(QFileInfo::exists(kStaging + QStringLiteral("/evil/up.txt")));
        if (installed) {
            const std::vector<Json::Value> runs = installs(esxcli);
            ASSERT_EQ(runs.size(), 1u);
            // The installation must get the very path that passed the last check, with no other
            // arguments when the task gives no parameters.
            EXPECT_EQ(argsOf(runs[0]), QStringList({"software", "vib", "install", "-d", kStaging + '/' + row.installed}));
            EXPECT_EQ(o.key, QStringLiteral("Success"));
            expectAudit(o, row.name, 0, o.log);
            continue;
        }
        // Nothing installable: no run, no audit event, the caller's texts kept.
        EXPECT_TRUE(installs(esxcli).empty());
        // The key and log handed in stay untouched when no bundle is found, so a caller cannot
        // take them as the outcome of an installation.
        EXPECT_EQ(o.key, QStringLiteral("caller's key"));
        EXPECT_EQ(o.log, QStringLiteral("caller's log"));
        EXPECT_TRUE(o.mainLog.contains(QStringLiteral("Failed to get the bundle zip from the component %1 located at %2")
                                           .arg(row.name, kStaging)));
        expectNoAudit(o);
    }
}

// Cutting .zip from these names leaves an empty string, one dot and two dots. As folder names they
// would mean the staging folder itself or its parent, so the name must be refused before anything
// is unpacked or removed.
TEST_F(InstallSandbox, NameWithoutStemTouchesNothing)
{
    for (const char* name : {".zip", "..zip", "...zip"}) {
        SCOPED_TRACE(name);
        writeAll(kStaging + QLatin1Char('/') + QLatin1String(name), "component");
        // Taken after the component is written, unlike in the other tests, because here the
        // component has to stay.
        const QMap<QString, QString> before = tree(kStaging);
        const Outcome o = deploy(QLatin1String(name), {}, false);
        EXPECT_EQ(o.result, 93);
        EXPECT_EQ(o.key, QStringLiteral("caller's key"));
        EXPECT_EQ(tree(kStaging), before) << "not even the component is removed";
        expectNoAudit(o);
        EXPECT_TRUE(esxcliCalls().empty());
        EXPECT_TRUE(o.mainLog.contains(QStringLiteral("Component name [%1] gives no extraction folder").arg(name)));
        // deploy() left the file in place, so the test removes it before the next name.
        QFile::remove(kStaging + QLatin1Char('/') + QLatin1String(name));
    }
}

// The key and the status follow from the printed text. Result 0 alone is no success:
// installation-error gives 0 together with UpdateFailed and status -1. A required reboot outweighs
// an unchanged host, so unchanged-reboot reports 1 and not 2. The last row shows that extra blanks
// and CRLF line ends do not hide a known message.
TEST_F(InstallSandbox, BundleOutputGivesResultKeyStatusAndResultLog)
{
    const QString name = QStringLiteral("gzip-drv.zip");
    const QString bundlePath = kStaging + QStringLiteral("/gzip-drv/bundle.zip");
    const struct Row {
        // Each row sets either form or text and leaves the other null; the null decides which knob
        // is used.
        const char* form;   // install_output knob
        const char* text;   // install_text knob, when set
        int result;
        const char* key;
        int status;
    } rows[] = {
        {"finished", nullptr, 0, "Success", 0},
        {"finished-reboot", nullptr, 0, "SystemResetRequired", 1},
        {"unchanged", nullptr, 0, "Success", 2},
        {"unchanged-reboot", nullptr, 0, "SystemResetRequired", 1},
        {"completed", nullptr, 0, "Success", 0},
        {"completed-reboot", nullptr, 0, "SystemResetRequired", 1},
        {"unknown-message", nullptr, 0, "UpdateFailed", -1},
        {"untrusted", nullptr, 93, "UpdateInvalidFile", -1},
        {"installation-error", nullptr, 0, "UpdateFailed", -1},
        {"acceptance", nullptr, 0, "UpdateDependencyFailure", -1},
        {"dependency-error", nullptr, 0, "UpdateFailed", -1},
        {"unknown-header", nullptr, 93, "UpdateFailed", -1},
        {"empty", nullptr, 93, "UpdateFailed", -1},
        {nullptr, "\n  Installation  Result\r\n Message: Host is not changed\r\n", 0, "Success", 2},
    };
    const QMap<QString, QString> before = tree(kStaging);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.form ? row.form : row.text);
        // Knobs stay set until they are cleared, so the output chosen by one row would otherwise
        // still be set in the next.
        clearEsxcliKnobs();
        if (row.form)
            esxcliKnob(QStringLiteral("install_output"), row.form);
        else
            esxcliKnob(QStringLiteral("install_text"), row.text);
        // The exit status of the installation is not what decides.
        esxcliKnob(QStringLiteral("install_status"), row.result == 0 ? "1" : "0");
        // Must run after the knobs are set, so that it prints the same text as the coming
        // installation. The line ends are turned into LF because the result log is expected in
        // that form.
        const QString console = QString(consoleOf(bundlePath)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        ASSERT_TRUE(makeComponent(kStaging + QLatin1Char('/') + name, {bundle("bundle.zip")}));

        const Outcome o = deploy(name, {}, true);
        EXPECT_EQ(o.result, row.result);
        EXPECT_EQ(o.key, QLatin1String(row.key));
        // The expected log is put together from the component name, the console text and the audit
        // status, so a wrong status shows up here as well as in the audit event.
        EXPECT_EQ(o.log, bundleLog(name, console, row.status));
        expectAudit(o, name, row.status, o.log);
        EXPECT_TRUE(o.mainLog.contains(QStringLiteral("Deploying component (%1) using command (esxcli software vib install -d %1)")
                                           .arg(bundlePath)));
        EXPECT_TRUE(o.mainLog.contains(QStringLiteral("Setting the default sw component parameters software vib install")));
        // One installation only; the one started by consoleOf() has already been taken out of the
        // records.
        EXPECT_EQ(installs(esxcliCalls()).size(), 1u);
        EXPECT_EQ(tree(kStaging), before);
    }

    // A console log that cannot be written or read: nothing runs, the failure is reported.
    clearEsxcliKnobs();
    // The extra entry unpacks to a folder with the name of the console log, so that no file can be
    // opened there.
    ASSERT_TRUE(makeComponent(kStaging + QLatin1Char('/') + name, {bundle("bundle.zip"), folder("gzip-drv.log/")}));
    const Outcome o = deploy(name, {}, true);
    EXPECT_EQ(o.result, 93);
    EXPECT_EQ(o.key, QStringLiteral("UpdateFailed"));
    // There is no console text, yet the result log is still written, with status -1.
    EXPECT_EQ(o.log, bundleLog(name, QString(), -1));
    expectAudit(o, name, -1, o.log);
    EXPECT_TRUE(o.mainLog.contains(
        QStringLiteral("Unable to read from console log file : [%1/gzip-drv/gzip-drv.log]").arg(kStaging)));
    EXPECT_TRUE(installs(esxcliCalls()).empty());
    EXPECT_EQ(tree(kStaging), before);
}

// The parameters must arrive as separate arguments, without a shell and without being joined and
// split again. Only empty ones are dropped, on both roads.
TEST_F(InstallSandbox, TaskParametersReachTheProgramsOneForOne)
{
    // Each entry would change if a shell read it or if the list were split at blanks. The -d at
    // the end is allowed for firmware, while the bundle road refuses it.
    const QStringList given = {"--flash=all parts", ";", "'", "$HOME", "", "a;b", "\"q\"", "`id`", "*", "-d"};
    QStringList passed = given;
    // Ten parameters are given and nine must arrive, in the same order.
    passed.removeAll(QString());

    ASSERT_TRUE(makeComponent(kStaging + QLatin1Char('/') + kFirmwareZip, {firmware("gzip-fw.vmexe", 0)}));
    Outcome o = deploy(kFirmwareZip, given, true);
    EXPECT_EQ(o.result, 0);
    std::vector<Json::Value> ran = firmwareCalls();
    ASSERT_EQ(ran.size(), 1u);
    // Given parameters replace the default -s -f; they are not added to it.
    EXPECT_EQ(argsOf(ran[0]), passed);
    EXPECT_TRUE(o.mainLog.contains(QStringLiteral("Setting the passed parameters ") + passed.join(QLatin1Char(' '))));

    const QStringList bundleGiven = {"--maintenance-mode", "x;y", "", "'", "$PATH", "--force"};
    QStringList bundlePassed = bundleGiven;
    bundlePassed.removeAll(QString());
    const QString bundlePath = kStaging + QStringLiteral("/drv/bundle.zip");
    ASSERT_TRUE(makeComponent(kStaging + QStringLiteral("/drv.zip"), {bundle("bundle.zip")}));
    o = deploy(QStringLiteral("drv.zip"), bundleGiven, true);
    EXPECT_EQ(o.result, 0);
    const std::vector<Json::Value> esxcli = esxcliCalls();
    // The check comes first, the installation second, and the indexes below rely on that order.
    ASSERT_EQ(esxcli.size(), 2u);
    EXPECT_EQ(argsOf(esxcli[0]), QStringList({"software", "sources", "vib", "list", "-d", bundlePath}));
    // On the bundle road the parameters stand between software vib install and -d with the path.
    // The check in the line above gets none of them.
    EXPECT_EQ(argsOf(esxcli[1]), QStringList({"software", "vib", "install"}) + bundlePassed + QStringList({"-d", bundlePath}));
    for (const Json::Value& call : esxcli)
        EXPECT_EQ(qs(call["cwd"]), QDir::currentPath()) << "esxcli runs where the agent is";
    EXPECT_TRUE(o.mainLog.contains(QStringLiteral("Appending passed parameters to defualt sw component parameters software vib install ")
                                   + bundlePassed.join(QLatin1Char(' '))));
}

// One refused parameter stops the whole task, even behind an accepted one such as --force. The
// signature option is found in any case and also with a value behind an equals sign. -d is refused
// on the bundle road because that road adds its own -d with the bundle found.
TEST_F(InstallSandbox, RefusedParametersRunNothing)
{
    // A program argument ends at its first NUL, so this one would arrive as a alone. The log shows
    // the character as a backslash and a zero.
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    const struct Row {
        // Chooses the kind of component. The NUL rule is tried on both roads, the option names
        // only on the bundle road.
        bool bundleRoad;
        QStringList parameters;
        QString logged;
    } rows[] = {
        {true, {"--no-sig-check"}, "Task parameter [--no-sig-check] is refused"},
        {true, {"--force", "--NO-SIG-CHECK"}, "Task parameter [--NO-SIG-CHECK] is refused"},
        {true, {"--No-Sig-Check=true"}, "Task parameter [--No-Sig-Check=true] is refused"},
        {true, {"--force", "-d", "/tmp/other.zip"}, "Task parameter [-d] is refused"},
        {true, {"--force", nul}, "Task parameter [a\\0b] holds a NUL character and is refused"},
        {false, {nul}, "Task parameter [a\\0b] holds a NUL character and is refused"},
    };
    const QMap<QString, QString> before = tree(kStaging);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logged.toStdString());
        const QString name = row.bundleRoad ? QStringLiteral("drv.zip") : kFirmwareZip;
        ASSERT_TRUE(makeComponent(kStaging + QLatin1Char('/') + name,
                                  {row.bundleRoad ? bundle("bundle.zip") : firmware("gzip-fw.vmexe", 0)}));
        const Outcome o = deploy(name, row.parameters, true);
        EXPECT_EQ(o.result, 93);
        EXPECT_EQ(o.key, QStringLiteral("UpdateBadParameter"));
        // The firmware row expects this form of log too, with no console text, and not the
        // component log with its banner.
        EXPECT_EQ(o.log, bundleLog(name, QString(), -1));
        expectAudit(o, name, -1, o.log);
        EXPECT_TRUE(o.mainLog.contains(row.logged)) << o.mainLog.toStdString();
        // Only installations are ruled out here; a bundle check may have taken place before the
        // refusal.
        EXPECT_TRUE(installs(esxcliCalls()).empty());
        EXPECT_TRUE(firmwareCalls().empty());
        EXPECT_EQ(tree(kStaging), before);
    }
}

TEST_F(InstallSandbox, OlderExtractionFolderIsLeftInPlace)
{
    // Puts the extraction folder in place before the component is unpacked, so the component
    // shares it with a file it did not bring.
    writeAll(kFirmwareDir + QStringLiteral("/old.txt"), "older");
    ASSERT_TRUE(makeComponent(kStaging + QLatin1Char('/') + kFirmwareZip, {firmware("gzip-fw.vmexe", 1)}));
    const Outcome o = deploy(kFirmwareZip, {}, true);
    EXPECT_EQ(o.result, 1);
    EXPECT_FALSE(QFileInfo::exists(kStaging + QLatin1Char('/') + kFirmwareZip));
    EXPECT_EQ(readAll(kFirmwareDir + QStringLiteral("/old.txt")), QByteArray("older"));
    const std::vector<Json::Value> ran = firmwareCalls();
    ASSERT_EQ(ran.size(), 1u);
    // The program saw the older file beside it, so the component was unpacked into the existing
    // folder and not into a fresh one.
    EXPECT_EQ(ran[0]["siblings"]["old.txt"].asUInt(), m_fileMode);
    EXPECT_EQ(readAll(kStaging + QStringLiteral("/older/keep.txt")), QByteArray("kept"));
}

} // namespace

namespace {

using namespace installtest;

TEST_F(InstallSandbox, UnconfigurableComponentLogRunsNoFirmware)
{
    // Opening the component log for writing fails when its path is a folder, and this happens
    // before the program would start.
    ASSERT_TRUE(QDir().mkpath(KWO_LOG_FILE)) << "a folder where the component log belongs";
    const QMap<QString, QString> before = tree(kStaging);
    ASSERT_TRUE(makeComponent(kStaging + QLatin1Char('/') + kFirmwareZip, {firmware("gzip-fw.vmexe", 0)}));
    const Outcome o = deploy(kFirmwareZip, {}, true);
    EXPECT_EQ(o.result, 93);
    EXPECT_EQ(o.key, QStringLiteral("UpdateFailed"));
    // On this road the log is whatever CInstall holds as component log at that point, so the test
    // compares with the getter and not with a fixed text.
    EXPECT_EQ(o.log, CInstall::getCompUpdateLog());
    expectAudit(o, kFirmwareZip, -1, o.log);
    EXPECT_TRUE(o.mainLog.contains(QStringLiteral("Unable to configure component log")));
    EXPECT_TRUE(firmwareCalls().empty());
    EXPECT_EQ(tree(kStaging), before);
}

} // namespace

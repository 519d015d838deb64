// The offline configure command's task path: the walk in Order, the script
// joined from its blob chunks, checked against the built-in keys and run,
// and the entries' states written back.
#include "CBlobCommand.h"
#include "CConfigureCommandExecutor.h"
#include "CGlobal.h"
#include "CommandFixture.h"
#include "LogCapture.h"
#include "ReportNamespaces.h"
#include "VOBConstants.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

const QString kMaterial = QStringLiteral("/var/tmp/configure-material");
const QString kRuns = QStringLiteral("/var/run/testbed/actuators.jsonl");
const QString kExits = QStringLiteral("/var/run/testbed/actuator-exits");

QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("VOB_SOURCE_DIR"));
}

bool runTool(const QStringList& arguments)
{
    QByteArray output, errors;
    int exitCode = -1;
    return CGlobal::runProcess(QString(), QStringLiteral("/usr/bin/python3"),
                               QStringList{sourceDir() + QStringLiteral("/testbed/configure/actuator.py")} + arguments,
                               output, errors, exitCode, 120000) &&
           exitCode == 0;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Namespaces in memory with a blob store: the task list is kept as text at
// every write, so each write shows what was sent.
class ConfigureNamespaces : public ReportNamespaces
{
public:
    RetCode setHIntentList(CHOXInterface& hox, const QString& ns, const QString& member,
                           const QList<QSharedPointer<CHIntent>>& value) override
    {
        QStringList states;
        bool ok = false;
        for (const auto& entry : value) {
            const auto results = entry->gh("Properties", ok)->gh("TaskResults", ok);
            states << (results ? results->gs("TaskState", ok) + "/" + results->gs("MessageID", ok) : QString("-"));
        }
        writes << ns + " " + states.join(',');
        QList<QSharedPointer<CHIntent>> copy;
        for (const auto& entry : value)
            copy << CHIntent::toHIntentFromJson(entry->toJsonFromHIntent());
        return FakeNamespaces::setHIntentList(hox, ns, member, copy);
    }
    RetCode syncTaskSettingsToXJ(CHOXInterface&, int index) override
    {
        writes << QStringLiteral("sync %1").arg(index);
        return 0;
    }
    RetCode runBlobCommand(CHOXAdapter&, const QString& command, QByteArray& response) override
    {
        blobCommands << command;
        QString ns, key, file;
        CBlobCommand::getParameters(command, ns, key, file);
        if (CBlobCommand::kind(command) == CBlobCommand::List) {
            if (!blobs.contains(ns))
                return 1;
            for (const QString& k : blobs.value(ns).keys())
                response += k.toLatin1() + '\n';
            return 0;
        }
        if (CBlobCommand::kind(command) != CBlobCommand::Read || failingReads.contains(key) ||
            !blobs.value(ns).contains(key))
            return 1;
        writeAll(file, blobs.value(ns).value(key));
        return 0;
    }

    QMap<QString, QMap<QString, QByteArray>> blobs; // namespace -> key -> bytes
    QStringList failingReads;
    QStringList writes;
    QStringList blobCommands;
};

QSharedPointer<CHIntent> task(const char* type, qlonglong order, const char* state,
                              const QString& program = QStringLiteral("/blob/cfg/biosActuatorZIP"))
{
    QSharedPointer<CHIntent> baseline(new CHIntent());
    if (type)
        baseline->amm("Type", type);
    if (order >= 0)
        baseline->amm("Order", order);
    baseline->amm("ProgramName", program);
    baseline->amm("SourceUri", "http://depot/config.img");
    QSharedPointer<CHIntent> results(new CHIntent());
    results->amm("TaskState", state);
    results->amm("MessageID", "");
    QSharedPointer<CHIntent> properties(new CHIntent());
    properties->amm("BaselineSettings", baseline);
    properties->amm("TaskResults", results);
    QSharedPointer<CHIntent> entry(new CHIntent());
    entry->amm("Properties", properties);
    return entry;
}

QSharedPointer<CHIntent> option(const char* name, const char* value)
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm("parameter_name", name);
    r->amm("parameter_value", value);
    return r;
}

class ConfigureTasks : public CommandTestBase
{
protected:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        ASSERT_TRUE(CGlobal::setTempDir(QString()));
        CGlobal::g_engineTmpDir = QDir(QStringLiteral("/var/tmp/vob"));
        ASSERT_TRUE(QDir().mkpath(CConfigureCommandExecutor::kSignatureFolder));
        QFile::remove(kRuns);
        QFile::remove(kExits);
    }

    // A signed script of the type, whole (or in n chunks), placed as the
    // appliance does: listed in namespace ns, where the blobs hold nothing
    // runnable, with the bytes under the same keys in "tmp". Its signature
    // goes to the signature folder.
    void script(const QString& name, const QString& ns, int chunks, const QString& key = QStringLiteral("configure"))
    {
        const QString out = kMaterial + "/" + ns + "-" + key;
        QStringList args{"script", out, "--name", name, "--key", key, "--tag", ns};
        if (chunks > 0)
            args << "--chunks" << QString::number(chunks);
        ASSERT_TRUE(runTool(args));
        writeAll(CConfigureCommandExecutor::kSignatureFolder + name + ".sig", readAll(out + "/" + name + ".sig"));
        const auto place = [&](const QString& blobKey, const QByteArray& bytes) {
            m_ns.blobs[ns][blobKey] = "listed only";
            m_ns.blobs["tmp"][blobKey] = bytes;
        };
        if (chunks == 0) {
            place(name, readAll(out + "/" + name));
            return;
        }
        for (int i = 1; i <= chunks; ++i)
            place(name + QString::number(i), readAll(out + "/chunks/" + name + QString::number(i)));
    }
    void exits(const char* codes) { writeAll(kExits, codes); }

    int run(const char* options, bool serverSettings, QString* console = nullptr)
    {
        CConfigureCommandExecutor executor(false, false, {option("OPTIONS", options)}, *m_hox, *m_adapter, true,
                                           serverSettings);
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        std::fflush(stdout);
        const QString shown = QString::fromStdString(testing::internal::GetCapturedStdout());
        if (console)
            *console = shown;
        return result;
    }

    // The tags of the scripts that ran, in order.
    QStringList runs()
    {
        QStringList tags;
        for (const QByteArray& line : readAll(kRuns).split('\n'))
            if (!line.isEmpty())
                tags << QJsonDocument::fromJson(line).object().value("tag").toString();
        return tags;
    }

    // TaskState/MessageID of each stored entry.
    QStringList stored(const QString& ns)
    {
        QStringList states;
        bool ok = false;
        for (const auto& entry : m_ns.doc(ns)->ghl("TaskSettings", ok)) {
            const auto results = entry->gh("Properties", ok)->gh("TaskResults", ok);
            states << results->gs("TaskState", ok) + "/" + results->gs("MessageID", ok);
        }
        return states;
    }

    ConfigureNamespaces m_ns;
};

// The walk over the entries, in either namespace: ascending Order, the later
// of equal Orders, requested types only, a stop at the first failure.
TEST_F(ConfigureTasks, WalkInOrder)
{
    using List = QList<QSharedPointer<CHIntent>>;
    const QString bios = QStringLiteral("/blob/cfg/biosActuatorZIP");
    const QString storage = QStringLiteral("/blob/cfg/localStorageActuatorZIP");
    struct Case
    {
        const char* what;
        std::function<List()> tasks;
        const char* options;
        const char* exitCodes;
        int result;
        QStringList final;
        int scriptRuns;
    } cases[] = {
        {"orders 5 1 3",
         [&] { return List{task("BIOS", 5, "Pending"), task("STORAGE", 1, "Pending", storage), task("bios", 3, "pending")}; },
         "BIOS,LOCALSTORAGE", "16 0 0", 0,
         {"Activated/Success", "Activated/Success", "Activated/Success"}, 3},
        {"equal orders keep the later",
         [&] { return List{task("BIOS", 2, "Pending"), task("BIOS", 2, "Pending")}; }, "bios", "0", 0,
         {"Pending/", "Activated/Success"}, 1},
        {"type not requested", [&] { return List{task("BIOS", 1, "Pending")}; }, "LOCALSTORAGE", "", 0,
         {"Pending/"}, 0},
        {"other type", [&] { return List{task("NIC", 1, "Pending")}; }, "BIOS,LOCALSTORAGE", "", 0, {"Pending/"}, 0},
        {"activated is skipped", [&] { return List{task("BIOS", 1, "Activated")}; }, "BIOS", "", 0, {"Activated/"}, 0},
        {"failing second stops the walk",
         [&] { return List{task("BIOS", 3, "Pending"), task("BIOS", 1, "Pending"), task("BIOS", 2, "Pending")}; },
         "BIOS", "0 3", 1, {"Pending/", "Activated/Success", "Failed/BiosSettingFailApplySettings"}, 2},
        {"no entry with type and order",
         [&] { return List{task(nullptr, 1, "Pending"), task("BIOS", -1, "Pending")}; }, "BIOS", "", 1,
         {"Pending/", "Pending/"}, 0},
    };
    script(QStringLiteral("biosActuatorZIP"), QStringLiteral("cfg"), 0);
    script(QStringLiteral("localStorageActuatorZIP"), QStringLiteral("cfg"), 0);
    for (bool serverSettings : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (serverSettings ? " xj" : " agent"));
            const QString ns = serverSettings ? OS_XJTASKSETTINGS_NS : YXTOOLS_TASKSETTINGS_NS;
            const QString other = serverSettings ? YXTOOLS_TASKSETTINGS_NS : OS_XJTASKSETTINGS_NS;
            m_ns.docs.clear();
            m_ns.writes.clear();
            m_ns.doc(ns)->amm("TaskSettings", c.tasks());
            m_ns.doc(other)->amm("TaskSettings", List{task("BIOS", 0, "Pending")});
            QFile::remove(kRuns);
            exits(c.exitCodes);
            QString console;
            EXPECT_EQ(run(c.options, serverSettings, &console), c.result);
            EXPECT_EQ(stored(ns), c.final);
            EXPECT_EQ(stored(other), QStringList{"Pending/"}) << "the other namespace is not touched";
            EXPECT_EQ(runs().size(), c.scriptRuns);
            // Two writes per entry taken up, the whole list each time, and
            // the agent's list mirrored to the appliance after each.
            EXPECT_EQ(m_ns.writes.filter(QRegularExpression("^" + ns + " ")).size(), 2 * c.scriptRuns);
            EXPECT_EQ(m_ns.writes.filter(QRegularExpression("^sync ")).size(), serverSettings ? 0 : 2 * c.scriptRuns);
            if (QString(c.what) == "activated is skipped") {
                EXPECT_TRUE(console.contains("No configuration requested for BIOS; skipping configuration for BIOS"));
            }
        }
}

// Where the script comes from and what is run: chunks in numeric order, a
// single chunk, failed reads, stale files, refused names, foreign keys.
TEST_F(ConfigureTasks, ScriptSources)
{
    const QString joined = CConfigureCommandExecutor::scriptFolder() + "biosActuatorZIP";
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        QString program;
        QString expected;
        int scriptRuns;
    } cases[] = {
        {"chunks 1 2 .. 10 join by number", [&] { script("biosActuatorZIP", "cfg", 10); },
         "/blob/cfg/biosActuatorZIP", "Activated/Success", 1},
        {"a single chunk becomes the script", [&] { script("biosActuatorZIP", "cfg", 1); },
         "/blob/cfg/biosActuatorZIP", "Activated/Success", 1},
        {"chunks listed in the named namespace, read from tmp", [&] {
             script("biosActuatorZIP", "other.ns-1", 3);
             // Not listed, so not joined.
             m_ns.blobs["tmp"]["biosActuatorZIP4"] = "not the script";
         },
         "/blob/other.ns-1/biosActuatorZIP", "Activated/Success", 1},
        {"chunks only in the listed namespace", [&] {
             script("biosActuatorZIP", "cfg", 3);
             m_ns.blobs.remove("tmp");
         },
         "/blob/cfg/biosActuatorZIP", "Failed/ScriptReadFromBlobFailed", 0},
        {"failed chunk read", [&] {
             script("biosActuatorZIP", "cfg", 3);
             m_ns.failingReads << "biosActuatorZIP2";
         },
         "/blob/cfg/biosActuatorZIP", "Failed/ScriptReadFromBlobFailed", 0},
        {"failed single read leaves no stale script", [&] {
             script("biosActuatorZIP", "cfg", 1);
             m_ns.failingReads << "biosActuatorZIP1";
             writeAll(joined, readAll(kMaterial + "/cfg-configure/biosActuatorZIP"));
         },
         "/blob/cfg/biosActuatorZIP", "Failed/ScriptReadFromBlobFailed", 0},
        {"stale joined file with no chunks", [&] {
             script("biosActuatorZIP", "cfg", 0);
             m_ns.blobs["empty"]["unrelated"] = "x";
             writeAll(joined, readAll(kMaterial + "/cfg-configure/biosActuatorZIP"));
         },
         "/blob/empty/biosActuatorZIP", "Failed/ScriptReadFromBlobFailed", 0},
        {"two parts: no listing", [&] { script("biosActuatorZIP", "tmp", 0); }, "/tmp/biosActuatorZIP",
         "Failed/ScriptReadFromBlobFailed", 0},
        {"no slash", [&] { script("biosActuatorZIP", "cfg", 0); }, "biosActuatorZIP", "Failed/InvalidConfigureScript",
         0},
        {"script of another type", [&] { script("localStorageActuatorZIP", "cfg", 0); },
         "/blob/cfg/localStorageActuatorZIP", "Failed/InvalidConfigureScript", 0},
        {"other script name", [&] { script("biosActuatorZIP", "cfg", 0); }, "/blob/cfg/run.py",
         "Failed/InvalidConfigureScript", 0},
        {"namespace with a blank", [&] { script("biosActuatorZIP", "cfg", 0); }, "/blob/cfg --list/biosActuatorZIP",
         "Failed/InvalidConfigureScript", 0},
        {"namespace with a semicolon", [&] { script("biosActuatorZIP", "cfg", 0); }, "/blob/cfg;x/biosActuatorZIP",
         "Failed/InvalidConfigureScript", 0},
        {"signed by a key not built in", [&] { script("biosActuatorZIP", "cfg", 0, "configure-foreign"); },
         "/blob/cfg/biosActuatorZIP", "Failed/SignatureValidationFailed", 0},
        {"no signature file", [&] {
             script("biosActuatorZIP", "cfg", 0);
             QFile::remove(CConfigureCommandExecutor::kSignatureFolder + "biosActuatorZIP.sig");
         },
         "/blob/cfg/biosActuatorZIP", "Failed/SignatureValidationFailed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_ns.docs.clear();
        m_ns.blobs.clear();
        m_ns.failingReads.clear();
        QDir(CConfigureCommandExecutor::kSignatureFolder).removeRecursively();
        QDir().mkpath(CConfigureCommandExecutor::kSignatureFolder);
        QFile::remove(kRuns);
        c.arrange();
        m_ns.doc(YXTOOLS_TASKSETTINGS_NS)->amm("TaskSettings", QList<QSharedPointer<CHIntent>>{task("BIOS", 1, "Pending", c.program)});
        EXPECT_EQ(run("BIOS", false), c.expected.startsWith("Activated") ? 0 : 1);
        EXPECT_EQ(stored(YXTOOLS_TASKSETTINGS_NS), QStringList{c.expected});
        EXPECT_EQ(runs().size(), c.scriptRuns);
        // The listing names ProgramName's namespace; every chunk read names "tmp".
        for (const QString& command : m_ns.blobCommands) {
            EXPECT_TRUE(CBlobCommand::isPlainValue(command.section(' ', -1))) << command.toStdString();
            QString ns, key, file;
            CBlobCommand::getParameters(command, ns, key, file);
            if (CBlobCommand::kind(command) == CBlobCommand::List)
                EXPECT_EQ(ns, c.program.section('/', -2, -2)) << command.toStdString();
            else
                EXPECT_EQ(ns, "tmp") << command.toStdString();
        }
        m_ns.blobCommands.clear();
    }
}

// The script's exit code against the tables of its type.
TEST_F(ConfigureTasks, ExitCodes)
{
    struct Case
    {
        const char* type;
        int code;
        const char* expected;
    } cases[] = {
        {"STORAGE", 16, "Activated/Success"},
        {"BIOS", 16, "Failed/IncorrectExitCodeForConfigure"},
        {"STORAGE", 12, "Failed/IncorrectExitCodeForConfigure"},
        {"STORAGE", 172, "Failed/IncorrectExitCodeForConfigure"},
        {"STORAGE", 173, "Failed/LssUnableDeleteLogicalDrive"},
        {"storage", 1, "Failed/LssStorageSettingFailLoadSettingsBlob"},
        {"BIOS", 201, "Failed/BiosWriteResultToBlobFailed"},
        {"Bios", 4, "Failed/BiosSettingFailValidateSettings"},
        {"BIOS", 5, "Failed/IncorrectExitCodeForConfigure"},
    };
    script("biosActuatorZIP", "cfg", 0);
    script("localStorageActuatorZIP", "cfg", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.code));
        const bool storage = QString(c.type).compare("STORAGE", Qt::CaseInsensitive) == 0;
        const QString program = storage ? "/blob/cfg/localStorageActuatorZIP" : "/blob/cfg/biosActuatorZIP";
        m_ns.doc(YXTOOLS_TASKSETTINGS_NS)->amm("TaskSettings", QList<QSharedPointer<CHIntent>>{task(c.type, 1, "Pending", program)});
        exits(QByteArray::number(c.code));
        EXPECT_EQ(run("BIOS,LOCALSTORAGE", false), QString(c.expected).startsWith("Activated") ? 0 : 1);
        EXPECT_EQ(stored(YXTOOLS_TASKSETTINGS_NS), QStringList{c.expected});
    }
    // A code outside every table, and one that no table can hold.
    EXPECT_EQ(CConfigureCommandExecutor::mapExitCodeForConfigure(-1, "BIOS"), "IncorrectExitCodeForConfigure");
    EXPECT_EQ(CConfigureCommandExecutor::mapExitCodeForConfigure(101, "NIC"), "IncorrectExitCodeForConfigure");
    EXPECT_EQ(CConfigureCommandExecutor::mapExitCodeForConfigure(111, "NIC"), "LssSetPriorityPrimaryFailed");
}

// Of equal Orders the later entry stays, and the one it displaces is logged.
TEST_F(ConfigureTasks, EqualOrdersAreLogged)
{
    LogCapture log;
    const auto ordered = CConfigureCommandExecutor::tasksToProcess(
        {task("BIOS", 7, "Pending"), task("STORAGE", 2, "Pending"), task("bios", 7, "Failed"), task("NIC", -1, "")});
    EXPECT_EQ(ordered.keys(), (QList<qint64>{2, 7}));
    EXPECT_EQ(ordered.value(7), qMakePair(QString("bios"), 2));
    EXPECT_EQ(ordered.value(2), qMakePair(QString("STORAGE"), 1));
    EXPECT_EQ(joinedMessages(log).filter("displaced").size(), 1);
    EXPECT_TRUE(joinedMessages(log).contains("Entry 0 (BIOS) with Order 7 is displaced by entry 2 (bios) of the same Order"));
}

// The gate: offline mode, the flags from the records, STAGE over OPTIONS.
TEST_F(ConfigureTasks, Gate)
{
    LogCapture log;
    {
        CConfigureCommandExecutor online(false, false, {option("OPTIONS", "BIOS")}, *m_hox, *m_adapter, false, false);
        testing::internal::CaptureStdout();
        EXPECT_EQ(online.execute(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Configure Command, Mode is recognised as Online. Will not continue\n");
    }
    CConfigureCommandExecutor none(false, true, {option("SERVERSETTINGS", "")}, *m_hox, *m_adapter, true, true);
    EXPECT_FALSE(none.isCommandAllowed());
    EXPECT_TRUE(joinedMessages(log).contains("None of the flags are set. Configure operation will not do anything."));
    CConfigureCommandExecutor both(false, true, {option("OPTIONS", "bios,LocalStorage"), option("STAGE", "")}, *m_hox,
                                   *m_adapter, true, false);
    EXPECT_TRUE(both.isCommandAllowed());
    EXPECT_TRUE(both.biosRequested());
    EXPECT_TRUE(both.localStorageRequested());
    EXPECT_TRUE(both.stageRequested());
    // With STAGE the task list is never read or written.
    m_ns.calls.clear();
    m_ns.writes.clear();
    both.execute();
    EXPECT_TRUE(m_ns.writes.isEmpty());
    EXPECT_TRUE(m_ns.blobCommands.isEmpty());
}

} // namespace

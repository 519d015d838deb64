#ifndef DEPLOYFIXTURE_H
#define DEPLOYFIXTURE_H
// What the deploy, post-deploy and verify tests share in the private root:
// in-memory namespaces that the run context also reads, scripted child
// executors and service manager, the host's boot time on a test clock, and
// the stand-in deployment manager in the staging folder.

#include "CCommandExecutor.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CRyxRestAccess.h"
#include "CVerifyCommandExecutor.h"
#include "CYXToolsServiceManager.h"
#include "CommandFixture.h"
#include "ReportNamespaces.h"
#include "SleepRecord.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <functional>
#include <mutex>
#include <sys/stat.h>

namespace deploytest {

const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");
const QString kRuns = QStringLiteral("/var/run/testbed/ryx/runs.jsonl");

// Records its runs in a shared trail and answers what it is told.
class ScriptedExecutor : public CCommandExecutor
{
public:
    ScriptedExecutor(CHOXInterface& hox, const QString& name, QStringList& trail, int result)
        : CCommandExecutor(false, true, hox), name(name), trail(trail), result(result)
    {
    }
    int execute() override
    {
        trail << name;
        if (onRun)
            onRun();
        return result;
    }
    QString name;
    QStringList& trail;
    int result;
    std::function<void()> onRun;
};

class ScriptedServiceManager : public CYXToolsServiceManager
{
public:
    RetCode getServiceStatus() override { return status; }
    RetCode startService() override { return 0; }
    RetCode stopService() override { return 0; }
    RetCode installService(QString) override { return 0; }
    RetCode unInstallService() override { return 0; }
    RetCode status = 10;
};

// The host's boot time as the test sets it; unreadable when invalid.
inline QDateTime& bootClock()
{
    static QDateTime t;
    return t;
}

inline bool readBootClock(QDateTime& t)
{
    t = bootClock();
    return t.isValid();
}

// The run context's reads come from the same in-memory namespaces; its
// progress messages go to a list of their own (another thread may push).
struct RunContextAnswers {
    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& pushed()
    {
        static QStringList p;
        return p;
    }
    static void install()
    {
        CRyxRestAccess::Hooks h{};
        h.getBool = [](CHOXInterface& hox, const QString& ns, const QString& member) {
            return CNamespaceAccess::current().getBool(hox, ns, member);
        };
        h.getString = [](CHOXInterface& hox, const QString& ns, const QString& member) {
            return CNamespaceAccess::current().getString(hox, ns, member);
        };
        h.getHIntent = [](CHOXInterface& hox, const QString& ns, const QString& member) {
            return CNamespaceAccess::current().getHIntent(hox, ns, member);
        };
        h.setAdditionalMessageID = [](CHOXInterface&, const QString& id, const QString& args, bool) {
            std::lock_guard<std::mutex> l(lock());
            pushed() << id + "(" + args + ")";
            return RetCode(0);
        };
        h.getMoxCredentials = [](CHOXAdapter&, QString& user, QString& password) {
            user.clear();
            password.clear();
        };
        h.tpmCheck = [](CHOXAdapter&) { return 1; };
        h.getSecurityStatus = [](CHOXAdapter&, QString& state) {
            state = QStringLiteral("Production");
            return RetCode(0);
        };
        CRyxRestAccess::setHooks(h);
    }
};

inline void writeFile(const QString& path, const QByteArray& data, int mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

inline QList<QJsonObject> ryxRuns()
{
    QList<QJsonObject> out;
    QFile f(kRuns);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

inline QStringList ryxRunKinds()
{
    QStringList kinds;
    for (const QJsonObject& run : ryxRuns())
        kinds << (run.value("argv").toArray().size() == 2 && run.value("argv").toArray().at(1).toString() == "-v"
                      ? QStringLiteral("version")
                      : run.value("kind").toString());
    return kinds;
}

// One component of an install-details report.
struct ReportComponent {
    const char* file;
    bool success;
    const char* returnCode;
};

// An install-details report as the deployment manager leaves it.
inline QByteArray installDetails(int node, const QList<ReportComponent>& components)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<installdetails><IsInstallerSuccess>true</IsInstallerSuccess>"
                     "<HasOmittedComponents>false</HasOmittedComponents>"
                     "<HasFailedDependencies>false</HasFailedDependencies>";
    xml += "<NodeReturnCode>" + QByteArray::number(node) + "</NodeReturnCode>";
    xml += "<ComponentCount>" + QByteArray::number(components.size()) + "</ComponentCount><ComponentResults>";
    for (const ReportComponent& c : components)
        xml += QByteArray("<Component><ComponentName>") + c.file + "</ComponentName><ComponentDescription>" + c.file
               + "</ComponentDescription><InstalledVersion>2</InstalledVersion><PreviousVersion>1</PreviousVersion>"
                 "<ResultCode>1</ResultCode><IsComponentSuccess>"
               + (c.success ? "true" : "false") + "</IsComponentSuccess><ComponentReturnCode>" + c.returnCode
               + "</ComponentReturnCode></Component>";
    return xml + "</ComponentResults></installdetails>\n";
}

inline HSharedPtr inventoryRecord(const QString& file, const QString& result)
{
    HSharedPtr r(new CHIntent());
    r->amm("ComponentFileName", file);
    r->amm("ComponentName", file);
    r->amm("DeploymentResult", result);
    return r;
}

class DeployTestBase : public CommandTestBase
{
public:
    void SetUp() override
    {
        CommandTestBase::SetUp();
        QDir(kStaging).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(kStaging));
        QDir().mkpath("/var/tmp/vob/tmp");
        QDir().mkpath("/var/tmp/vob/logs");
        ::chmod("/var/tmp/vob", 0700);
        ::chmod(QFile::encodeName(kStaging).constData(), 0700);
        CGlobal::g_engineTmpDir.setPath("/var/tmp/vob");
        CGlobal::g_tmpDir.setPath("/var/tmp/vob");
        CGlobal::g_isBry10orHigher = true;
        SleepRecord::clear();
        CGlobal::setSleepHook(&SleepRecord::add);
        ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
        RunContextAnswers::install();
        bootClock() = QDateTime(QDate(2026, 12, 1), QTime(10, 0, 0));
        CVerifyCommandExecutor::setBootTimeSource(readBootClock);

        m_ns.docs.clear();
        m_ns.failing.clear();
        m_ns.unreadableInventory = false;
        m_ns.mirrorResult = 0;
        auto agent = m_ns.doc("YXVOB");
        agent->amm("StagingDirectory", kStaging);
        agent->amm("Mode", "ondemand");
        agent->amm("Verify", "autoVerify");
        agent->amm("LastBootUptime", "20261201100000");
        agent->amm("SelfUpdateStatus", "");
        agent->amm("VOBCompName", "");
        agent->amm("IsSelfUpdate", false);
        agent->amm("OperationRequestor", "OS Administrator");
        agent->amm("PollingIntervalInMinutes", 60);
        auto settings = m_ns.doc("Settings");
        settings->amm("RequestStatus", "InstalledPendingReboot");
        settings->amm("OperationMode", "Online");
        settings->amm("MessageID", "");
        settings->amm("SaveLogs", false);
        settings->amm("DirectDeploy", false);
        settings->amm("IgnoreWarnings", false);
        settings->amm("TpmByPassFlag", false);
        settings->amm("UriBaseline", "https://depot.example/wyn.iso");
        settings->amm("UriBaselineVersion", "2026.12");
        settings->amm("EnableMoxQueuedUpdates", false);
        settings->amm("WaitTimeInSeconds", 0);
        settings->amm("AdditionalMessageIDs", HIntentList(), true);
        m_ns.doc("YxServerSettings")->amm("InstallType", "FirmwareOnly");
        setInventory({inventoryRecord("fw_bios_u30.exe", "SuccessRebootRequired"),
                      inventoryRecord("sw_mgmt_tool.rpm", "Success")});
        m_ns.updateMode = 81;
    }
    void TearDown() override
    {
        CVerifyCommandExecutor::setBootTimeSource(nullptr);
        CRyxRestAccess::resetHooks();
        CGlobal::setSleepHook(nullptr);
        CommandTestBase::TearDown();
    }

    void setInventory(const HIntentList& records)
    {
        auto inventory = m_ns.doc("SystemInventory");
        inventory->clearHIntent();
        inventory->amm("ComponentInventory", records, true);
        inventory->amm("HasFailedDependencies", false);
    }

    // The stand-in in the staging folder, with the components' files beside it.
    void installStandIn(bool debranded, const QString& preset = QString(), const QJsonObject& scenario = QJsonObject(),
                        const QStringList& components = {"fw_bios_u30.exe", "sw_mgmt_tool.rpm"})
    {
        QProcess p;
        QStringList args{qEnvironmentVariable("VOB_SOURCE_DIR") + "/testbed/ryx/install.py", kStaging, "--layout",
                         debranded ? "debranded" : "branded", "--scenario",
                         QString::fromUtf8(QJsonDocument(scenario).toJson(QJsonDocument::Compact))};
        if (!preset.isEmpty())
            args << "--preset" << preset;
        p.start("/usr/bin/python3", args);
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        for (const QString& c : components)
            writeFile(kStaging + "/" + c, "component");
        QFile::remove(kRuns);
    }

    QString settings(const char* member)
    {
        bool ok = false;
        return m_ns.doc("Settings")->gs(member, ok);
    }
    QString agent(const char* member)
    {
        bool ok = false;
        return m_ns.doc("YXVOB")->gs(member, ok);
    }
    // "file=result" of every inventory record.
    QStringList inventoryResults()
    {
        QStringList out;
        bool ok = false;
        for (const HSharedPtr& r : m_ns.doc("SystemInventory")->ghl("ComponentInventory", ok))
            out << r->gs("ComponentFileName", ok) + "=" + r->gs("DeploymentResult", ok);
        return out;
    }
    // Request states written, in order.
    QStringList states()
    {
        QStringList out;
        for (const QString& c : m_ns.calls)
            if (c.startsWith("set Settings.RequestStatus="))
                out << c.mid(int(strlen("set Settings.RequestStatus=")));
        return out;
    }
    QStringList writesOf(const QString& prefix)
    {
        QStringList out;
        for (const QString& c : m_ns.calls)
            if (c.startsWith(prefix))
                out << c;
        return out;
    }

    ReportNamespaces m_ns;
    QStringList m_trail;
};

} // namespace deploytest

#endif

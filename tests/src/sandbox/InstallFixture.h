#ifndef INSTALLFIXTURE_H
#define INSTALLFIXTURE_H

// What the installer's sandboxed tests share: component zips built by
// make_component.py, the stand-ins' call records, and one installation's
// outcome with the audit records it produced.
#include "CGlobal.h"
#include "CInstall.h"
#include "CLoggerPrivate.h"
#include "Dwex.h"
#include "MoxsimControl.h"
#include "SyslogRecords.h"
#include "VOBConstants.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace installtest {

const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");

inline QString qs(const Json::Value& v)
{
    return QString::fromStdString(v.asString());
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeAll(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

// Entries of a component zip (see make_component.py).
inline Json::Value file(const std::string& name, const std::string& text = "x")
{
    Json::Value e;
    e["name"] = name;
    e["text"] = text;
    return e;
}
inline Json::Value folder(const std::string& name)
{
    Json::Value e;
    e["name"] = name;
    return e;
}
inline Json::Value zip(const std::string& name, const std::vector<Json::Value>& entries)
{
    Json::Value e;
    e["name"] = name;
    e["zip"] = Json::Value(Json::arrayValue);
    for (const Json::Value& inner : entries)
        e["zip"].append(inner);
    return e;
}
inline Json::Value firmware(const std::string& name, int status, const std::string& log = std::string())
{
    Json::Value e;
    e["name"] = name;
    e["firmware"]["status"] = status;
    e["firmware"]["log"] = log;
    return e;
}
inline Json::Value killed(const std::string& name, int signal, const std::string& log = std::string())
{
    Json::Value e = firmware(name, 0, log);
    e["firmware"]["signal"] = signal;
    return e;
}
inline Json::Value unstartable(const std::string& name)
{
    Json::Value e;
    e["name"] = name;
    e["firmware"]["unstartable"] = true;
    return e;
}
// What esxcli accepts as an offline bundle.
inline Json::Value bundle(const std::string& name)
{
    return zip(name, {zip("metadata.zip", {file("vmware.xml", "<vendor/>")}), file("index.xml", "<index/>"),
                      file("vib20/fw/YX_bootbank_fw.vib", "vib")});
}

// Writes the zip at path with the entries, through Python's zipfile.
inline bool makeComponent(const QString& path, const std::vector<Json::Value>& entries)
{
    Json::Value list(Json::arrayValue);
    for (const Json::Value& e : entries)
        list.append(e);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedChannels);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {qEnvironmentVariable("VOB_SOURCE_DIR") + QStringLiteral("/tests/src/sandbox/make_component.py"), path,
                  QString::fromStdString(Json::writeString(builder, list))});
    return python.waitForFinished(-1) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// JSON lines of a stand-in's call record; the file is removed when asked.
inline std::vector<Json::Value> calls(const QString& path, bool clear = true)
{
    std::vector<Json::Value> found;
    const QList<QByteArray> lines = readAll(path).split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        Json::Value v;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (reader->parse(line.constData(), line.constData() + line.size(), &v, &errors))
            found.push_back(v);
    }
    if (clear)
        QFile::remove(path);
    return found;
}
inline std::vector<Json::Value> esxcliCalls()
{
    return calls(QStringLiteral("/var/run/testbed/esxcli/calls.jsonl"));
}
inline std::vector<Json::Value> firmwareCalls()
{
    return calls(QStringLiteral("/var/run/testbed/firmware/calls.jsonl"));
}
inline QStringList argsOf(const Json::Value& call)
{
    QStringList args;
    for (const Json::Value& a : call["args"])
        args << qs(a);
    return args;
}

inline void esxcliKnob(const QString& name, const QByteArray& value)
{
    writeAll(QStringLiteral("/var/run/testbed/esxcli/") + name, value);
}
inline void clearEsxcliKnobs()
{
    for (const char* k : {"install_output", "install_text", "install_status"})
        QFile::remove(QStringLiteral("/var/run/testbed/esxcli/") + QLatin1String(k));
}

// Every entry below a folder with its mode, and a file's content.
inline QMap<QString, QString> tree(const QString& top)
{
    QMap<QString, QString> found;
    QDirIterator it(top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        QString value = QString::number(st.st_mode, 8);
        if (S_ISREG(st.st_mode))
            value += QLatin1Char(' ') + QString::fromUtf8(readAll(path));
        found.insert(QDir(top).relativeFilePath(path), value);
    }
    return found;
}

inline mode_t processUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The system-log text of an audit event with a result.
inline QString resultText(const QString& name, int status)
{
    switch (status) {
    case 0:
        return name + QStringLiteral(" Installation Success");
    case 1:
        return name + QStringLiteral(" Installation Success, Reboot Required");
    case 2:
        return name + QStringLiteral(" Installation not needed, Upto Date");
    default:
        return name + QStringLiteral(" Installation Failed");
    }
}

// The result log of a bundle installation.
inline QString bundleLog(const QString& name, const QString& console, int status)
{
    return LOG_ENTRY_TAG + QStringLiteral("\nComponent name : %1\n").arg(name) + console
        + QStringLiteral("Return Code : %1").arg(status) + LOG_END_TAG;
}

struct Outcome {
    int result = -99;
    QString log;
    QString key;
    QString mainLog;                  // records the main log gained, one a line
    std::vector<Json::Value> syslog;  // audit events in the system log
    std::vector<Json::Value> kyd;     // records the health log gained
};

// The agent's logger, audit trail and staging folder, as the task-queue walk has them.
class InstallSandbox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mox.require("reset");
        DwexInitialize(nullptr);
        CGlobal::isAuto = false;
        ASSERT_TRUE(CGlobal::setAppSettings(QStringLiteral("vob")));
        CGlobal::gp_logger->postLogsToKYD();
        ASSERT_NE(CGlobal::gp_logger->writer()->auditLog(), nullptr);
        ASSERT_TRUE(CGlobal::gp_logger->writer()->auditLog()->isReady());
        ASSERT_TRUE(QDir().mkpath(kStaging));
        // An older folder beside the components: no installation may touch it.
        writeAll(kStaging + QStringLiteral("/older/keep.txt"), "kept");
        ASSERT_TRUE(QDir().mkpath(kStaging + QStringLiteral("/older/sub")));
        m_fileMode = 0666 & ~processUmask();
        m_dirMode = 0777 & ~processUmask();
    }
    void TearDown() override
    {
        CGlobal::unInitializeVOBLogger();
        DwexTerminate();
    }

    // Installs kStaging/name; audited says whether an audit event must come.
    Outcome deploy(const QString& name, const QStringList& parameters, bool audited)
    {
        const size_t sysBefore = SyslogRecords::withIdent(SyslogRecords::read(), "auditLog").size();
        const Json::ArrayIndex kydBefore = mox.require("kyd_decoded")["records"].size();
        const qint64 logBefore = QFileInfo(CGlobal::g_gLogFilepath).size();

        Outcome o;
        o.log = QStringLiteral("caller's log");
        o.key = QStringLiteral("caller's key");
        qint64 processId = 4711;
        CInstall install;
        o.result = install.deployVMwareComponent(kStaging, name, parameters, false, o.log, o.key, processId);
        EXPECT_EQ(processId, 4711);

        // Records one a line: the main log wraps long lines and parts records by a blank line.
        const QStringList records = QString::fromUtf8(readAll(CGlobal::g_gLogFilepath).mid(static_cast<int>(logBefore)))
                                        .split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
        for (const QString& record : records)
            o.mainLog += QString(record).remove(QLatin1Char('\n')) + QLatin1Char('\n');
        std::vector<Json::Value> sys;
        if (audited) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            do {
                sys = SyslogRecords::withIdent(SyslogRecords::read(), "auditLog");
                if (sys.size() > sysBefore)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } while (std::chrono::steady_clock::now() < deadline);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sys = SyslogRecords::withIdent(SyslogRecords::read(), "auditLog");
        }
        o.syslog.assign(sys.begin() + static_cast<long>(std::min(sysBefore, sys.size())), sys.end());
        const Json::Value kyd = mox.require("kyd_decoded")["records"];
        // Buffered log text may be sent meanwhile; only the audit records count.
        for (Json::ArrayIndex i = kydBefore; i < kyd.size(); ++i)
            if (kyd[i]["code"].asInt() >= 1 && kyd[i]["code"].asInt() <= 4)
                o.kyd.push_back(kyd[i]);
        return o;
    }

    // One audit event for the component: its system-log text, and in the
    // health log the event record and the result log as installation data.
    static void expectAudit(const Outcome& o, const QString& name, int status, const QString& log)
    {
        ASSERT_EQ(o.syslog.size(), 1u);
        EXPECT_EQ(qs(o.syslog[0]["message"]), resultText(name, status));
        ASSERT_GE(o.kyd.size(), 2u);
        const int eventCode = status == 1 ? 3 : status < 0 ? 4 : 2;
        EXPECT_EQ(o.kyd[0]["code"].asInt(), eventCode);
        EXPECT_EQ(qs(o.kyd[0]["fields"]["Event Data"]), resultText(name, status));
        QString data;
        for (size_t i = 1; i < o.kyd.size(); ++i) {
            EXPECT_EQ(o.kyd[i]["code"].asInt(), 1);
            data += qs(o.kyd[i]["fields"]["Installation Data"]);
        }
        EXPECT_EQ(data, log);
    }
    static void expectNoAudit(const Outcome& o)
    {
        EXPECT_TRUE(o.syslog.empty());
        EXPECT_TRUE(o.kyd.empty());
    }

    MoxsimControl mox;
    mode_t m_fileMode = 0644;
    mode_t m_dirMode = 0755;
};

} // namespace installtest

#endif

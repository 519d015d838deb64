/*
 * Checks the system-log side of the audit trail and the numbering of the global logger's files.
 * Events go out through CAuditLog or the global logger, SyslogRecords::waitFor collects what
 * arrived, and log files are read back from /var/tmp/vob. The tests share no fixture, but the
 * logger is process-wide, so those that create it drop it again before they end; an existing
 * logger would be kept, along with its file number.
 */
#include "CAuditLog.h"
#include "CGlobal.h"
#include "CLoggerPrivate.h"
#include "LogRecords.h"
#include "SyslogRecords.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

// A file that cannot be opened gives an empty array, so a contains() check on it fails just as it
// does for missing text.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(AuditTrailSyslog, EventsArriveWithIdentFacilityAndLiteralText)
{
    LogCapture log;
    CAuditLog audit;
    // The literals in the last case are split before "e" because a hex escape takes in every hex
    // digit that follows; \x9Fe would be read as one value.
    const struct
    {
        QString message;
        int result;
        QString prefix;
        bool withResult;
        std::string expected;
    } cases[] = {
        {QStringLiteral("100% done %s %n"), 0, QString(), false, "100% done %s %n"},
        {QStringLiteral("ignored"), 1, QStringLiteral("Deploy"), true, "Deploy Installation Success, Reboot Required"},
        {QStringLiteral("ignored"), -2, QStringLiteral("Stage"), true, "Stage Installation Failed"},
        {QStringLiteral("ignored"), 9, QStringLiteral("Stop"), true, "Stop"},
        {QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93"), 0, QString(), false, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93"},
    };
    // The result flag decides the text. When it is false the message is sent as it stands, percent
    // signs included; when true, the prefix is used with a phrase for the result: 1 adds success
    // with reboot, -2 adds failure, and 9 adds nothing, leaving "Stop".
    for (const auto& c : cases)
        EXPECT_TRUE(audit.write(c.message, c.result, c.prefix, c.withResult, CAuditLog::SYSTEM_LOG,
                                CAuditLog::LOG_TO_DEFAULT));

    const std::vector<Json::Value> records = SyslogRecords::waitFor(std::size(cases));
    // Records and cases are matched by index, so the counts must agree first and the records must
    // arrive in the order written.
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i]["ident"].asString(), "auditLog");
        // In syslog numbering 17 is local1 and the 6 below is informational. The failed case
        // expects 6 too, so the result does not change the severity.
        EXPECT_EQ(records[i]["facility"].asInt(), 17);
        EXPECT_EQ(records[i]["severity"].asInt(), 6);
        EXPECT_EQ(records[i]["pid"].asInt(), getpid());
        EXPECT_EQ(records[i]["message"].asString(), cases[i].expected);
    }
}

TEST(AuditTrailSyslog, GlobalLoggerCarriesEventsToTheSystemLog)
{
    ASSERT_TRUE(CGlobal::setAppSettings(QStringLiteral("vob")));
    ASSERT_NE(CGlobal::gp_logger, nullptr);
    EXPECT_EQ(CGlobal::g_gLogFilepath, QStringLiteral("/var/tmp/vob/vob_1.log"));
    CGlobal::gp_logger->postEventLog(QStringLiteral("Service started"), 0, QStringLiteral("Start"), false, 3, 1);
    const std::vector<Json::Value> records = SyslogRecords::waitFor(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["message"].asString(), "Service started");
    // Without a health-log channel the event's health-log half fails and says so.
    const QString text = QString::fromUtf8(readFile(CGlobal::g_gLogFilepath));
    EXPECT_TRUE(text.contains(QStringLiteral("*          VOB Log")));
    EXPECT_TRUE(text.contains(QStringLiteral("[WARN] :: ")));
    EXPECT_TRUE(text.contains(QStringLiteral(":: Log to Kydbox failed\n")));
    ASSERT_NE(CGlobal::gp_logger->writer()->auditLog(), nullptr);
    // The audit log object exists even without a channel; isReady() is what tells the two states
    // apart, and the system-log half has worked regardless.
    EXPECT_FALSE(CGlobal::gp_logger->writer()->auditLog()->isReady());
    CGlobal::unInitializeVOBLogger();
}

TEST(GlobalLogger, RecreationMovesToTheNextNumberPastTheLimit)
{
    ASSERT_TRUE(CGlobal::setAppSettings(QStringLiteral("vobservice")));
    CLogger* first = CGlobal::gp_logger;
    CGlobal::initializeVOBLogger(QStringLiteral("vobservice"));
    EXPECT_EQ(CGlobal::gp_logger, first) << "an existing logger is kept";
    EXPECT_EQ(CGlobal::g_gLogFilepath, QStringLiteral("/var/tmp/vob/vobservice_1.log"));
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("pass one"));

    // Each pass re-creates the logger; the number moves once the file is full.
    CGlobal::unInitializeVOBLogger();
    // Exactly 10000000 bytes already counts as full, as the move to number 2 shows. The logger is
    // dropped before the resize because the number is chosen when a logger is created.
    ASSERT_TRUE(QFile::resize(QStringLiteral("/var/tmp/vob/vobservice_1.log"), 10000000));
    CGlobal::initializeVOBLogger(QStringLiteral("vobservice"));
    EXPECT_EQ(CGlobal::g_gLogFilepath, QStringLiteral("/var/tmp/vob/vobservice_2.log"));
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("pass two"));
    // Shows that text really goes to the new file, not just that the path variable has changed.
    EXPECT_TRUE(readFile(CGlobal::g_gLogFilepath).contains(":: pass two\n"));

    CGlobal::unInitializeVOBLogger();
    ASSERT_TRUE(QFile::resize(QStringLiteral("/var/tmp/vob/vobservice_2.log"), 10000001));
    CGlobal::initializeVOBLogger(QStringLiteral("vobservice"));
    EXPECT_EQ(CGlobal::g_gLogFilepath, QStringLiteral("/var/tmp/vob/vobservice_3.log"));
    // The pattern matches logs of any name, so the directory must hold none from another logger.
    // Number 1 is gone by now: only the new file and its predecessor remain. entryList sorts by
    // name, which fixes the order.
    QStringList logs = QDir(QStringLiteral("/var/tmp/vob")).entryList(QStringList() << QStringLiteral("*.log"));
    EXPECT_EQ(logs, (QStringList{QStringLiteral("vobservice_2.log"), QStringLiteral("vobservice_3.log")}));
    CGlobal::unInitializeVOBLogger();
    EXPECT_EQ(CGlobal::gp_logger, nullptr);
}

} // namespace

/*
 * Writes events and log text through CAuditLog and the global logger, then compares what moxsim
 * decodes from the simulated health log with literal expectations. The fixture resets the
 * simulator and initializes the Dwex library before each test, so the tests can expect exact
 * feeder and record counts. One test sends a single event with its installation record, one
 * overfills the logger's service buffer and then flushes the other buffers, and one has the
 * simulator forget the feeder in the middle of a write.
 */
#include "CAuditLog.h"
#include "CGlobal.h"
#include "CLoggerPrivate.h"
#include "Dwex.h"
#include "LogRecords.h"
#include "MoxsimControl.h"
#include "SyslogRecords.h"

#include <gtest/gtest.h>

#include <QFile>

#include <string>
#include <vector>

namespace {

// Expected in the Installation GUID field of events and installation records alike, compared as
// plain text without braces.
const std::string kGuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

// The audit trail against the simulated processor's health log, read back
// decoded by moxsim: feeders, the codes' descriptors and each record's fields.
class AuditTrailHealthLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first, so that feeders and records left by an earlier test cannot enter the
        // counts.
        mox.require("reset");
        DwexInitialize(nullptr);
        CGlobal::isAuto = false;
    }
    void TearDown() override
    {
        // The logger holds the audit log that tests reach through writer()->auditLog(), so it is
        // dropped while the library is still initialized.
        CGlobal::unInitializeVOBLogger();
        DwexTerminate();
        CGlobal::isAuto = false;
    }

    // Each call returns a separate snapshot. One fetched earlier does not grow, which the flush
    // check uses to count records before and after.
    Json::Value decoded() { return mox.require("kyd_decoded"); }

    // Records of one code, oldest first.
    static std::vector<Json::Value> recordsOf(const Json::Value& log, int code)
    {
        std::vector<Json::Value> chosen;
        for (const Json::Value& r : log["records"])
            if (r["code"].asInt() == code)
                chosen.push_back(r);
        return chosen;
    }

    // An absent field reads as an empty string, because a const Json::Value gives null for an
    // unknown name and null converts to "". A comparison with real text then fails without an
    // exception.
    static std::string text(const Json::Value& record, const char* field)
    {
        return record["fields"][field].asString();
    }
    // Takes the two bytes with the high one first: {0, 3} gives 3. Another length or a non-zero
    // first byte gives -1, which no test expects.
    static int flag(const Json::Value& record)
    {
        const Json::Value& bytes = record["fields"]["Installation Flags"]["bytes"];
        return bytes.size() == 2 && bytes[0].asInt() == 0 ? bytes[1].asInt() : -1;
    }

    MoxsimControl mox;
};

TEST_F(AuditTrailHealthLog, EventWithResultAndItsInstallationRecordDecodeFieldByField)
{
    // Constructed ahead of the audit log, so that messages from its setup are captured and can be
    // printed if isReady() is false.
    LogCapture log;
    CAuditLog audit;
    ASSERT_TRUE(audit.isReady()) << log.records().toStdString();
    // With the result flag true, the event text is made from the prefix and the result, here
    // "Register" and 1. The message itself goes into the separate installation record.
    ASSERT_TRUE(audit.write(QStringLiteral("Registered the provider"), 1, QStringLiteral("Register"), true,
                            CAuditLog::ALL_LOGS, CAuditLog::LOG_TO_DEFAULT));

    const Json::Value kyd = decoded();
    ASSERT_EQ(kyd["feeders"].size(), 1u);
    const Json::Value& feeder = kyd["feeders"][0];
    EXPECT_EQ(feeder["name"].asString(), "VOB");
    EXPECT_EQ(feeder["class"].asInt(), kyd["classes"]["VOB"].asInt());
    EXPECT_EQ(feeder["flags"].asUInt(), 0x2000000u);
    EXPECT_EQ(feeder["record_size"].asInt(), 976);

    // The codes as described: name, severity and the fields of each.
    const struct
    {
        int code;
        const char* name;
        int severity;
        std::vector<std::string> fields;
    } codes[] = {
        {3, "VOB Warning Event", 2, {"Installation GUID", "Event Data"}},
        {1, "VOB Component Installation Logs", 5, {"Installation Flags", "Installation GUID", "Installation Data"}},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(c.code);
        // Descriptors are looked up by feeder class and then by code, both turned into strings
        // because JSON member names are strings.
        const Json::Value& d = kyd["codes"][std::to_string(feeder["class"].asInt())][std::to_string(c.code)];
        EXPECT_EQ(d["name"].asString(), c.name);
        EXPECT_EQ(d["severity"].asInt(), c.severity);
        // Has to hold before the loop, which runs to the descriptor's count and would read past
        // the end of c.fields if there were an extra field.
        ASSERT_EQ(d["fields"].size(), c.fields.size());
        for (Json::ArrayIndex i = 0; i < d["fields"].size(); ++i) {
            EXPECT_EQ(d["fields"][i]["name"].asString(), c.fields[i]);
            EXPECT_EQ(d["fields"][i]["type"].asInt(), c.fields[i] == "Installation Flags" ? 2 : 1);
            EXPECT_EQ(d["fields"][i]["size"].asInt(), c.fields[i] == "Installation Flags" ? 2 : 0);
        }
    }

    // One write yields two records, the event ahead of its installation record. The indexes 0 and
    // 1 below depend on that order.
    ASSERT_EQ(kyd["records"].size(), 2u);
    const Json::Value& event = kyd["records"][0];
    EXPECT_EQ(event["code"].asInt(), 3);
    EXPECT_EQ(text(event, "Installation GUID"), kGuid);
    EXPECT_EQ(text(event, "Event Data"), "Register Installation Success, Reboot Required");
    const Json::Value& install = kyd["records"][1];
    EXPECT_EQ(install["code"].asInt(), 1);
    // The last piece in the buffer test carries 3 as well; a text that fits into one record is its
    // own last piece.
    EXPECT_EQ(flag(install), 3);
    EXPECT_EQ(text(install, "Installation GUID"), kGuid);
    EXPECT_EQ(text(install, "Installation Data"), "Registered the provider");
    for (const Json::Value& r : kyd["records"]) {
        EXPECT_TRUE(r["complete"].asBool());
        EXPECT_EQ(r["rest"].asString(), "");
    }

    // The same event reached the system log.
    const std::vector<Json::Value> sys = SyslogRecords::waitFor(1);
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0]["message"].asString(), "Register Installation Success, Reboot Required");
}

TEST_F(AuditTrailHealthLog, FullServiceBufferArrivesInPiecesAtCharacterBoundaries)
{
    ASSERT_TRUE(CGlobal::setAppSettings(QStringLiteral("vob")));
    CGlobal::gp_logger->postLogsToKYD();
    ASSERT_NE(CGlobal::gp_logger->writer()->auditLog(), nullptr);
    ASSERT_TRUE(CGlobal::gp_logger->writer()->auditLog()->isReady());

    // Two-byte characters, so a cut by characters alone would overflow a record.
    const QString message = QString(1200, QChar(0x00E9));
    // No component number is passed, and the text lands in the service buffer, whose records have
    // code 6. The calls further down pass 8 and 1 and arrive under those codes.
    CGlobal::log(CLogger::WARN, __FILE__, __LINE__, message);
    EXPECT_TRUE(CGlobal::gp_logger->writer()->serviceBuffer().isEmpty()) << "sent once past the threshold";

    const Json::Value log = decoded();
    const std::vector<Json::Value> pieces = recordsOf(log, 6);
    // The message alone is 1200 * 2 = 2400 bytes in UTF-8. At no more than 976 bytes a record that
    // takes at least three, even before the header and the other fields claim their share.
    ASSERT_GE(pieces.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        // The last piece is tested for first, so a single piece would count as last and not as
        // first. Three pieces give 1, 2, 3.
        EXPECT_EQ(flag(pieces[i]), i + 1 == pieces.size() ? 3 : i == 0 ? 1 : 2);
        EXPECT_EQ(text(pieces[i], "Installation GUID"), kGuid);
        EXPECT_LE(pieces[i]["size"].asInt(), 976);
        EXPECT_TRUE(pieces[i]["complete"].asBool());
        // Joined with nothing in between, so text lost, repeated or added at a cut makes the
        // comparison with the log file fail.
        joined += text(pieces[i], "Installation Data");
    }
    // What was sent is the header and the record exactly as the main log has it.
    QFile main(CGlobal::g_gLogFilepath);
    ASSERT_TRUE(main.open(QIODevice::ReadOnly));
    const QByteArray file = main.readAll();
    const QByteArray header = CLoggerPrivate::healthLogHeader().toUtf8();
    ASSERT_TRUE(QByteArray::fromStdString(joined).startsWith(header));
    // The header is cut off because the record is searched for as one unbroken run of bytes in the
    // file. Both arrays hold UTF-8, so the header's byte size is the right offset.
    const QByteArray sentRecord = QByteArray::fromStdString(joined).mid(header.size());
    EXPECT_TRUE(sentRecord.startsWith("[WARN] :: "));
    EXPECT_TRUE(file.contains(sentRecord));

    // A flush sends what is left, component before installer, whatever the size.
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("installer step"), 8);
    // Logged second but expected first: the flush goes buffer by buffer, not by the time of
    // logging.
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("component step"), 1);
    const int before = static_cast<int>(log["records"].size());
    CGlobal::gp_logger->postLogsToKYD();
    const Json::Value flushed = decoded()["records"];
    ASSERT_EQ(static_cast<int>(flushed.size()), before + 2);
    EXPECT_EQ(flushed[before]["code"].asInt(), 1);
    EXPECT_EQ(flushed[before + 1]["code"].asInt(), 8);
    EXPECT_NE(text(flushed[before], "Installation Data").find(":: component step\n\n"), std::string::npos);
    EXPECT_NE(text(flushed[before + 1], "Installation Data").find(":: installer step\n\n"), std::string::npos);
    EXPECT_TRUE(CGlobal::gp_logger->writer()->componentBuffer().isEmpty());
    EXPECT_TRUE(CGlobal::gp_logger->writer()->installerBuffer().isEmpty());
}

TEST_F(AuditTrailHealthLog, ForgottenFeederIsRegisteredAgainAndTheRecordStillArrives)
{
    LogCapture log;
    CAuditLog audit;
    ASSERT_TRUE(audit.isReady());
    Json::Value forget;
    // Takes effect at a field descriptor upload, as the message checked at the end shows, so the
    // handle turns invalid during the write and not before it.
    forget["at"] = "field";
    mox.require("kyd_forget", forget);
    ASSERT_TRUE(audit.write(QStringLiteral("Stopped"), 0, QString(), false, CAuditLog::KYD_LOG, 1));

    const Json::Value decodedLog = decoded();
    ASSERT_EQ(decodedLog["feeders"].size(), 1u) << "the forgotten one is gone";
    // Counts registrations, not feeders present: one from the audit log's setup and one from the
    // recovery, while the feeder list still holds a single entry.
    EXPECT_EQ(decodedLog["registered"].asInt(), 2);
    ASSERT_EQ(decodedLog["records"].size(), 1u);
    const Json::Value& r = decodedLog["records"][0];
    // Ties the record to the feeder that remains; one sent under the forgotten handle would fail
    // here even with the right text.
    EXPECT_EQ(r["feeder"].asUInt(), decodedLog["feeders"][0]["handle"].asUInt());
    EXPECT_EQ(r["code"].asInt(), 2);
    EXPECT_EQ(text(r, "Event Data"), "Stopped");
    EXPECT_NE(log.records().indexOf(QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders")), -1);
}

} // namespace

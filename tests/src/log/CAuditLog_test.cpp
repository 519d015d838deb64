/*
 * Drives CAuditLog against a recording client, so that calls, byte layouts and retries can be
 * checked without the real health log. The lambdas in kFake append to g_client.calls and answer
 * with values the test has chosen; the fixture installs them before a test constructs its
 * CAuditLog, whose constructor already uses the client. A test then reads the recorded calls back
 * through callsOf(). The cases go from set-up (start, class, feeder) through descriptors and the
 * cutting of long texts to events and recovery from refused calls. The count of starts must return
 * to zero once the audit log is gone.
 */
#include "CAuditLog.h"
#include "CGlobal.h"
#include "LogCapture.h"
#include "LogRecords.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <deque>
#include <string>
#include <vector>

namespace {

// A recording stand-in for the health-log client.
struct Call
{
    // Set by the kFake entry that made the record: init, term, class, feeder, unregister, code,
    // describeCode, describeField or log.
    std::string op;
    // The feeder handle of the call, but the class number for "feeder" and 0 for init, term and
    // class.
    uint32_t handle;
    // The argument bytes. Numbers are stored as text, so code type 8 is recorded as "8".
    QByteArray data;
};

// The defaults describe a client that accepts everything, so a test sets just the answer it wants
// to go wrong.
struct FakeClient
{
    // Goes up with init even when the answer is a failure and down with term, so a failed start
    // has to be given back as well.
    int starts = 0;
    // Success differs between the answers: 1 for the start, a class number that is not negative
    // for the class, and 0 for the feeder and the calls after it.
    int initializeAnswer = 1;
    int classAnswer = 9;
    int feederAnswer = 0;
    // Grows with each accepted registration, so a renewed feeder, 0x101, can be told from the
    // first, 0x100.
    uint32_t nextHandle = 0x100;
    std::deque<int> describeFieldAnswers; // front first; empty means 0
    int describeCodeAnswer = 0;
    int setCodeAnswer = 0;
    int logAnswer = 0;
    std::vector<Call> calls;
};
// Global because the lambdas in kFake capture nothing and could not reach a local object.
FakeClient g_client;

// The entries are matched to the client's fields by position. The last three have the same
// signature, so swapping them would still compile.
const CAuditLog::HealthLogClient kFake = {
    [] {
        ++g_client.starts;
        g_client.calls.push_back({"init", 0, {}});
        return g_client.initializeAnswer;
    },
    [] {
        --g_client.starts;
        g_client.calls.push_back({"term", 0, {}});
    },
    [](const char* name) {
        g_client.calls.push_back({"class", 0, QByteArray(name)});
        return g_client.classAnswer;
    },
    [](const char* name, uint32_t cls, uint32_t flags, uint32_t size, uint32_t* handle) {
        // Name, flags in hexadecimal and size in decimal are joined with slashes, which gives the
        // "VOB/2000000/976" expected below.
        g_client.calls.push_back(
            {"feeder", cls, QByteArray(name) + "/" + QByteArray::number(flags, 16) + "/" + QByteArray::number(size)});
        // The handle is filled in on success alone; after a refusal the caller's variable keeps
        // what it held.
        if (g_client.feederAnswer == 0)
            *handle = g_client.nextHandle++;
        return g_client.feederAnswer;
    },
    [](uint32_t handle) {
        g_client.calls.push_back({"unregister", handle, {}});
        return 0;
    },
    [](uint32_t handle, uint32_t code) {
        g_client.calls.push_back({"code", handle, QByteArray::number(code)});
        return g_client.setCodeAnswer;
    },
    [](uint32_t handle, const void* d, uint32_t size) {
        // The bytes are copied, as the caller's buffer may be gone when the test looks. Giving the
        // size keeps the NULs inside the data.
        g_client.calls.push_back({"describeCode", handle, QByteArray(static_cast<const char*>(d), int(size))});
        return g_client.describeCodeAnswer;
    },
    [](uint32_t handle, const void* d, uint32_t size) {
        g_client.calls.push_back({"describeField", handle, QByteArray(static_cast<const char*>(d), int(size))});
        int answer = 0;
        // One answer is used up per call: {0, 5} accepts the first descriptor, refuses the second
        // and accepts those that follow.
        if (!g_client.describeFieldAnswers.empty()) {
            answer = g_client.describeFieldAnswers.front();
            g_client.describeFieldAnswers.pop_front();
        }
        return answer;
    },
    [](uint32_t handle, const void* d, uint32_t size) {
        g_client.calls.push_back({"log", handle, QByteArray(static_cast<const char*>(d), int(size))});
        // Sizes the real client refuses.
        return size > 976 ? -1 : g_client.logAnswer;
    },
};

// Returns copies in call order, so index 0 is the first such call since the list was last cleared.
std::vector<Call> callsOf(const std::string& op)
{
    std::vector<Call> chosen;
    for (const Call& c : g_client.calls)
        if (c.op == op)
            chosen.push_back(c);
    return chosen;
}

const QString kGuid = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");

// An installation record taken apart: flag, GUID, text.
struct Installation
{
    // 1 marks the first of several pieces, 2 a middle one, and 3 the last, also when it is the
    // only one.
    int flag;
    QString guid;
    QString text;
};
Installation parseInstallation(const QByteArray& r)
{
    // A flag of -1 marks a record without the expected frame. It equals none of the expected
    // flags, so the caller's comparison fails.
    Installation out{-1, {}, {}};
    // The smallest frame has four bytes: a zero byte, the flag, and the NULs that end an empty
    // GUID and an empty text.
    if (r.size() < 4 || r.at(0) != '\0' || !r.endsWith('\0'))
        return out;
    out.flag = r.at(1);
    // The search starts behind the zero byte and the flag. With a GUID of 36 characters the
    // separator is at 38 and the text starts at 39.
    const int sep = r.indexOf('\0', 2);
    out.guid = QString::fromUtf8(r.mid(2, sep - 2));
    // Subtracts the separator's position and both NULs: with the separator at 38, the text has
    // r.size() - 40 bytes.
    out.text = QString::fromUtf8(r.mid(sep + 1, r.size() - sep - 2));
    return out;
}

class AuditLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Drops the calls and answers of the previous test, since g_client outlives the fixture.
        g_client = FakeClient();
        CAuditLog::setHealthLogClient(&kFake);
        CGlobal::isAuto = false;
    }
    void TearDown() override
    {
        // The test's own CAuditLog is a local and has been destroyed by now, so its closing calls
        // still went to the recording client.
        CAuditLog::setHealthLogClient(nullptr);
        CGlobal::isAuto = false;
    }
    // As a member it exists before the test body runs, so messages logged by the CAuditLog
    // constructor are captured too.
    LogCapture m_log;
};

TEST_F(AuditLogTest, SetUpAllocatesClassAndRegistersFeeder)
{
    {
        // The block destroys the audit log before the checks on what it gave back.
        CAuditLog audit;
        ASSERT_TRUE(audit.isReady());
        EXPECT_EQ(audit.classNumber(), 9u);
        EXPECT_EQ(audit.feederHandle(), 0x100u);
        // These are init, class and feeder, which gives the indexes used below their meaning.
        ASSERT_EQ(g_client.calls.size(), 3u);
        EXPECT_EQ(g_client.calls[1].data, "VOB");
        // The class number the client answered, 9, is handed on to the feeder registration.
        EXPECT_EQ(g_client.calls[2].handle, 9u);
        EXPECT_EQ(g_client.calls[2].data, "VOB/2000000/976");
    }
    EXPECT_EQ(callsOf("unregister").size(), 1u);
    EXPECT_EQ(g_client.starts, 0);
}

// Set-up ends at the first refusal. In each row the steps before the failing one succeed.
TEST_F(AuditLogTest, SetUpFailuresLeaveItNotReadyAndGiveBackTheStart)
{
    const struct
    {
        const char* what;
        int init, cls, feeder;
        const char* message;
    } cases[] = {
        {"no channel", 0, 9, 0, "Initialize kydbox lib failed"},
        {"class refused", 1, -1, 0, "YXVOB Allocation class Failed"},
        {"feeder refused", 1, 9, 22, "Feeder Registration failed 22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_client = FakeClient();
        g_client.initializeAnswer = c.init;
        g_client.classAnswer = c.cls;
        g_client.feederAnswer = c.feeder;
        {
            CAuditLog audit;
            EXPECT_FALSE(audit.isReady());
            EXPECT_TRUE(m_log.records().contains(QString::fromLatin1(c.message)));
            // Every renewal starts the client again; the start count stays bounded.
            EXPECT_FALSE(audit.writeLogger(QStringLiteral("text"), 7));
            EXPECT_FALSE(audit.writeLogger(QStringLiteral("text"), 7));
            // Three starts are made by now, so the count would reach 3 if the earlier ones had not
            // been given back.
            EXPECT_LE(g_client.starts, 1);
            // One from the constructor and one from each of the two writes.
            EXPECT_EQ(callsOf("init").size(), 3u);
            EXPECT_TRUE(callsOf("log").empty());
        }
        EXPECT_EQ(g_client.starts, 0);
        // No feeder was accepted, so there is no handle to unregister.
        EXPECT_TRUE(callsOf("unregister").empty());
    }
    EXPECT_GE(recordIndex(m_log, QStringLiteral("[ERROR]"), QStringLiteral("Initialize kydbox lib failed")), 0);
}

// One write uploads a code descriptor and three field descriptors. They share a layout of 96
// bytes: a head of 8 and a name of 88, padded with NULs.
TEST_F(AuditLogTest, DescriptorsOfEachCodeType)
{
    CAuditLog audit;
    ASSERT_TRUE(audit.writeLogger(QStringLiteral("x"), 8));
    const auto code = callsOf("describeCode");
    ASSERT_EQ(code.size(), 1u);
    const QByteArray d = code[0].data;
    ASSERT_EQ(d.size(), 96);
    // char may be signed, and without the cast 0x84 would be compared as a negative number.
    EXPECT_EQ(quint8(d[0]), 0x84);
    // Byte 1 carries the class number from the client and byte 2 the code type passed to
    // writeLogger().
    EXPECT_EQ(d[1], 9);
    EXPECT_EQ(d[2], 8);
    EXPECT_EQ(d[3], 0);
    EXPECT_EQ(d[4], 5);
    EXPECT_EQ(d[6], 1);
    EXPECT_EQ(d.mid(8), QByteArray("VOB Installer Logs").leftJustified(88, '\0'));

    const auto fields = callsOf("describeField");
    ASSERT_EQ(fields.size(), 3u);
    const struct
    {
        // The flags field has a fixed size of 2 bytes; the two texts vary in length and are
        // declared with 0.
        int type, size;
        const char* name;
    } expected[] = {{2, 2, "Installation Flags"}, {1, 0, "Installation GUID"}, {1, 0, "Installation Data"}};
    for (int i = 0; i < 3; ++i) {
        const QByteArray f = fields[size_t(i)].data;
        ASSERT_EQ(f.size(), 96);
        EXPECT_EQ(quint8(f[0]), 0x8C);
        EXPECT_EQ(f[2], 8);
        EXPECT_EQ(f[3], i);
        // The type sits in the upper four bits above a fixed 5: type 2 gives 0x25 and type 1 gives
        // 0x15.
        EXPECT_EQ(quint8(f[4]), 5 | (expected[i].type << 4));
        EXPECT_EQ(f[5], expected[i].size);
        EXPECT_EQ(f.mid(8), QByteArray(expected[i].name).leftJustified(88, '\0'));
    }
    EXPECT_EQ(callsOf("code")[0].data, "8");

    // A long name is cut so that it keeps its NUL.
    CAuditLog::BbInitData longName{3, QString(100, QLatin1Char('n')), 2, false};
    const QByteArray cut = CAuditLog::codeDescriptor(9, longName);
    // Of the 100 letters 87 fit: they fill bytes 8 to 94, and byte 95 is left for the NUL.
    EXPECT_EQ(cut.mid(8, 87), QByteArray(87, 'n'));
    EXPECT_EQ(cut.at(95), '\0');
}

// A text goes out in pieces of at most 935 bytes, so 2000 bytes become 935 + 935 + 130. An empty
// text still sends one record.
TEST_F(AuditLogTest, PiecesAtTheRecordBoundaries)
{
    const struct
    {
        QString text;
        // Sizes are UTF-8 bytes, not characters. With four-byte characters 233 take 932 bytes and
        // one more would make 936, so the last one moves to a second piece.
        std::vector<int> sizes;
        std::vector<int> flags;
    } cases[] = {
        {QString(935, QLatin1Char('a')), {935}, {3}},
        {QString(936, QLatin1Char('a')), {935, 1}, {1, 3}},
        {QString(2000, QLatin1Char('a')), {935, 935, 130}, {1, 2, 3}},
        {QString(), {0}, {3}},
        // Two-byte characters: 467 fit in 935 bytes.
        {QString(468, QChar(0x00E9)), {467 * 2, 2}, {1, 3}},
        // Four-byte characters are never split.
        {QString::fromUtf8(QByteArray("\xF0\x9F\x98\x80").repeated(234)), {233 * 4, 4}, {1, 3}},
    };
    CAuditLog audit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        // One audit log serves the whole table, so the calls of its set-up and of earlier rows are
        // removed here.
        g_client.calls.clear();
        ASSERT_TRUE(audit.writeLogger(c.text, 1));
        const auto logs = callsOf("log");
        ASSERT_EQ(logs.size(), c.sizes.size());
        QString joined;
        for (size_t i = 0; i < logs.size(); ++i) {
            const Installation r = parseInstallation(logs[i].data);
            EXPECT_EQ(r.flag, c.flags[i]);
            EXPECT_EQ(r.guid, kGuid);
            EXPECT_EQ(r.text.toUtf8().size(), c.sizes[i]);
            // A full piece gives 2 + 36 + 1 + 935 + 1 = 975 bytes, within the 976 the feeder was
            // registered with.
            EXPECT_LE(logs[i].data.size(), 976);
            joined += r.text;
        }
        // A cut inside a character would decode to replacement characters and break this equality.
        EXPECT_EQ(joined, c.text);
        // Registered before every record.
        EXPECT_EQ(callsOf("describeCode").size(), logs.size());
    }
}

// With a result, write() sends an event worded from the name and the result, then the message as
// an installation record. Without one, the message is the event's text and the number just selects
// the code type.
TEST_F(AuditLogTest, EventsWithResults)
{
    CAuditLog audit;
    const struct
    {
        // With withResult set, 1 selects code type 3, 0 and 2 select 2, and -7 selects 4. A 5 has
        // no event: nothing is sent and write() returns false.
        int result;
        bool withResult;
        int eventCode;            // code type of the event, 0 when none is sent
        const char* eventText;    // text of the event record
        bool installation;        // the message follows as installation records
        bool ok;
    } cases[] = {
        {1, true, 3, "Deploy Installation Success, Reboot Required", true, true},
        {0, true, 2, "Deploy Installation Success", true, true},
        {-7, true, 4, "Deploy Installation Failed", true, true},
        {2, true, 2, "Deploy Installation not needed, Upto Date", true, true},
        {5, true, 0, nullptr, false, false},
        {0, false, 2, "the message", false, true},
        {-1, false, 4, "the message", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        g_client.calls.clear();
        EXPECT_EQ(audit.write(QStringLiteral("the message"), c.result, QStringLiteral("Deploy"), c.withResult,
                              CAuditLog::KYD_LOG, CAuditLog::LOG_TO_DEFAULT),
                  c.ok);
        const auto logs = callsOf("log");
        const auto codes = callsOf("code");
        if (!c.eventCode) {
            EXPECT_TRUE(logs.empty());
            continue;
        }
        ASSERT_EQ(logs.size(), c.installation ? 2u : 1u);
        EXPECT_EQ(codes[0].data, QByteArray::number(c.eventCode));
        // An event has no leading flag bytes: it is the GUID, a NUL, the text and a NUL.
        EXPECT_EQ(logs[0].data, kGuid.toUtf8() + '\0' + QByteArray(c.eventText) + '\0');
        if (c.installation) {
            // The code type is set again for the second record, so the last entry belongs to the
            // installation record.
            EXPECT_EQ(codes.back().data, "1");
            const Installation r = parseInstallation(logs[1].data);
            EXPECT_EQ(r.text, QStringLiteral("the message"));
            EXPECT_EQ(r.flag, 3);
            EXPECT_EQ(r.guid, kGuid);
        }
    }
    EXPECT_EQ(audit.currentGuid(), kGuid);
}

// Type 7 is sent as 6 while isAuto is false. The flag is read at the write and not at
// construction, so one object yields both codes.
TEST_F(AuditLogTest, ServiceLogCodeFollowsTheRunMode)
{
    CAuditLog audit;
    audit.writeLogger(QStringLiteral("x"), 7);
    CGlobal::isAuto = true;
    audit.writeLogger(QStringLiteral("x"), 7);
    const auto codes = callsOf("code");
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0].data, "6");
    EXPECT_EQ(codes[1].data, "7");
}

// An answer of 5 to a field descriptor means that the client no longer knows the handle. The
// feeder is then registered anew and the same descriptor sent once more.
TEST_F(AuditLogTest, ForgottenFeederIsRegisteredAgainOnce)
{
    CAuditLog audit;
    // The first descriptor is accepted and the second refused, then sent again under the new
    // handle and followed by the third: four uploads for three fields.
    g_client.describeFieldAnswers = {0, 5};
    ASSERT_TRUE(audit.writeLogger(QStringLiteral("x"), 1));
    // One registration from the constructor and one from the recovery.
    EXPECT_EQ(callsOf("feeder").size(), 2u);
    EXPECT_EQ(audit.feederHandle(), 0x101u);
    const auto fields = callsOf("describeField");
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[1].data, fields[2].data) << "the refused descriptor is sent once more";
    EXPECT_EQ(fields[2].handle, 0x101u);
    EXPECT_EQ(callsOf("log")[0].handle, 0x101u);
    EXPECT_TRUE(m_log.records().contains(QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders")));

    // Forgotten again right after the new registration: the upload fails.
    g_client.calls.clear();
    g_client.describeFieldAnswers = {5, 5};
    // This object has not registered type 8 before, so it has no earlier registration to fall back
    // on, as the next test shows for type 1.
    EXPECT_FALSE(audit.writeLogger(QStringLiteral("y"), 8));
    EXPECT_EQ(callsOf("feeder").size(), 1u);
    EXPECT_FALSE(audit.isReady());
    EXPECT_GE(recordIndex(m_log, QStringLiteral("[WARN]"), QStringLiteral("Describe code failed.")), 0);
}

// Readiness and the result of a write are separate: a record can go out while the object becomes
// not ready, and the renewing write fails although it makes the object ready again.
TEST_F(AuditLogTest, FailedRegistrationMakesItNotReadyUntilRenewed)
{
    CAuditLog audit;
    ASSERT_TRUE(audit.writeLogger(QStringLiteral("x"), 1));
    g_client.setCodeAnswer = 3;
    // Registered earlier: the record still goes out, but the audit log is no longer ready.
    EXPECT_TRUE(audit.writeLogger(QStringLiteral("y"), 1));
    EXPECT_FALSE(audit.isReady());
    // No warning is expected here, because the earlier registration let the write succeed.
    EXPECT_EQ(recordIndex(m_log, QStringLiteral("[WARN]"), QStringLiteral("Describe code failed.")), -1);

    g_client.calls.clear();
    g_client.setCodeAnswer = 0;
    EXPECT_FALSE(audit.writeLogger(QStringLiteral("z"), 1)) << "renews the set-up, sends nothing";
    EXPECT_TRUE(callsOf("log").empty());
    EXPECT_EQ(callsOf("init").size(), 1u);
    EXPECT_TRUE(audit.isReady());
    // The caller has to send the text again, since the renewing call did not keep it for later.
    EXPECT_TRUE(audit.writeLogger(QStringLiteral("z"), 1));
    // The renewal gave back the old start before making a new one; otherwise the count would be 2.
    EXPECT_EQ(g_client.starts, 1);
}

// Unlike writeLogger(), write() renews the set-up and sends the record within the same call.
TEST_F(AuditLogTest, EventRetriesTheSetUpWhenNotReady)
{
    g_client.initializeAnswer = 0;
    CAuditLog audit;
    ASSERT_FALSE(audit.isReady());
    // The renewal made by this call fails as well, because the start is still answered with 0.
    EXPECT_FALSE(audit.write(QStringLiteral("m"), 0, QString(), false, CAuditLog::KYD_LOG, 1));
    EXPECT_GE(recordIndex(m_log, QStringLiteral("[WARN]"), QStringLiteral("Log to Kydbox failed")), 0);

    g_client.initializeAnswer = 1;
    EXPECT_TRUE(audit.write(QStringLiteral("m"), 0, QString(), false, CAuditLog::KYD_LOG, 1));
    EXPECT_EQ(callsOf("log").size(), 1u);

    // A refused record while ready: false and a warning, no renewal.
    g_client.calls.clear();
    g_client.logAnswer = 17;
    EXPECT_FALSE(audit.write(QStringLiteral("m"), 0, QString(), false, CAuditLog::KYD_LOG, 1));
    EXPECT_TRUE(callsOf("init").empty());
    EXPECT_TRUE(m_log.records().contains(QStringLiteral("Failed to Logged the Message to Kydbox with error code 17")));
}

} // namespace

/*
 * Tests two parts of the logging: choosing and cleaning up numbered main log files, and collecting
 * records in health-log buffers that go to an audit trail. The first part builds folders with
 * files of set sizes and compares the returned path and the files left. The second posts records
 * through the global logger of a LogCapture, while a factory supplies a fake audit trail that
 * notes what it receives in g_fake. That global state and the fixed clock are set anew for each
 * buffer test.
 */
#include "CGlobal.h"
#include "CLogger.h"
#include "CLoggerPrivate.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Files of the given sizes; large sizes are sparse, so nothing big is written.
void makeFiles(const QString& dir, const std::map<QString, qint64>& sizes)
{
    for (const auto& entry : sizes) {
        QFile f(QDir(dir).filePath(entry.first));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << entry.first.toStdString();
        ASSERT_TRUE(f.resize(entry.second));
    }
}

QStringList namesIn(const QString& dir)
{
    // Folders are listed too, so anything unexpected left in the directory shows up.
    return QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(MainLogFile, NumberAndCleanUp)
{
    // One byte above the limit: a file of 9999999 bytes is still appended to, one of 10000000
    // makes the number go up.
    const qint64 full = 10000000;
    const qint64 limit = 9999999;
    const struct
    {
        const char* what;
        QString app;
        std::map<QString, qint64> files;
        QString expected;
        // What the folder holds after the call. The chosen file appears here only if it existed
        // before, since the call returns a name without creating the file: with vob_1.log full,
        // vob_2.log is expected but only vob_1.log is left.
        QStringList left;
    } cases[] = {
        {"empty folder", "vob", {}, "vob_1.log", {}},
        {"one over the limit is kept", "vob", {{"vob_1.log", 12000000}}, "vob_2.log", {"vob_1.log"}},
        {"older full one deleted, previous kept",
         "vob",
         {{"vob_1.log", full}, {"vob_2.log", full}},
         "vob_3.log",
         {"vob_2.log"}},
        {"exactly at the limit is appended to", "vob", {{"vob_4.log", limit}}, "vob_4.log", {"vob_4.log"}},
        {"below the limit keeps older files",
         "vob",
         {{"vob_1.log", full}, {"vob_2.log", 10}},
         "vob_2.log",
         {"vob_1.log", "vob_2.log"}},
        {"numbers compare as numbers",
         "vob",
         {{"vob_2.log", full}, {"vob_10.log", 5}},
         "vob_10.log",
         {"vob_10.log", "vob_2.log"}},
        {"numbers compare as numbers when full",
         "vob",
         {{"vob_2.log", 1}, {"vob_9.log", 1}, {"vob_10.log", full}},
         "vob_11.log",
         {"vob_10.log"}},
        {"no number found", "vob", {{"vob_old.log", full}}, "vob_1.log", {"vob_old.log"}},
        {"service mode leaves on-demand logs alone",
         "vobservice",
         {{"vob_7.log", full}, {"vobservice_1.log", full}, {"vobservice_2.log", full}},
         "vobservice_3.log",
         {"vob_7.log", "vobservice_2.log"}},
        {"on-demand mode leaves service logs alone",
         "vob",
         {{"vobservice_5.log", full}, {"vob_3.log", 0}},
         "vob_3.log",
         {"vob_3.log", "vobservice_5.log"}},
        {"leading zeros read as the number",
         "vob",
         {{"vob_1.log", full}, {"vob_02.log", full}},
         "vob_3.log",
         {"vob_02.log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        makeFiles(dir.path(), c.files);
        EXPECT_EQ(CGlobal::getLogFileNameAndDoCleanup(dir.path(), c.app), QDir(dir.path()).filePath(c.expected));
        QStringList left = c.left;
        // Sorted to match the listing by name, so the table may give the names in any order.
        left.sort();
        EXPECT_EQ(namesIn(dir.path()), left);
    }
}

TEST(MainLogFile, FoldersAndMissingFolder)
{
    QTemporaryDir dir;
    // A folder that looks like log number 9 is not counted, so numbering still starts at 1.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("vob_9.log")));
    EXPECT_EQ(CGlobal::getLogFileNameAndDoCleanup(dir.path(), QStringLiteral("vob")),
              QDir(dir.path()).filePath(QStringLiteral("vob_1.log")));
    // A missing folder counts as an empty one, and the path is still built from it.
    const QString missing = dir.filePath(QStringLiteral("missing"));
    EXPECT_EQ(CGlobal::getLogFileNameAndDoCleanup(missing, QStringLiteral("vob")),
              missing + QStringLiteral("/vob_1.log"));
}

// ---- health-log buffers ----

struct SentBuffer
{
    QString text;
    int codeType;
};

// Stands in for the audit trail: records what the writer hands it.
struct FakeAuditState
{
    // The answer of isReady(); accept below is what writeLogger() returns, and made counts the
    // calls of the factory.
    bool ready = true;
    bool accept = true;
    int made = 0;
    std::vector<SentBuffer> sent;
    std::vector<std::vector<QString>> events;
    // Logged from inside writeLogger, as the real audit trail may.
    QString warnWhileSending;
};
// Kept outside the fake object because the factory is a plain function without a context, and
// because the tests must set the answers before the logger creates that object.
FakeAuditState g_fake;

class FakeAuditLog : public CAuditLogInterface
{
public:
    bool isReady() const override { return g_fake.ready; }
    bool writeLogger(QString text, int codeType) override
    {
        // Noted before the answer is given, so refused buffers appear in the list as well.
        g_fake.sent.push_back({text, codeType});
        // Enters the logger again while it is in the middle of a send.
        if (!g_fake.warnWhileSending.isEmpty())
            CGlobal::log(CLogger::WARN, "a.cpp", 1, g_fake.warnWhileSending);
        return g_fake.accept;
    }
    bool write(QString message, int resultCode, const QString& prefix, bool withResult, int destinations,
               int logTo) override
    {
        // Numbers and flags are turned into text so that a whole event can be compared as one
        // list.
        g_fake.events.push_back({message, QString::number(resultCode), prefix, withResult ? "1" : "0",
                                 QString::number(destinations), QString::number(logTo)});
        return true;
    }
};

CAuditLogInterface* makeFake()
{
    ++g_fake.made;
    return new FakeAuditLog;
}

QDateTime fixedClock()
{
    // A constant time gives each record a prefix of known length, which fillTo() relies on; its
    // literal has to match this date and time.
    return QDateTime(QDate(2026, 12, 15), QTime(7, 19, 11, 123));
}

// Gives each test a fresh logger, a fake audit trail and a fixed clock. The LogCapture member is
// built before SetUp and destroyed after TearDown, so factory and clock are already reset when the
// logger goes away.
class HealthLogBuffers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_fake = FakeAuditState();
        CLoggerPrivate::setAuditLogFactory(&makeFake);
        CLogger::setClock(&fixedClock);
    }
    void TearDown() override
    {
        CLoggerPrivate::setAuditLogFactory(nullptr);
        CLogger::setClock(nullptr);
    }

    CLoggerPrivate* writer() { return CGlobal::gp_logger->writer(); }
    static void post(int category, const QString& message, CLogger::LogType type = CLogger::INFO)
    {
        CGlobal::log(type, "a.cpp", 1, message, category);
    }
    // A message that brings a fresh buffer to exactly the given size.
    static QString fillTo(int size)
    {
        // For a size of 1024, the header takes 124 bytes, the prefix 54 and the closing line feeds
        // 2, which leaves 844 for the message. The loop adds eight lines of 99 letters and a line
        // feed, 800 in all, and 44 letters complete it.
        const int header = CLoggerPrivate::healthLogHeader().toUtf8().size();
        const int prefix = QStringLiteral("[INFO] :: Dec-15-2026 07:19:11:123 am :: [a.cpp:1] :: ").size();
        // Record: prefix, message, line feed, blank line; no line of the message exceeds 100.
        const int room = size - header - prefix - 2;
        QString text;
        // The strict comparison leaves 1 to 100 characters for the last line, so the message never
        // ends in a line feed.
        while (text.size() + 100 < room)
            text += QString(99, QLatin1Char('x')) + QLatin1Char('\n');
        return text + QString(room - text.size(), QLatin1Char('y'));
    }

    LogCapture m_log;
};

TEST_F(HealthLogBuffers, FirstWarningFillsServiceBufferWithHeader)
{
    post(0, QStringLiteral("careful"), CLogger::WARN);
    const QByteArray buffer = writer()->serviceBuffer();
    ASSERT_TRUE(buffer.startsWith(CLoggerPrivate::healthLogHeader().toUtf8()));
    // Behind the header, the buffer holds the same bytes as the log file.
    EXPECT_EQ(buffer.mid(124), m_log.records().toUtf8());
    EXPECT_EQ(g_fake.made, 0) << "no audit trail until a flush or an event";
}

TEST_F(HealthLogBuffers, ThresholdSendsOnlyCategoriesOneSevenEight)
{
    // A record alone creates no audit trail, so this flush of empty buffers creates it before the
    // threshold is tested.
    CGlobal::gp_logger->postLogsToKYD();
    ASSERT_EQ(g_fake.made, 1);
    ASSERT_TRUE(g_fake.sent.empty()) << "empty buffers send nothing";

    for (int category : {1, 7, 8}) {
        SCOPED_TRACE(category);
        g_fake.sent.clear();
        post(category, fillTo(1024));
        ASSERT_EQ(writer()->bufferFor(category)->size(), 1024);
        EXPECT_TRUE(g_fake.sent.empty()) << "1024 bytes stay";
        // Even an empty message adds a prefix and line feeds, which takes the buffer past 1024
        // bytes; the whole buffer is then sent and emptied.
        post(category, QString());
        ASSERT_EQ(g_fake.sent.size(), 1u);
        EXPECT_EQ(g_fake.sent[0].codeType, category);
        EXPECT_TRUE(g_fake.sent[0].text.startsWith(CLoggerPrivate::healthLogHeader()));
        EXPECT_TRUE(writer()->bufferFor(category)->isEmpty());
    }

    // Category 6 joins the service buffer but only a category-7 record sends it.
    g_fake.sent.clear();
    // Well over the threshold, yet nothing is sent, because the category of the arriving record
    // decides and not the size alone.
    post(6, fillTo(2000));
    EXPECT_TRUE(g_fake.sent.empty());
    post(7, QStringLiteral("now"));
    ASSERT_EQ(g_fake.sent.size(), 1u);
    EXPECT_EQ(g_fake.sent[0].codeType, 7);
    // The record that sets off the send is itself part of what is sent.
    EXPECT_TRUE(g_fake.sent[0].text.endsWith(QStringLiteral(":: now\n\n")));
}

TEST_F(HealthLogBuffers, FlushSendsEveryBufferInOrderAndKeepsRefusedOnes)
{
    // Posted in the reverse of the expected order, so the order of sending cannot come from the
    // order of posting.
    post(8, QStringLiteral("installer"));
    post(7, QStringLiteral("service"));
    post(1, QStringLiteral("component"));
    g_fake.accept = false;
    CGlobal::gp_logger->postLogsToKYD();
    // A refusal does not end the flush: the buffers after the refused one are offered too.
    ASSERT_EQ(g_fake.sent.size(), 3u);
    EXPECT_EQ(g_fake.sent[0].codeType, 1);
    EXPECT_EQ(g_fake.sent[1].codeType, 7);
    EXPECT_EQ(g_fake.sent[2].codeType, 8);
    EXPECT_TRUE(g_fake.sent[2].text.contains(QStringLiteral(":: installer")));
    const QByteArray kept = writer()->serviceBuffer();
    EXPECT_FALSE(kept.isEmpty());

    // Refused whole, offered again whole with what came later.
    g_fake.sent.clear();
    g_fake.accept = true;
    post(7, QStringLiteral("more"));
    EXPECT_TRUE(g_fake.sent.empty()) << "still below the threshold";
    const QByteArray grown = writer()->serviceBuffer();
    // The new record is added behind the refused text, which stays unchanged at the front.
    EXPECT_TRUE(grown.startsWith(kept));
    EXPECT_TRUE(grown.endsWith(":: more\n\n"));
    CGlobal::gp_logger->postLogsToKYD();
    ASSERT_EQ(g_fake.sent.size(), 3u);
    // Index 1 is the service buffer, as the flush goes through categories 1, 7 and 8.
    EXPECT_EQ(g_fake.sent[1].text.toUtf8(), grown);
    EXPECT_TRUE(writer()->componentBuffer().isEmpty());
    EXPECT_TRUE(writer()->serviceBuffer().isEmpty());
    EXPECT_TRUE(writer()->installerBuffer().isEmpty());
    EXPECT_EQ(g_fake.made, 1) << "one audit trail per writer";
}

TEST_F(HealthLogBuffers, NotReadySendsNothingAndKeepsBuffers)
{
    g_fake.ready = false;
    CGlobal::gp_logger->postLogsToKYD();
    // Past the threshold in a category that normally sends, so both ways of sending are tried
    // while the audit trail is not ready.
    post(7, fillTo(3000));
    CGlobal::gp_logger->postLogsToKYD();
    EXPECT_TRUE(g_fake.sent.empty());
    EXPECT_GE(writer()->serviceBuffer().size(), 3000);
}

TEST_F(HealthLogBuffers, NulInsideMessageEndsTheSentText)
{
    post(1, QStringLiteral("before") + QChar(0) + QStringLiteral("after"));
    CGlobal::gp_logger->postLogsToKYD();
    ASSERT_EQ(g_fake.sent.size(), 1u);
    // The rest of the message and the closing line feeds are lost from the sent text, yet the
    // buffer counts as delivered and is emptied.
    EXPECT_TRUE(g_fake.sent[0].text.endsWith(QStringLiteral(":: before")));
    EXPECT_TRUE(writer()->componentBuffer().isEmpty());
}

TEST_F(HealthLogBuffers, WarningLoggedDuringASendStartsTheNextBuffer)
{
    post(7, QStringLiteral("first"));
    // The warning arrives while the service buffer is being sent. If the buffer were cleared only
    // after the audit trail returned, this record would vanish with it.
    g_fake.warnWhileSending = QStringLiteral("from the audit trail");
    CGlobal::gp_logger->postLogsToKYD();
    ASSERT_EQ(g_fake.sent.size(), 1u) << "no second send from inside the first";
    const QByteArray next = writer()->serviceBuffer();
    // The record opens a new buffer with its own header and none of the text already sent.
    EXPECT_TRUE(next.startsWith(CLoggerPrivate::healthLogHeader().toUtf8()));
    EXPECT_TRUE(next.endsWith(":: from the audit trail\n\n"));
    EXPECT_FALSE(next.contains("first"));
}

TEST_F(HealthLogBuffers, EventsPassThroughUnchanged)
{
    CGlobal::gp_logger->postEventLog(QStringLiteral("Registered"), -3, QStringLiteral("Register"), true, 3, 1);
    ASSERT_EQ(g_fake.events.size(), 1u);
    EXPECT_EQ(g_fake.events[0], (std::vector<QString>{"Registered", "-3", "Register", "1", "3", "1"}));
    // An event creates the audit trail when none exists, just as a flush does.
    EXPECT_EQ(g_fake.made, 1);

    // No writer, no audit trail.
    CLogger bare;
    // Both calls must do nothing on a logger that was never initialised; the count below stays at
    // the one audit trail made for the global logger.
    bare.postEventLog(QStringLiteral("x"), 0, QString(), false, 3, 1);
    bare.postLogsToKYD();
    EXPECT_EQ(g_fake.made, 1);
}

TEST_F(HealthLogBuffers, WithoutAnAuditTrailBuffersOnlyCollect)
{
    // Replaces the factory from SetUp in time, because the audit trail is created only when first
    // needed.
    CLoggerPrivate::setAuditLogFactory(nullptr);
    post(7, fillTo(5000));
    CGlobal::gp_logger->postLogsToKYD();
    CGlobal::gp_logger->postEventLog(QStringLiteral("x"), 0, QString(), false, 3, 1);
    EXPECT_EQ(writer()->auditLog(), nullptr);
    // With nobody to send to, the buffer grows past the threshold and is neither cut nor dropped.
    EXPECT_GE(writer()->serviceBuffer().size(), 5000);
}

} // namespace

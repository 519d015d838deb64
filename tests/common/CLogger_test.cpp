#include "CGlobal.h"
#include "CLogger.h"
#include "CLoggerPrivate.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>
#include <vector>

namespace {

QDateTime g_now;
QDateTime fixedNow()
{
    return g_now;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

const QString kStamp = QStringLiteral("Dec-15-2026 07:19:11:123 am");

class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        g_now = QDateTime(QDate(2026, 12, 15), QTime(7, 19, 11, 123));
        CLogger::setClock(&fixedNow);
        m_path = m_dir.filePath(QStringLiteral("vob_1.log"));
    }
    void TearDown() override { CLogger::setClock(nullptr); }

    // A logger as the agent makes it, with its main log registered.
    std::unique_ptr<CLogger> makeLogger(bool showLocation = true,
                                        CLogger::LogFormat format = CLogger::FORMAT_LINE)
    {
        auto logger = std::make_unique<CLogger>(QStringLiteral("Global"), CLogger::MODE_FILE,
                                                showLocation, false, format);
        EXPECT_TRUE(logger->initialize());
        EXPECT_TRUE(logger->registerLogFile(m_path, QStringLiteral("VOB Log")));
        m_bannerSize = readAll(m_path).size();
        return logger;
    }

    // What the records added after the banner.
    QString records() const { return QString::fromUtf8(readAll(m_path).mid(m_bannerSize)); }

    QTemporaryDir m_dir;
    QString m_path;
    int m_bannerSize = 0;
};

TEST_F(LoggerTest, BannerFramesTitleTimeAndVersionAndIsWrittenOnce)
{
    auto logger = makeLogger();
    const QString stars = QString(123, QLatin1Char('*')) + QLatin1Char('\n');
    auto framed = [](const QString& t) {
        return (QStringLiteral("*          ") + t).leftJustified(122) + QStringLiteral("*\n");
    };
    const QString expected = stars + framed(QStringLiteral("VOB Log")) + framed(kStamp)
        + framed(QStringLiteral("VOB Version: 2.4.0.0.\"33\".2613.x64")) + stars;
    EXPECT_EQ(QString::fromUtf8(readAll(m_path)), expected);
    for (const QString& line : expected.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_EQ(line.size(), 123);

    // A second registration keeps the first and writes nothing.
    EXPECT_FALSE(logger->registerLogFile(m_path, QStringLiteral("Again")));
    EXPECT_EQ(QString::fromUtf8(readAll(m_path)), expected);
}

TEST_F(LoggerTest, RegistrationRefusals)
{
    CLogger noWriter;
    EXPECT_FALSE(noWriter.registerLogFile(m_path, QStringLiteral("t")));
    EXPECT_FALSE(QFile::exists(m_path));

    CLogger logger;
    ASSERT_TRUE(logger.initialize());
    EXPECT_FALSE(logger.registerLogFile(QString(), QStringLiteral("t")));
    EXPECT_FALSE(logger.registerLogFile(m_dir.filePath(QStringLiteral("no/such/dir/x.log")),
                                        QStringLiteral("t")));
    // A folder refused earlier does not block a later good path.
    EXPECT_TRUE(logger.registerLogFile(m_path, QStringLiteral("t")));
}

TEST_F(LoggerTest, BannerAppendsToExistingContent)
{
    {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("older\n");
    }
    CLogger logger;
    ASSERT_TRUE(logger.initialize());
    ASSERT_TRUE(logger.registerLogFile(m_path, QStringLiteral("t")));
    EXPECT_TRUE(readAll(m_path).startsWith("older\n*****"));
}

struct RecordCase
{
    const char* name;
    bool showLocation;
    CLogger::LogType type;
    QByteArray source;
    int line;
    QString message;
    QString expected;
};

TEST_F(LoggerTest, OneLineRecords)
{
    const QString x250(250, QLatin1Char('x'));
    // Chunks of 100 that begin or end with blanks lose them.
    const QString padded = QString(99, QLatin1Char('a')) + QStringLiteral("  ")
        + QString(98, QLatin1Char('b')) + QStringLiteral("  ") + QString(49, QLatin1Char('c'));
    const QString pre = QStringLiteral("[INFO] :: ") + kStamp + QStringLiteral(" :: [f.cpp:7] :: ");
    const std::vector<RecordCase> cases = {
        {"plain", true, CLogger::INFO, "f.cpp", 7, QStringLiteral("hello"), pre + "hello\n\n"},
        {"wrap 250", true, CLogger::INFO, "f.cpp", 7, x250,
         pre + x250.left(100) + "\n" + x250.mid(100, 100) + "\n" + x250.right(50) + "\n\n"},
        {"trim chunks", true, CLogger::INFO, "f.cpp", 7, padded,
         pre + QString(99, QLatin1Char('a')) + "\n" + QString(98, QLatin1Char('b')) + "\n"
             + QString(49, QLatin1Char('c')) + "\n\n"},
        {"empty lines kept", true, CLogger::INFO, "f.cpp", 7, QStringLiteral("a\n\nb"),
         pre + "a\n\nb\n\n"},
        {"empty message", true, CLogger::INFO, "f.cpp", 7, QString(), pre + "\n\n"},
        {"folders dropped", true, CLogger::WARN, "../common/src/global", 899, QStringLiteral("m"),
         QStringLiteral("[WARN] :: ") + kStamp + " :: [global:899] :: m\n\n"},
        {"text after NUL ignored", true, CLogger::ERROR, QByteArray("d/e.cpp\0/x/y.h", 14), 12,
         QStringLiteral("m"), QStringLiteral("[ERROR] :: ") + kStamp + " :: [e.cpp:12] :: m\n\n"},
        {"no location", false, CLogger::ERROR, "f.cpp", 7, QStringLiteral("m"),
         QStringLiteral("[ERROR] :: ") + kStamp + " :: m\n\n"},
        {"utf-8", true, CLogger::INFO, "f.cpp", 7, QStringLiteral("gr\u00fc\u00df"),
         pre + QStringLiteral("gr\u00fc\u00df\n\n")},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_path);
        auto logger = makeLogger(c.showLocation);
        logger->postLog(m_path, c.type, c.source, c.line, c.message, 0, 3);
        EXPECT_EQ(records(), c.expected);
    }
}

// A long record of many lines: lengths about each layout's cut width, blanks
// and other white space at the cut points, empty and blank-only lines, text
// outside Latin-1 and UTF-16 pairs that a cut splits.
QString longMessage()
{
    const QString alphabet = QStringLiteral("abcdXYZ0189.,;:-_/=") + QChar(0x00e4) + QChar(0x20ac) + QChar(0x4e2d)
        + QStringLiteral("  \t") + QChar(0x00a0) + QChar(0x3000);
    const QString pair = QString::fromUcs4(U"\U0001F600");
    quint32 seed = 20261215;
    auto next = [&seed](int bound) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<quint32>(bound));
    };
    QStringList lines;
    for (int length : {0, 1, 85, 86, 87, 99, 100, 101, 172, 173, 199, 200, 201, 250, 0, 0, 999, 4321}) {
        QString line;
        for (int i = 0; i < length; ++i)
            line += alphabet.at(next(alphabet.size()));
        lines << line;
    }
    for (int cut : {86, 100}) {
        lines << QString(cut - 1, QLatin1Char('p')) + QStringLiteral("   ") + QString(cut, QLatin1Char('q'))
                + QStringLiteral(" \r ") + QString(cut - 3, QLatin1Char('r'));
        lines << QString(cut - 1, QLatin1Char('s')) + pair + QString(cut, QLatin1Char('t'));
        lines << QString(3 * cut + 7, QLatin1Char(' '));
    }
    QString many;
    for (int i = 0; i < 300; ++i)
        many += QStringLiteral("word%1 ").arg(i) + (i % 17 == 0 ? pair : QString());
    lines << many << QString();
    return lines.join(QLatin1Char('\n'));
}

// Long records are cut into exactly the lines that the logger has always
// written, in each layout, and the health-log buffer takes the same text.
TEST_F(LoggerTest, LongRecordsKeepTheirLines)
{
    QByteArray all;
    for (CLogger::LogFormat format : {CLogger::FORMAT_LINE, CLogger::FORMAT_BLOCK, CLogger::FORMAT_COLUMNS}) {
        SCOPED_TRACE(format);
        QFile::remove(m_path);
        auto logger = makeLogger(true, format);
        logger->postLog(m_path, CLogger::INFO, "src/f.cpp", 7, longMessage(), 1, 3);
        const QByteArray written = readAll(m_path).mid(m_bannerSize);
        EXPECT_EQ(logger->writer()->componentBuffer(), CLoggerPrivate::healthLogHeader().toUtf8() + written);
        all += written;
    }
    const QString golden = QStringLiteral(VOB_COMMON_GOLDEN "/long_record.log");
    if (qEnvironmentVariableIsSet("VOB_GOLDEN_UPDATE")) {
        QFile out(golden);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(all);
    }
    const QByteArray expected = readAll(golden);
    ASSERT_EQ(all.size(), expected.size());
    const QList<QByteArray> got = all.split('\n');
    const QList<QByteArray> want = expected.split('\n');
    for (int i = 0; i < got.size(); ++i)
        ASSERT_EQ(got.at(i), want.at(i)) << "line " << i + 1;
}

// A unit that a line of plain text cannot take as it stands (a line feed, one
// between blanks, white space, text past ASCII; and DEL, the last unit that it
// can) wherever it falls in a cut of the one-line layout: first, last or inside
// a line, in a short last line too.
TEST_F(LoggerTest, LineLayoutCutsAroundOneAwkwardUnitWhereverItFalls)
{
    // The lines as split, cut at 100 units and trimmed, one string operation at a time.
    auto expectedLines = [](const QString& message) {
        QByteArray lines;
        for (const QString& piece : message.split(QLatin1Char('\n'))) {
            int at = 0;
            do {
                lines += piece.mid(at, 100).trimmed().toUtf8() + '\n';
                at += 100;
            } while (at < piece.size());
        }
        return lines + '\n';
    };
    QStringList awkward = {QStringLiteral("\n"), QStringLiteral(" \n "), QStringLiteral(" "),
                           QStringLiteral("\t")};
    for (ushort unit : {0x7f, 0x80, 0xff, 0x100, 0x7fff, 0x8000, 0xd83d, 0xffff, 0xa0, 0x3000})
        awkward << QString(QChar(unit));
    auto logger = makeLogger(false);
    const QByteArray prefix = "[INFO] :: " + kStamp.toUtf8() + " :: ";
    for (int length : {216, 212}) {
        for (int position :
             {0, 1, 7, 8, 15, 16, 17, 83, 84, 85, 98, 99, 100, 101, 199, 200, 201, length - 2}) {
            for (const QString& text : qAsConst(awkward)) {
                SCOPED_TRACE(QStringLiteral("length %1, unit %2 at %3")
                                 .arg(length)
                                 .arg(text.at(text.size() / 2).unicode())
                                 .arg(position)
                                 .toStdString());
                QString message(length, QLatin1Char('x'));
                message.replace(position, text.size(), text);
                const int before = readAll(m_path).size();
                logger->postLog(m_path, CLogger::INFO, "f.cpp", 1, message, 0, 3);
                ASSERT_EQ(readAll(m_path).mid(before), prefix + expectedLines(message));
            }
        }
    }
}

TEST_F(LoggerTest, AfternoonRecordFromTheFieldExample)
{
    auto logger = makeLogger();
    g_now = QDateTime(QDate(2026, 12, 15), QTime(15, 7, 9, 42));
    logger->postLog(m_path, CLogger::ERROR, "../common/src/global", 5395,
                    QStringLiteral("Failed during fseek to the end of the file"), 0, 3);
    EXPECT_EQ(records(), QStringLiteral("[ERROR] :: Dec-15-2026 03:07:09:042 pm :: [global:5395] :: "
                                        "Failed during fseek to the end of the file\n\n"));
}

TEST_F(LoggerTest, TimeStampsUseTwelveHourClock)
{
    const struct
    {
        QDateTime time;
        const char* text;
    } cases[] = {
        {QDateTime(QDate(2026, 12, 15), QTime(0, 5, 0, 7)), "Dec-15-2026 12:05:00:007 am"},
        {QDateTime(QDate(2026, 12, 15), QTime(12, 0, 0, 0)), "Dec-15-2026 12:00:00:000 pm"},
        {QDateTime(QDate(2026, 12, 15), QTime(23, 59, 59, 999)), "Dec-15-2026 11:59:59:999 pm"},
        {QDateTime(QDate(2027, 1, 5), QTime(9, 8, 7, 60)), "Jan-05-2027 09:08:07:060 am"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLoggerPrivate::formatTime(c.time), QString::fromLatin1(c.text));
}

TEST_F(LoggerTest, TypeTexts)
{
    EXPECT_EQ(CLogger::typeToString(CLogger::INFO), "[INFO]");
    EXPECT_EQ(CLogger::typeToString(CLogger::WARN), "[WARN]");
    EXPECT_EQ(CLogger::typeToString(CLogger::ERROR), "[ERROR]");
    EXPECT_EQ(CLogger::typeToString(CLogger::DEBUG), "[DEBUG]");
    EXPECT_EQ(CLogger::typeToString(static_cast<CLogger::LogType>(4)), "UNKNOWN");
    EXPECT_EQ(CLogger::typeToString(static_cast<CLogger::LogType>(-1)), "UNKNOWN");
}

TEST_F(LoggerTest, DroppedRecordsTouchNoFileAndNoBuffer)
{
    auto logger = makeLogger();
    const QByteArray before = readAll(m_path);
    const QString other = m_dir.filePath(QStringLiteral("other.log"));

    logger->postLog(m_path, CLogger::DEBUG, "f.cpp", 1, QStringLiteral("debug"), 0, 3);
    logger->postLog(m_path, CLogger::DEBUG, "f.cpp", 1, QStringLiteral("debug"), 7, 3);
    logger->postLog(other, CLogger::ERROR, "f.cpp", 1, QStringLiteral("unregistered"), 7, 3);

    const QString second = m_dir.filePath(QStringLiteral("second.log"));
    ASSERT_TRUE(logger->registerLogFile(second, QStringLiteral("t")));
    const QByteArray secondBefore = readAll(second);
    logger->unregisterLogFile(second);
    logger->postLog(second, CLogger::ERROR, "f.cpp", 1, QStringLiteral("after removal"), 8, 3);

    EXPECT_EQ(readAll(m_path), before);
    EXPECT_EQ(readAll(second), secondBefore);
    EXPECT_FALSE(QFile::exists(other));
    EXPECT_TRUE(logger->writer()->componentBuffer().isEmpty());
    EXPECT_TRUE(logger->writer()->serviceBuffer().isEmpty());
    EXPECT_TRUE(logger->writer()->installerBuffer().isEmpty());

    // With the debug flag set a DEBUG record is written like any other.
    logger->setDebugMode(true);
    logger->postLog(m_path, CLogger::DEBUG, "f.cpp", 1, QStringLiteral("debug"), 0, 3);
    EXPECT_EQ(records(), QStringLiteral("[DEBUG] :: ") + kStamp + " :: [f.cpp:1] :: debug\n\n");
}

TEST_F(LoggerTest, RecordsBeforeInitializeAreDropped)
{
    CLogger logger;
    logger.postLog(m_path, CLogger::ERROR, "f.cpp", 1, QStringLiteral("early"), 0, 3);
    EXPECT_EQ(logger.writer(), nullptr);
    EXPECT_FALSE(QFile::exists(m_path));
}

TEST_F(LoggerTest, CategoriesSelectHealthLogBuffers)
{
    enum Buffer { None, Component, Service, Installer };
    const struct
    {
        CLogger::LogType type;
        int category;
        Buffer buffer;
    } cases[] = {
        {CLogger::WARN, 0, Service},  {CLogger::ERROR, 0, Service},    {CLogger::INFO, 0, None},
        {CLogger::INFO, 1, Component}, {CLogger::INFO, 6, Service},    {CLogger::INFO, 7, Service},
        {CLogger::INFO, 8, Installer}, {CLogger::ERROR, 8, Installer}, {CLogger::INFO, 5, None},
        {CLogger::WARN, -1, None},    {CLogger::DEBUG, 7, None},
    };
    const QByteArray header = CLoggerPrivate::healthLogHeader().toUtf8();
    ASSERT_EQ(header.size(), 124);
    ASSERT_TRUE(header.startsWith("VOB Version: 2.4.0.0.\"33\".2613.x64 "));
    ASSERT_TRUE(header.endsWith(" \n\n"));

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " category " << c.category);
        QFile::remove(m_path);
        auto logger = makeLogger();
        logger->postLog(m_path, c.type, "f.cpp", 1, QStringLiteral("first"), c.category, 3);
        logger->postLog(m_path, c.type, "f.cpp", 2, QStringLiteral("second"), c.category, 3);
        const QByteArray written = records().toUtf8();
        const CLoggerPrivate* w = logger->writer();
        const QByteArray expected = written.isEmpty() ? QByteArray() : header + written;
        EXPECT_EQ(w->componentBuffer(), c.buffer == Component ? expected : QByteArray());
        EXPECT_EQ(w->serviceBuffer(), c.buffer == Service ? expected : QByteArray());
        EXPECT_EQ(w->installerBuffer(), c.buffer == Installer ? expected : QByteArray());
    }
}

TEST_F(LoggerTest, ColumnsLayoutWrapsBothColumnsAndEndsWithRule)
{
    CLogger logger(QStringLiteral("t"), CLogger::MODE_FILE, true, false, CLogger::FORMAT_COLUMNS);
    logger.setColumnLength(0, 12);
    logger.setColumnLength(1, 14);
    logger.setColumnLength(2, 99); // ignored
    EXPECT_EQ(logger.getColumnLength(2), 0);
    ASSERT_TRUE(logger.initialize());
    logger.setColumnLength(0, 50); // too late for the writer
    ASSERT_TRUE(logger.registerLogFile(m_path, QStringLiteral("t")));
    m_bannerSize = readAll(m_path).size();

    logger.postLog(m_path, CLogger::INFO, "f.c", 3, QStringLiteral("hello world, again"), 1, 3);
    const QString expected = QStringLiteral(
        "| [INFO]   || hello worl |\n"
        "| Dec-15-2 || d, again   |\n"
        "| 026 07:1 ||            |\n"
        "| 9:11:123 ||            |\n"
        "| am       ||            |\n"
        "| f.c:3    ||            |\n"
        "|          ||            |\n"
        "==========================\n");
    EXPECT_EQ(records(), expected);
    EXPECT_EQ(logger.writer()->componentBuffer(),
              CLoggerPrivate::healthLogHeader().toUtf8() + expected.toUtf8());
}

TEST_F(LoggerTest, BlockLayout)
{
    auto logger = makeLogger(true, CLogger::FORMAT_BLOCK);
    logger->postLog(m_path, CLogger::WARN, "f.cpp", 3, QStringLiteral("one\ntwo"), 0, 3);
    const QString expected = QStringLiteral("[WARN] ") + kStamp
        + " f.cpp:3  \n-- Message --\none\ntwo\n\n";
    EXPECT_EQ(records(), expected);
    EXPECT_EQ(logger->writer()->serviceBuffer(),
              CLoggerPrivate::healthLogHeader().toUtf8() + expected.toUtf8());
}

TEST_F(LoggerTest, CopyTakesSettingsButNoWriter)
{
    CLogger original(QStringLiteral("Global"), CLogger::MODE_FILE, false, false, CLogger::FORMAT_BLOCK);
    original.setDebugMode(true);
    original.setColumnLength(1, 40);
    ASSERT_TRUE(original.initialize());
    CLogger copy(original);
    EXPECT_EQ(copy.writer(), nullptr);
    EXPECT_EQ(copy.getName(), "Global");
    EXPECT_EQ(copy.getLogFormat(), CLogger::FORMAT_BLOCK);
    EXPECT_TRUE(copy.getDebugMode());
    EXPECT_EQ(copy.getColumnLength(1), 40);
    EXPECT_FALSE(copy.registerLogFile(m_path, QStringLiteral("t")));
}

TEST_F(LoggerTest, ConcurrentRecordsStayWhole)
{
    // The block layout writes each record in several pieces: only the lock
    // keeps the pieces of two threads apart.
    auto logger = makeLogger(false, CLogger::FORMAT_BLOCK);
    const int perThread = 300;
    auto work = [&](QChar letter) {
        const QString message = QString(150, letter);
        for (int i = 0; i < perThread; ++i)
            logger->postLog(m_path, CLogger::INFO, "f.cpp", i, message, 7, 3);
    };
    std::thread a(work, QLatin1Char('a'));
    std::thread b(work, QLatin1Char('b'));
    a.join();
    b.join();

    const QStringList recs = records().split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(recs.size(), 2 * perThread);
    for (const QString& r : recs) {
        const QChar letter = r.at(r.size() - 1);
        const QString body = QString(100, letter) + "\n" + QString(50, letter);
        ASSERT_EQ(r, QStringLiteral("[INFO] ") + kStamp + "   \n-- Message --\n" + body);
    }
    EXPECT_TRUE(logger->writer()->serviceBuffer().endsWith(readAll(m_path).right(200)));
}

TEST_F(LoggerTest, GlobalHelperPostsToTheMainLog)
{
    CGlobal::log(CLogger::ERROR, "a/b.cpp", 4, QStringLiteral("no logger yet"));
    auto logger = makeLogger();
    CGlobal::gp_logger = logger.get();
    CGlobal::g_gLogFilepath = m_path;
    CGlobal::log(CLogger::ERROR, "a/b.cpp", 4, QStringLiteral("boom"));
    CGlobal::log(CLogger::INFO, "a/b.cpp", 5, QStringLiteral("to installer"), 8);
    CGlobal::gp_logger = nullptr;
    CGlobal::g_gLogFilepath.clear();
    EXPECT_EQ(records(), QStringLiteral("[ERROR] :: ") + kStamp + " :: [b.cpp:4] :: boom\n\n"
                             + "[INFO] :: " + kStamp + " :: [b.cpp:5] :: to installer\n\n");
    EXPECT_FALSE(logger->writer()->installerBuffer().isEmpty());
}

} // namespace

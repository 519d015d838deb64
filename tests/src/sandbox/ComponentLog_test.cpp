#include "InstallFixture.h"
#include "LogCapture.h"

#include <QDateTime>
#include <QLocale>

namespace {

using installtest::readAll;
using installtest::writeAll;

const QByteArray kTag = LOG_ENTRY_TAG.toUtf8();

TEST(ComponentLog, BannerBeforeEachRunAndTheLastEntryReadBackCleaned)
{
    EXPECT_EQ(CInstall::getCompUpdateLog(), NO_LOG_TAG) << "no component log yet";
    ASSERT_FALSE(QDir(QStringLiteral("/var/kwo")).exists());
    EXPECT_EQ(CInstall::configureComponentLog(QStringLiteral("gzip-fw.zip")), 0);
    EXPECT_EQ(readAll(KWO_LOG_FILE), kTag) << "folder made, only the banner for a zip";
    EXPECT_EQ(CInstall::getCompUpdateLog(), LOG_ENTRY_TAG);

    const struct {
        const char* what;
        QByteArray content;
        QString expected;
    } cases[] = {
        {"three banners", "older" + kTag + "one\n" + kTag + "two\n" + kTag + "three\n", LOG_ENTRY_TAG + "three\n"},
        {"no banner", "written by hand\n", LOG_ENTRY_TAG + "written by hand\n"},
        {"control characters",
         kTag + QByteArray("a\0b\fc\td\re\x01\x07\x08\x0b\x0e\x1f\x7f\n", 17) + "\xc3\xa9 end\r\n",
         LOG_ENTRY_TAG + QString::fromUtf8("abc\td\re\x08\x0b\n\xc3\xa9 end\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeAll(KWO_LOG_FILE, c.content);
        EXPECT_EQ(CInstall::getCompUpdateLog(), c.expected);
    }

    // The banner is appended; an RPM source (any case) adds where it came from and when.
    writeAll(KWO_LOG_FILE, "before");
    const QString earlier = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    EXPECT_EQ(CInstall::configureComponentLog(QStringLiteral("fw-1.0.x86_64.RPM")), 0);
    const QString later = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    const QString text = QString::fromUtf8(readAll(KWO_LOG_FILE));
    const QString head = QStringLiteral("before") + LOG_ENTRY_TAG + QStringLiteral("\n\nSource:   fw-1.0.x86_64.RPM\nLog Date: ");
    ASSERT_TRUE(text.startsWith(head)) << text.toStdString();
    ASSERT_TRUE(text.endsWith(QStringLiteral("\n\n")));
    const QString date = text.mid(head.size(), text.size() - head.size() - 2);
    EXPECT_TRUE(date == earlier || date == later) << date.toStdString();
}

TEST(ComponentLog, ConfigureFailsWhenTheLogCannotBeOpened)
{
    LogCapture log;
    ASSERT_TRUE(QDir().mkpath(KWO_LOG_FILE)) << "a folder where the file belongs";
    EXPECT_EQ(CInstall::configureComponentLog(QStringLiteral("gzip-fw.zip")), 1);
    EXPECT_TRUE(log.records().contains(QStringLiteral("Unable to open/create file /var/kwo/Component.log.")));

    QDir(QStringLiteral("/var/kwo")).removeRecursively();
    writeAll(QStringLiteral("/var/kwo"), "a file where the folder belongs");
    EXPECT_EQ(CInstall::configureComponentLog(QStringLiteral("gzip-fw.zip")), 1);
    EXPECT_TRUE(log.records().contains(QStringLiteral("Unable to create directory path /var/kwo.")));
    EXPECT_EQ(readAll(QStringLiteral("/var/kwo")), QByteArray("a file where the folder belongs"));
}

TEST(ComponentLog, PerComponentFileStaysInLocalhost)
{
    ASSERT_TRUE(CGlobal::setTempDir(QString()));
    LogCapture log;
    const QString localhost = QStringLiteral("/var/tmp/vob/localhost/");
    const struct {
        const char* name;
        const char* file;
    } written[] = {
        {"X.zip", "X.log"},
        {"gzip-fw.zip", "gzip-fw.log"},
        {"a.zip.zip", "a.log"},
        {"fw.zip.1.zip", "fw.log"},
        {"b.zipped", "b.log"},
        {"X.ZIP", "X.ZIP.log"},
        {"Y.ZIP.zip", "Y.ZIP.log"},
        {"plain", "plain.log"},
        {"..zip", "..log"},
    };
    for (const auto& c : written) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CInstall::generateComponentLogFile(QLatin1String(c.name), QStringLiteral("first, longer text\n")), 0);
        EXPECT_EQ(CInstall::generateComponentLogFile(QLatin1String(c.name), QStringLiteral("second\n")), 0);
        EXPECT_EQ(readAll(localhost + QLatin1String(c.file)), QByteArray("second\n")) << "replaced, not appended";
    }
    const QStringList before = QDir(QStringLiteral("/var/tmp/vob")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QStringList files = QDir(localhost).entryList(QDir::Files | QDir::Hidden);

    for (const char* name : {"../escape.zip", "sub/x.zip", "a\\b.zip", ".", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CInstall::generateComponentLogFile(QLatin1String(name), QStringLiteral("text")), 1);
        EXPECT_TRUE(log.records().contains(QStringLiteral("Not able to open component log file [")));
        EXPECT_TRUE(log.records().contains(QStringLiteral("] to write the log")));
    }
    EXPECT_EQ(QDir(QStringLiteral("/var/tmp/vob")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    EXPECT_EQ(QDir(localhost).entryList(QDir::Files | QDir::Hidden), files);

    // Without a usable "localhost" the file goes into the working folder itself.
    QDir(localhost).removeRecursively();
    writeAll(QStringLiteral("/var/tmp/vob/localhost"), "not a folder");
    EXPECT_EQ(CInstall::generateComponentLogFile(QStringLiteral("X.zip"), QStringLiteral("here")), 0);
    EXPECT_EQ(readAll(QStringLiteral("/var/tmp/vob/X.log")), QByteArray("here"));
}

} // namespace

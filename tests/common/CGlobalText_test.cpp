#include "CGlobal.h"
#include "LogCapture.h"
#include "WaitRecord.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdlib>

namespace {

TEST(Masking, EverythingUpToTheLastAtIsReplaced)
{
    const struct
    {
        const char* uri;
        const char* masked; // null: left as it is
    } cases[] = {
        {"http://user:pass@host:8080/dir/bundle.iso", "http://<********>host:8080/dir/bundle.iso"},
        {"https://admin:p@ss@host/b.iso", "https://<********>host/b.iso"},
        {"https://user:pa/ss@host/b.iso", "https://<********>host/b.iso"},
        {"https://u:pa?s#s@host/b.iso", "https://<********>host/b.iso"},
        {"https://a:b@c:d@e@host:1/b.iso", "https://<********>host:1/b.iso"},
        // A path holding '@' takes the host with it: the mask cannot tell
        // where a password holding '/' and '@' ends.
        {"https://u:p@host/path@x/b.iso", "https://<********>x/b.iso"},
        {"http://host/u:p@x/b.iso", "http://<********>x/b.iso"},
        {"https://u:p@host", "https://<********>host"},
        {"see http://u:p@h/b.iso", "see http://<********>h/b.iso"},
        {"http://u:line\nbreak@h/b.iso", "http://<********>h/b.iso"},
        {"httpss://u:secret@h/b.iso", "httpss://<********>h/b.iso"},
        // http and https in any letter case, as the baseline checks take
        // them; other schemes are not taken as carrying credentials.
        {"HTTPS://U:P@HOST/b.iso", "HTTPS://<********>HOST/b.iso"},
        {"HtTp://u:p@h/b.iso", "HtTp://<********>h/b.iso"},
        {"ftp://u:secret@mirror/b.iso", nullptr},
        {"htt://u:secret@mirror/b.iso", nullptr},
        {"https://host:8443/dir/b.iso", nullptr},
        {"https://host:8443/dir/b.iso@", "https://<********>"}, // the port's colon is enough
        {"http://host/b.iso", nullptr},
        {"http://host/dir@x/b.iso", nullptr},
        {"http://user@host/b.iso", nullptr},
        {"https://u@h:1", nullptr},
        {"host:8080/b.iso@x", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        LogCapture capture;
        QString uri = QString::fromUtf8(c.uri);
        CGlobal::maskUsernameAndPassword(uri);
        if (c.masked) {
            EXPECT_EQ(uri, QString::fromUtf8(c.masked));
            EXPECT_EQ(capture.messages(),
                      QStringList{QStringLiteral("the masked uri is : ") + QString::fromUtf8(c.masked)});
            EXPECT_FALSE(capture.mentions(QStringLiteral("pass")));
            EXPECT_FALSE(capture.mentions(QStringLiteral("secret")));
        } else {
            EXPECT_EQ(uri, QString::fromUtf8(c.uri));
            EXPECT_TRUE(capture.records().isEmpty());
        }
    }
}

TEST(Masking, WithoutLoggerStillMasks)
{
    QString uri = QStringLiteral("https://u:p@h/b.iso");
    CGlobal::maskUsernameAndPassword(uri);
    EXPECT_EQ(uri, "https://<********>h/b.iso");
}

TEST(SmallHelpers, BundleNameFromUri)
{
    EXPECT_EQ(CGlobal::extractWYNPathFromURI(QStringLiteral("http://h/d/wyn-2026.iso")), "wyn-2026.iso");
    EXPECT_EQ(CGlobal::extractWYNPathFromURI(QStringLiteral("http://h/d/")), "");
    EXPECT_EQ(CGlobal::extractWYNPathFromURI(QStringLiteral("wyn.iso")), "wyn.iso");
    EXPECT_EQ(CGlobal::extractWYNPathFromURI(QString()), "");
}

TEST(SmallHelpers, FixedGuidAndNonZeroRandomByte)
{
    EXPECT_EQ(CGlobal::generateUUID(), "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    EXPECT_EQ(CGlobal::generateUUID(), CGlobal::generateUUID());
    // rand() yields a zero low byte about once in 256 draws, so this passes
    // through the retry many times.
    srand(12345);
    for (int i = 0; i < 50000; ++i)
        ASSERT_NE(CGlobal::randomByte() & 0xff, 0);
}

TEST(SmallHelpers, AgentVersionComparison)
{
    for (const char* v : {"2.4.0", "2.4.0-17", "2.4.0.3", "2.4"})
        EXPECT_TRUE(CGlobal::isVOBSameVersion(QString::fromLatin1(v))) << v;
    for (const char* v : {"2.4.1", "2.40.0", "3.4.0", "2", "", "x.4.0", "2.4.1-0"})
        EXPECT_FALSE(CGlobal::isVOBSameVersion(QString::fromLatin1(v))) << v;
}

TEST(SmallHelpers, TextBetweenMarkers)
{
    const struct
    {
        const char* text;
        const char* inside;
    } cases[] = {
        {"[< word >]", "word"},
        {"[<word>]", "word"},
        {"[<  >]", ""},
        {"[< a >] [< b >]", "a >] [< b"},
        {"plain text", ""},
        {"[< no end", ""},
        {"no start >]", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(CGlobal::extractStringWithinSubstrings(text, "[<", ">]"), QString::fromLatin1(c.inside)) << c.text;
        EXPECT_EQ(CGlobal::checkStringWithinSubstrings(text, "[<", ">]"), *c.inside != '\0') << c.text;
    }
}

TEST(SmallHelpers, HexDumpLogsBytesWithoutLeadingZeros)
{
    LogCapture capture;
    const unsigned char bytes[] = {0, 10, 255};
    CGlobal::hexDump(bytes, 3);
    CGlobal::hexDump(bytes, 0);
    // The record's line cut trims the final blank.
    EXPECT_EQ(capture.messages(), (QStringList{QStringLiteral("0 a ff"), QString()}));
}

TEST(SmallHelpers, FixedAnswers)
{
    QString folder = QStringLiteral("unchanged");
    EXPECT_FALSE(CGlobal::getAppDataStagingDirPath(folder));
    EXPECT_FALSE(CGlobal::getVOBVersionStr(QStringLiteral("2.4.0"), folder));
    EXPECT_EQ(folder, "unchanged");
    EXPECT_TRUE(CGlobal::getYXRYXTempDir(folder));
    EXPECT_EQ(folder, "/tmp");
    folder.clear();
    EXPECT_TRUE(CGlobal::getTempPath(folder));
    EXPECT_EQ(folder, "/tmp");

    CGlobal::g_vobRewriteFlag = true;
    CGlobal::g_vobRewriteCalculated = true;
    EXPECT_FALSE(CGlobal::isVOBRewriteRequested(QStringLiteral("2.5.0")));
    EXPECT_FALSE(CGlobal::g_vobRewriteFlag);
    EXPECT_TRUE(CGlobal::g_vobRewriteCalculated);
    CGlobal::resetVOBRewriteFlag();
    EXPECT_FALSE(CGlobal::g_vobRewriteCalculated);

    LogCapture capture;
    EXPECT_TRUE(CGlobal::closeStandardFds());
    EXPECT_TRUE(capture.records().endsWith(QStringLiteral("] :: YXTools: closeStandardFds\n\n\n")));
}

// One sleep of the milliseconds given, and no shorter than them; how much
// longer it lasts is the machine's, not the helper's.
TEST(SmallHelpers, SleepWaitsTheGivenMilliseconds)
{
    QElapsedTimer timer;
    timer.start();
    WaitRecord waits(5000);
    CGlobal::sleep(1030);
    const std::vector<WaitRecord::Wait> asked = waits.take();
    EXPECT_GE(timer.elapsed(), 1030);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, "sleep");
    EXPECT_EQ(asked[0].askedMs, 1030);
    EXPECT_EQ(asked[0].outcome, "full");
}

} // namespace

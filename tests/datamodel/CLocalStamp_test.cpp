#include "CLocalStamp.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include <cstdio>
#include <cstdlib>

namespace {

const char kPattern[] = "MMM-dd-yyyy hh:mm:ss:zzz ap";

// The edges of the 12-hour clock and of the fields, and every month.
std::vector<QDateTime> stampCases()
{
    std::vector<QDateTime> cases = {
        QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0, 0)),      // midnight is 12 am
        QDateTime(QDate(2026, 2, 9), QTime(0, 59, 59, 999)),
        QDateTime(QDate(2026, 6, 30), QTime(11, 59, 59, 5)),  // last minute of the morning
        QDateTime(QDate(2026, 7, 4), QTime(12, 0, 0, 0)),     // noon is 12 pm
        QDateTime(QDate(2026, 9, 15), QTime(13, 5, 7, 42)),   // 1 pm
        QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999)),
        QDateTime(QDate(999, 3, 3), QTime(9, 1, 2, 3)),       // a year of three digits is padded
    };
    for (int m = 1; m <= 12; ++m)
        cases.push_back(QDateTime(QDate(2027, m, 28), QTime(m + 6, 48, 36, 123)));
    return cases;
}

QString stampOf(const QDateTime& dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    return CLocalStamp::format(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

// How many stamps differ from what the system locale's formatter writes; each
// difference is printed.
int mismatches()
{
    int count = 0;
    for (const QDateTime& dt : stampCases()) {
        const QString want = QLocale::system().toString(dt, QLatin1String(kPattern));
        const QString got = stampOf(dt);
        if (got != want) {
            fprintf(stderr, "%s: wrote %s, the formatter %s\n", qPrintable(dt.toString(Qt::ISODateWithMs)),
                    got.toUtf8().constData(), want.toUtf8().constData());
            ++count;
        }
    }
    return count;
}

// now() is the local time, read as Qt reads it back.
void expectNowIsTheLocalTime()
{
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    const QString stamp = CLocalStamp::now();
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    const QDateTime read = QLocale::system().toDateTime(stamp, QLatin1String(kPattern));
    ASSERT_TRUE(read.isValid()) << stamp.toStdString();
    EXPECT_LE(before, read) << stamp.toStdString();
    EXPECT_LE(read, after) << stamp.toStdString();
}

TEST(CLocalStamp, WritesThePatternAsQtDoes)
{
    EXPECT_EQ(0, mismatches());
}

TEST(CLocalStamp, NowIsTheLocalTime)
{
    expectNowIsTheLocalTime();
}

// The texts are taken once per process, so each locale is tried in a process
// of its own, started with that locale in its environment.
TEST(CLocalStamp, WritesTheSystemLocaleTexts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct
    {
        const char* environment;
        const char* name;
        const char* march;
    } locales[] = {
        {"de_DE.UTF-8", "de_DE", "M\xc3\xa4rz-28"},
        {"ja_JP.UTF-8", "ja_JP", "3\xe6\x9c\x88-28"},
        {"ar_EG.UTF-8", "ar_EG", "\xd9\x85\xd8\xa7\xd8\xb1\xd8\xb3-\xd9\xa2\xd9\xa8"}, // its own digits
    };
    const char* const saved = getenv("LC_ALL");
    const std::string before = saved ? saved : "";
    for (const auto& l : locales) {
        SCOPED_TRACE(l.environment);
        setenv("LC_ALL", l.environment, 1);
        EXPECT_EXIT(
            {
                if (QLocale::system().name() != QLatin1String(l.name)) {
                    fprintf(stderr, "system locale %s\n", qPrintable(QLocale::system().name()));
                    exit(2);
                }
                const QString march = CLocalStamp::format(2027, 3, 28, 9, 0, 0, 0);
                if (!march.startsWith(QString::fromUtf8(l.march))) {
                    fprintf(stderr, "March: %s\n", march.toUtf8().constData());
                    exit(3);
                }
                const QString read = CLocalStamp::now();
                if (!QLocale::system().toDateTime(read, QLatin1String(kPattern)).isValid()) {
                    fprintf(stderr, "now: %s does not read back\n", read.toUtf8().constData());
                    exit(4);
                }
                exit(mismatches() == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    if (saved)
        setenv("LC_ALL", before.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

} // namespace

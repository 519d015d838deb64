#include "CLocalStamp.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

namespace {

const char kPattern[] = "MMM-dd-yyyy hh:mm:ss:zzz ap";

// The stamp writes what Qt's C-locale formatting of the pattern writes, at the
// edges of the 12-hour clock and of the fields.
TEST(CLocalStamp, WritesThePatternAsQtDoes)
{
    const QDateTime cases[] = {
        QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0, 0)),      // midnight is 12 am
        QDateTime(QDate(2026, 2, 9), QTime(0, 59, 59, 999)),
        QDateTime(QDate(2026, 6, 30), QTime(11, 59, 59, 5)),  // last minute of the morning
        QDateTime(QDate(2026, 7, 4), QTime(12, 0, 0, 0)),     // noon is 12 pm
        QDateTime(QDate(2026, 9, 15), QTime(13, 5, 7, 42)),   // 1 pm
        QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999)),
        QDateTime(QDate(999, 3, 3), QTime(9, 1, 2, 3)),       // a year of three digits is padded
    };
    for (const QDateTime& dt : cases) {
        const QDate d = dt.date();
        const QTime t = dt.time();
        EXPECT_EQ(CLocalStamp::format(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()),
                  QLocale::c().toString(dt, QLatin1String(kPattern)))
            << dt.toString(Qt::ISODateWithMs).toStdString();
    }
}

// now() is the local time, read as Qt reads it back.
TEST(CLocalStamp, NowIsTheLocalTime)
{
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    const QString stamp = CLocalStamp::now();
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    const QDateTime read = QLocale::c().toDateTime(stamp, QLatin1String(kPattern));
    ASSERT_TRUE(read.isValid()) << stamp.toStdString();
    EXPECT_LE(before, read) << stamp.toStdString();
    EXPECT_LE(read, after) << stamp.toStdString();
}

} // namespace

// CLocalStamp: reading the local time and writing it in the stamp pattern.
#include "CLocalStamp.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <ctime>
#include <mutex>

namespace {

// What the system locale's date-time formatter writes for each piece of the
// pattern, asked once: the locale stays as it is for the life of the process,
// and asking the formatter for every stamp would cost more than a save.
struct StampTexts
{
    QString months[12];
    QString am;
    QString pm;
    QString digits[10];
};

const StampTexts& stampTexts()
{
    static const StampTexts texts = [] {
        StampTexts t;
        const QLocale locale = QLocale::system();
        for (int m = 0; m < 12; ++m)
            t.months[m] = locale.toString(QDate(2000, m + 1, 1), QStringLiteral("MMM"));
        t.am = locale.toString(QTime(1, 0), QStringLiteral("ap"));
        t.pm = locale.toString(QTime(13, 0), QStringLiteral("ap"));
        for (int d = 0; d < 10; ++d)
            t.digits[d] = locale.toString(QTime(d, 0), QStringLiteral("H"));
        return t;
    }();
    return texts;
}

// The number zero-padded to the width, in the locale's digits.
void appendNumber(QString& out, const StampTexts& texts, int value, int width)
{
    unsigned magnitude = static_cast<unsigned>(value);
    if (value < 0) {
        out += QLatin1Char('-');
        magnitude = 0u - magnitude;
    }
    int reversed[12];
    int n = 0;
    do {
        reversed[n++] = static_cast<int>(magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n < width)
        reversed[n++] = 0;
    while (n > 0)
        out += texts.digits[reversed[--n]];
}

} // namespace

QString CLocalStamp::now()
{
    // localtime_r, unlike the calls that set the zone again, reads the zone
    // rules only on first use; tzset once makes that use here.
    static std::once_flag zone;
    std::call_once(zone, [] { tzset(); });
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    if (localtime_r(&ts.tv_sec, &local) == nullptr)
        return QString();
    return format(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000));
}

QString CLocalStamp::format(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    const StampTexts& texts = stampTexts();
    QString out;
    out.reserve(40);
    if (month >= 1 && month <= 12)
        out += texts.months[month - 1];
    out += QLatin1Char('-');
    appendNumber(out, texts, day, 2);
    out += QLatin1Char('-');
    appendNumber(out, texts, year, 4);
    out += QLatin1Char(' ');
    appendNumber(out, texts, hour % 12 == 0 ? 12 : hour % 12, 2);
    out += QLatin1Char(':');
    appendNumber(out, texts, minute, 2);
    out += QLatin1Char(':');
    appendNumber(out, texts, second, 2);
    out += QLatin1Char(':');
    appendNumber(out, texts, millisecond, 3);
    out += QLatin1Char(' ');
    out += hour < 12 ? texts.am : texts.pm;
    return out;
}

// CLocalStamp: reading the local time and writing it in the stamp pattern.
#include "CLocalStamp.h"

#include <cstdio>
#include <ctime>
#include <mutex>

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
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* name = month >= 1 && month <= 12 ? kMonths[month - 1] : "";
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    char text[48];
    snprintf(text, sizeof text, "%s-%02d-%04d %02d:%02d:%02d:%03d %s", name, day, year, twelve, minute, second,
             millisecond, hour < 12 ? "am" : "pm");
    return QString::fromLatin1(text);
}

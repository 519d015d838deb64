// CLocalStamp: the local time as the stored objects' time stamps write it.
#ifndef CLOCALSTAMP_H
#define CLOCALSTAMP_H

#include <QString>

// Time stamps of stored objects, "MMM-dd-yyyy hh:mm:ss:zzz ap" as Qt's
// date-time formatter writes it in the system locale (12-hour clock; the
// locale's month, am/pm and digit texts), so that they match the log's. The
// time zone and the locale's texts are read once per process; each reading
// of the clock then costs no file access.
class CLocalStamp
{
public:
    static QString now();
    // month 1-12, hour 0-23.
    static QString format(int year, int month, int day, int hour, int minute, int second, int millisecond);
};

#endif

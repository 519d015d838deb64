#ifndef COUNTINGSTAMPCLOCK_H
#define COUNTINGSTAMPCLOCK_H

#include "CHIntent.h"

#include <QString>

// A stamp clock whose every reading is the next whole number, installed for
// the life of the object.
struct CountingClock {
    static inline int readings = 0;
    static QString read() { return QString::number(++readings); }
    CountingClock()
    {
        readings = 0;
        CHIntent::setStampClock(read);
    }
    ~CountingClock() { CHIntent::setStampClock(nullptr); }
    CountingClock(const CountingClock&) = delete;
    CountingClock& operator=(const CountingClock&) = delete;
};

#endif

// CMoxFirmwareVersion: the processor's firmware version and its gate.
#ifndef CMOXFIRMWAREVERSION_H
#define CMOXFIRMWAREVERSION_H

#include "RetCode.h"

#include <QString>

// The management processor's firmware version text ("Mox 5 version 1.10
// (05/01/2024)") and the minimum-version gate read from it.
class CMoxFirmwareVersion
{
public:
    // Lowest firmware the agent works with on a generation 4 processor.
    static const int kMinimumMajor = 2;
    static const int kMinimumMinor = 30;

    int generation = 0;
    float version = 0.0f; // "2.30" reads 2.3
    int major = 0;        // "2.30" reads 2 ...
    int minor = 0;        // ... and 30

    // False when the text does not hold a version of generation 4 or 5.
    static bool parse(const QString& text, CMoxFirmwareVersion& out);

    // 0 when the agent may use this processor, 24 when its firmware is too old.
    // The version parts are compared as integers: a float compare of 2.3
    // against 2.3 rests on rounding.
    RetCode gate() const;
};

#endif

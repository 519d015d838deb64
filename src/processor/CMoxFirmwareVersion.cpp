// CMoxFirmwareVersion: reading the firmware version text and the version gate.
#include "CMoxFirmwareVersion.h"

#include "VOBConstants.h"

#include <QRegularExpression>

// Reads a version text into numbers with a regular expression and judges them against a minimum;
// the output object is written only after all checks have passed.
bool CMoxFirmwareVersion::parse(const QString& text, CMoxFirmwareVersion& out)
{
    static const QRegularExpression pattern(REGEX_REDFISH_MOX_VERSION);
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return false;
    const QString number = m.captured(2);
    const int dot = number.indexOf(QLatin1Char('.'));
    bool majorOk = false;
    bool minorOk = false;
    const int major = number.left(dot).toInt(&majorOk);
    const int minor = number.mid(dot + 1).toInt(&minorOk);
    if (!majorOk || !minorOk)
        return false; // a major part too long for an int
    out.generation = m.captured(1).toInt();
    out.version = number.toFloat();
    out.major = major;
    out.minor = minor;
    return true;
}

RetCode CMoxFirmwareVersion::gate() const
{
    if (generation > 4)
        return 0;
    // On generation 4, 2.30 passes, 2.9 fails because 9 is below 30, and 3.0 passes on its major
    // part. An unfilled object has generation 0 and gets 24.
    if (generation == 4 && (major > kMinimumMajor || (major == kMinimumMajor && minor >= kMinimumMinor)))
        return 0;
    return 24;
}

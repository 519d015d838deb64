// The processor's firmware version text through the version reading and the
// gate: a read version is generation 4 or 5 with a two-digit minor part, the
// gate agrees with the integer parts, and the canonical text reads the same.
#include "CMoxFirmwareVersion.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    CMoxFirmwareVersion v;
    if (!CMoxFirmwareVersion::parse(text, v))
        return 0;
    if ((v.generation != 4 && v.generation != 5) || v.minor < 0 || v.minor > 99 || v.major < 0)
        abort();
    const bool recent = v.generation == 5 || v.major > 2 || (v.major == 2 && v.minor >= 30);
    if (v.gate() != (recent ? 0 : 24))
        abort();
    CMoxFirmwareVersion again;
    const QString canonical =
        QString::asprintf("Mox %d version %d.%02d (01/02/2024)", v.generation, v.major, v.minor);
    if (!CMoxFirmwareVersion::parse(canonical, again) || again.generation != v.generation ||
        again.major != v.major || again.minor != v.minor || again.gate() != v.gate())
        abort();
    return 0;
}

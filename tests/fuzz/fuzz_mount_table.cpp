// What `mount` prints, through both readings of the mount table: every mount
// point and only the USB ones.
#include "CISOMounter.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const CISOMounter::MountEntries all = CISOMounter::parseMountTable(text, false);
    const CISOMounter::MountEntries usb = CISOMounter::parseMountTable(text, true);
    if (usb.size() > all.size())
        abort();
    const QString whole = QString::fromUtf8(text);
    for (const auto& entry : all) {
        // A mount point is one non-empty field of one line: no blank, no line break.
        if (entry.second.isEmpty() || entry.second.contains(QLatin1Char(' ')) ||
            entry.second.contains(QLatin1Char('\n')) || entry.second.contains(QLatin1Char('\r')) ||
            entry.first.contains(QLatin1Char(' ')) || !whole.contains(entry.second))
            abort();
    }
    // The USB reading is the other one restricted to lines holding "usb".
    int at = 0;
    for (const auto& entry : usb) {
        while (at < all.size() && all.at(at) != entry)
            ++at;
        if (at == all.size())
            abort();
        ++at;
    }
    return 0;
}

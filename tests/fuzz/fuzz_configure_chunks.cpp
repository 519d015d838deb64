// A blob listing of any bytes gathered into configure chunk keys (the first
// byte picks the type): every key is the type's stem and digits and stands in
// the listing, and the keys come in the order of their number.
#include "CConfigureCommandExecutor.h"
#include "VOBConstants.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {
// The key's number as digits without leading zeros.
QString number(const QString& key, int stem)
{
    QString digits = key.mid(stem);
    while (digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    return digits;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QString type = (data[0] & 1) ? QStringLiteral("STORAGE") : QStringLiteral("bios");
    const QString stem = (data[0] & 1) ? LOCALSTORAGE_ACTUATOR_ZIP : BIOS_ACTUATOR_ZIP;
    const QByteArray listing(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    const QStringList keys = CConfigureCommandExecutor::gatherChunkKeys(listing, type);
    const QRegularExpression shape(QStringLiteral("^") + stem + QStringLiteral("[0-9]*$"));
    const QString text = QString::fromLatin1(listing);
    int matches = 0;
    for (int at = text.indexOf(stem); at >= 0; at = text.indexOf(stem, at + stem.size()))
        ++matches;
    if (keys.size() != matches)
        abort();
    for (int i = 0; i < keys.size(); ++i) {
        if (!shape.match(keys.at(i)).hasMatch() || !text.contains(keys.at(i)))
            abort();
        if (i > 0) {
            const QString a = number(keys.at(i - 1), stem.size());
            const QString b = number(keys.at(i), stem.size());
            if (a.size() > b.size() || (a.size() == b.size() && a > b))
                abort();
        }
    }
    return 0;
}

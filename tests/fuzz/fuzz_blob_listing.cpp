// A blob listing reply split into keys: no key is empty or holds a line end,
// and the keys joined by line ends give the reply's non-empty lines.
#include "CBlobCommand.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray reply(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QStringList keys = CBlobCommand::splitListing(reply);
    for (const QString& key : keys) {
        if (key.isEmpty() || key.contains(QLatin1Char('\n')))
            abort();
    }
    QStringList lines = QString::fromUtf8(reply).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    if (lines != keys)
        abort();
    return 0;
}

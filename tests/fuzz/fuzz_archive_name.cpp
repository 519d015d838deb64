// The log script's output through the archive-name search: whatever it
// prints, the name found is one plain file name of the expected form.
#include "CYXRYXAdapter.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray output(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString name = CYXRYXAdapter::archiveNameFromOutput(output);
    if (name.isEmpty())
        return 0;
    static const QRegularExpression form(
        QStringLiteral("^(YXRYX_Logs_|RYX_VOB_Logs_)[A-Za-z0-9._-]+(zip|tar\\.gz)$"));
    if (!form.match(name).hasMatch() || name.contains(QLatin1String("..")) || name.contains(QLatin1Char('/')))
        abort();
    // The name stands in the output as it was found, on one line.
    if (!QString::fromUtf8(output).contains(name))
        abort();
    return 0;
}

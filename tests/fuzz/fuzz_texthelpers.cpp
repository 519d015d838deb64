// Text from settings, bundles and configuration files through the masking,
// marker and version helpers.
#include "CGlobal.h"
#include "VOBConstants.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));

    QString masked = text;
    CGlobal::maskUsernameAndPassword(masked);
    if (masked != text) {
        const int schemeEnd = text.indexOf(QStringLiteral("://")) + 3;
        if (schemeEnd < 3 || !masked.startsWith(text.left(schemeEnd) + REPLACINGSTRING))
            abort();
        // Nothing that stood before the last '@' may survive after the mask.
        if (masked.mid(schemeEnd + REPLACINGSTRING.size()).contains(QLatin1Char('@')))
            abort();
        QString again = masked;
        CGlobal::maskUsernameAndPassword(again);
        if (again != masked)
            abort();
    }

    const QString inside = CGlobal::extractStringWithinSubstrings(text, QStringLiteral("[<"), QStringLiteral(">]"));
    if (CGlobal::checkStringWithinSubstrings(text, QStringLiteral("[<"), QStringLiteral(">]")) == inside.isEmpty())
        abort();
    if (inside.size() > text.size())
        abort();

    CGlobal::isVOBSameVersion(text);
    if (CGlobal::extractWYNPathFromURI(text).contains(QLatin1Char('/')))
        abort();
    return 0;
}

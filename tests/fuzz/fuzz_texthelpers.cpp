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
        // Nothing of the authority before its last '@' may survive the mask,
        // and what follows the authority stays as it was.
        const QString rest = masked.mid(schemeEnd + REPLACINGSTRING.size());
        if (rest.section(QLatin1Char('/'), 0, 0).contains(QLatin1Char('@')))
            abort();
        const int slash = text.indexOf(QLatin1Char('/'), schemeEnd);
        if (slash >= 0 && !masked.endsWith(text.mid(slash)))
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

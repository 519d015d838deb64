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
        // Nothing up to the last '@' may survive the mask, and what follows it
        // stays as it was.
        const QString rest = masked.mid(schemeEnd + REPLACINGSTRING.size());
        if (rest.contains(QLatin1Char('@')) || !text.endsWith(QLatin1Char('@') + rest))
            abort();
        QString again = masked;
        CGlobal::maskUsernameAndPassword(again);
        if (again != masked)
            abort();
    } else if (text.contains(QLatin1Char('@'))) {
        // Left alone: no "http://" or "https://" (any letter case) is
        // followed by a ':' and then an '@'.
        const Qt::CaseSensitivity anyCase = Qt::CaseInsensitive;
        for (int at = text.indexOf(QStringLiteral("htt"), 0, anyCase); at >= 0;
             at = text.indexOf(QStringLiteral("htt"), at + 1, anyCase)) {
            int p = at + 3;
            while (p < text.size() && QStringLiteral("pPsS").contains(text.at(p)))
                ++p;
            if (p == at + 3 || !text.midRef(p).startsWith(QLatin1String("://")))
                continue;
            const int colon = text.indexOf(QLatin1Char(':'), p + 3);
            if (colon >= 0 && text.indexOf(QLatin1Char('@'), colon) >= 0)
                abort();
        }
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

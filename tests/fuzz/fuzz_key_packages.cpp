// Two listings of "rpm -q gpg-pubkey" (before and after an import, split at the
// first NUL byte), through the difference that names the key packages to record.
#include "CSecurityUtilityLinux.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int cut = input.indexOf('\0');
    const QByteArray before = cut < 0 ? QByteArray() : input.left(cut);
    const QByteArray after = cut < 0 ? input : input.mid(cut + 1);
    const QStringList added = CSecurityUtilityLinux::addedKeyPackages(before, after);

    auto trimmedLines = [](const QByteArray& listing) {
        QSet<QString> lines;
        for (const QByteArray& line : listing.split('\n'))
            lines.insert(QString::fromUtf8(line).trimmed());
        return lines;
    };
    const QSet<QString> old = trimmedLines(before);
    const QSet<QString> now = trimmedLines(after);
    static const QRegularExpression form(QStringLiteral("^gpg-pubkey-[0-9A-Za-z]+-[0-9A-Za-z]+$"));
    QSet<QString> unique;
    for (const QString& name : added) {
        // A record is a blank-joined list of these: none may carry a blank or a ";".
        if (!form.match(name).hasMatch() || !now.contains(name) || old.contains(name) || unique.contains(name))
            abort();
        unique.insert(name);
    }
    return 0;
}

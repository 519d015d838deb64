// What "sha512sum -c" prints over the list of unsigned components, through the
// matcher that decides which staged files passed; the same text as a hash file.
#include "CSecurityUtilityLinux.h"

#include <QByteArray>
#include <QFile>
#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray output(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const CSecurityUtilityLinux::ChecksumReport report = CSecurityUtilityLinux::parseChecksumOutput(output);
    const QList<QByteArray> lines = output.split('\n');
    const QSet<QByteArray> lineSet(lines.begin(), lines.end());
    for (const QString& name : report.ok) {
        if (!report.seen.contains(name))
            abort();
        // Only a whole line of its own passes a name: as it stands, or escaped.
        const QByteArray plain = QFile::encodeName(name);
        QByteArray escaped = plain;
        escaped.replace("\\", "\\\\").replace("\n", "\\n");
        if (!lineSet.contains(plain + ": OK") && !lineSet.contains("\\" + escaped + ": OK"))
            abort();
    }

    // The aggregate hash file's reader over the same text: a digest is the head of a
    // line that names the file, up to its first blank.
    const QString text = QString::fromUtf8(output);
    const QString name = text.section(QLatin1Char('\n'), -1);
    const QString digest = CSecurityUtilityLinux::getChecksum(text, name);
    if (digest.contains(QLatin1Char(' ')) || digest.contains(QLatin1Char('\n')))
        abort();
    if (!digest.isEmpty() && !text.startsWith(digest) && !text.contains(QLatin1Char('\n') + digest))
        abort();
    return 0;
}

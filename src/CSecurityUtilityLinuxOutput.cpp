// Verifier: readers of what sha512sum and rpm print; all of it is outside input.
#include "CSecurityUtilityLinux.h"

#include "VOBConstants.h"

#include <QFile>
#include <QRegularExpression>

namespace {

QList<QByteArray> outputLines(const QByteArray& output)
{
    return output.split('\n');
}

// The name of an escaped line ("\" dropped): "\\" is a backslash, "\n" a line
// feed; any other escape makes the line unreadable.
bool unescapeLine(const QByteArray& escaped, QByteArray& plain)
{
    plain.clear();
    plain.reserve(escaped.size());
    for (int i = 0; i < escaped.size(); ++i) {
        const char c = escaped.at(i);
        if (c != '\\') {
            plain.append(c);
            continue;
        }
        if (i + 1 >= escaped.size())
            return false;
        const char next = escaped.at(++i);
        if (next == '\\')
            plain.append('\\');
        else if (next == 'n')
            plain.append('\n');
        else
            return false;
    }
    return true;
}

const QRegularExpression& checksigPattern()
{
    static const QRegularExpression pattern(RPM_CHECKSIG_REGEX);
    return pattern;
}

} // namespace

CSecurityUtilityLinux::ChecksumReport CSecurityUtilityLinux::parseChecksumOutput(const QByteArray& output)
{
    static const QByteArray okSuffix(": OK");
    static const QByteArray separator(": ");
    ChecksumReport report;
    for (const QByteArray& raw : outputLines(output)) {
        // A leading "\" marks an escaped name, but sha512sum versions differ in when they
        // escape, and a name may itself begin with one: read such a line both ways.
        QList<QByteArray> readings{raw};
        QByteArray decoded;
        if (raw.startsWith('\\') && unescapeLine(raw.mid(1), decoded))
            readings.append(decoded);
        for (const QByteArray& line : readings) {
            const int cut = line.lastIndexOf(separator);
            if (cut <= 0)
                continue;
            // A name that does not come back to the same bytes (a NUL, bytes the locale
            // cannot decode) could stand for another file: it names none.
            const QByteArray bytes = line.left(cut);
            const QString name = QFile::decodeName(bytes);
            if (QFile::encodeName(name) != bytes)
                continue;
            report.seen.insert(name);
            if (line.size() == cut + okSuffix.size() && line.endsWith(okSuffix))
                report.ok.insert(name);
        }
    }
    return report;
}

QString CSecurityUtilityLinux::getChecksum(const QString& text, const QString& fileName)
{
    if (text.isEmpty() || fileName.isEmpty())
        return QString();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.contains(fileName, Qt::CaseInsensitive))
            return line.section(QLatin1Char(' '), 0, 0);
    }
    return QString();
}

QStringList CSecurityUtilityLinux::checksigGoodPackages(const QByteArray& output)
{
    QStringList names;
    for (const QByteArray& line : outputLines(output)) {
        const QRegularExpressionMatch match = checksigPattern().match(QString::fromUtf8(line));
        if (match.hasMatch())
            names.append(match.captured(1).section(QLatin1Char('/'), -1));
    }
    return names;
}

bool CSecurityUtilityLinux::checksigSignatureGood(const QString& simplifiedOutput)
{
    const QRegularExpressionMatch match = checksigPattern().match(simplifiedOutput);
    if (!match.hasMatch())
        return false;
    // Digests alone say nothing of who made the package: rpm must report the
    // signatures checked too.
    const QString verdict = simplifiedOutput.mid(match.capturedEnd(1) + 1);
    static const QRegularExpression signatures(QStringLiteral("\\bsignatures\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    return signatures.match(verdict).hasMatch();
}

QString CSecurityUtilityLinux::signatureLines(const QByteArray& output)
{
    QStringList kept;
    for (const QByteArray& line : outputLines(output)) {
        const QString text = QString::fromUtf8(line);
        if (text.contains(QLatin1String("signature"), Qt::CaseInsensitive))
            kept.append(text);
    }
    return kept.isEmpty() ? QString() : kept.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString CSecurityUtilityLinux::keyIdOfSignature(const QString& signatureText)
{
    const QStringList words = signatureText.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QString();
    return words.last().right(8).simplified().remove(QLatin1Char(' '));
}

bool CSecurityUtilityLinux::hasKnownSigner(const QString& simplifiedOutput)
{
    for (const KnownKey& key : knownKeys()) {
        const QString id = key.fileName.section(QLatin1Char('.'), 0, 0).toLower();
        const QRegularExpression pattern(QStringLiteral("Key ID [a-zA-Z0-9]{8}") + QRegularExpression::escape(id));
        if (pattern.match(simplifiedOutput).hasMatch())
            return true;
    }
    return false;
}

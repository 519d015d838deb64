// What "rpm --checksig" and "rpm -qpi" print, through the readers of the package
// and signer checks.
#include "CSecurityUtilityLinux.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

// Feeds the input to the readers as if it were tool output and aborts when an answer contradicts
// the text it came from. Package names and signature lines are read from the raw bytes, the
// verdict and the known-signer test from the whitespace-collapsed text, and the key id from the
// signature lines already extracted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray output(reinterpret_cast<const char*>(data), static_cast<int>(size));

    for (const QString& name : CSecurityUtilityLinux::checksigGoodPackages(output)) {
        if (name.contains(QLatin1Char('/')) || !name.endsWith(QLatin1String(".rpm")))
            abort();
    }

    // Newlines collapse too, so the "OK" test below looks at the end of the whole output, not of
    // one line.
    const QString simplified = QString::fromUtf8(output).simplified();
    if (CSecurityUtilityLinux::checksigSignatureGood(simplified)) {
        if (!simplified.endsWith(QLatin1String("OK")) ||
            !simplified.contains(QLatin1String("signatures"), Qt::CaseInsensitive))
            abort();
        // Whatever reports the verdict, it is not a failure.
        const int colon = simplified.lastIndexOf(QLatin1String(".rpm:"));
        // Searching from the last ".rpm:" keeps a package name from counting as the verdict: "NOT
        // OK.rpm: signatures OK" passes.
        if (colon < 0 || simplified.mid(colon).contains(QLatin1String("NOT OK")))
            abort();
    }

    const QString lines = CSecurityUtilityLinux::signatureLines(output);
    for (const QString& line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.contains(QLatin1String("signature"), Qt::CaseInsensitive))
            abort();
    }
    const QString keyId = CSecurityUtilityLinux::keyIdOfSignature(lines);
    // An empty key id passes, so lines without one are fine.
    if (keyId.size() > 8 || keyId.contains(QLatin1Char(' ')))
        abort();
    if (CSecurityUtilityLinux::hasKnownSigner(simplified) && !simplified.contains(QLatin1String("Key ID ")))
        abort();
    return 0;
}

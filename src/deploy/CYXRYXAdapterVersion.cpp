// CYXRYXAdapter: the "-v" run, its version thresholds and the high-security rule.
#include "CYXRYXAdapter.h"

#include "CGlobal.h"
#include "CRyxRestAccess.h"
#include "VOBConstants.h"

namespace {

// The whole text must be a decimal number: "4" gives 4, while "4b" gives 0.
int decimalOrZero(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// "8.10" reads as 8.1; empty or unreadable text as 0.
double versionNumber(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

const double kCredentialsVersion = 8.1;

} // namespace

// Cuts the text behind the description and splits it at the dots. "8.4.1" gives major 8, minor 4
// and majorMinor "8.4".
CYXRYXAdapter::VersionOutput CYXRYXAdapter::parseVersionOutput(const QByteArray& output)
{
    VersionOutput result;
    const QString text = QString::fromLocal8Bit(output).trimmed();
    const int at = text.indexOf(YXRYX_DESC, 0, Qt::CaseInsensitive);
    result.versionText = text.mid(at < 0 ? 0 : at).trimmed().mid(YXRYX_DESC.size()).trimmed();
    const QStringList parts = result.versionText.split(QLatin1Char('.'));
    // Splitting an empty text still yields one empty part, so at(0) is valid and major becomes 0,
    // which is not accepted.
    result.major = decimalOrZero(parts.at(0));
    result.hasMinor = parts.size() > 1;
    if (result.hasMinor) {
        result.minor = decimalOrZero(parts.at(1));
        result.majorMinor = parts.at(0) + QLatin1Char('.') + parts.at(1);
    }
    // The lowest accepted version is 7.4: "7.3" and a bare "7" fail, while "8" passes without a
    // minor part.
    result.accepted = result.major > 7 || (result.major == 7 && result.hasMinor && result.minor >= 4);
    return result;
}

RetCode CYXRYXAdapter::checkYXRYXVersion()
{
    const QString refused = checkStagedFiles();
    if (!refused.isEmpty()) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("The deployment manager is not run: %1").arg(refused));
        return executionErrorCode();
    }
    QByteArray output;
    if (!CGlobal::runProcess(programDirectory(), programPath(), {YXRYX_VERSION}, output, kVersionTimeoutMs))
        return executionErrorCode();
    const VersionOutput version = parseVersionOutput(output);
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("RYX version : %1").arg(version.versionText));
    // Stored before the high-security check, which reads this member. A version without a minor
    // part leaves the earlier value in place.
    if (version.hasMinor)
        yxryxVersion = version.majorMinor;
    if (!version.accepted)
        return 48;
    if (!CGlobal::g_isBry10orHigher)
        return 0;
    return checkYXRYXVersionForHighSecurityMode() ? 0 : 105;
}

// Compares the version only when a security state was read and it is not Production.
bool CYXRYXAdapter::checkYXRYXVersionForHighSecurityMode()
{
    QString state;
    if (CRyxRestAccess::getSecurityStatus(adapter, state) != 0)
        return true;
    if (state.compare(QLatin1String("Production"), Qt::CaseInsensitive) == 0)
        return true;
    return isCredentialsVersion(yxryxVersion);
}

bool CYXRYXAdapter::isCredentialsVersion(const QString& version)
{
    // Compared as a decimal number, so "8.10" equals the threshold and passes.
    return versionNumber(version) >= kCredentialsVersion;
}

// Compares major and minor as whole numbers, unlike isCredentialsVersion: "8.10" has minor 10 and
// passes, "8.1" does not, and "9" passes with minor 0.
bool CYXRYXAdapter::isRYX820OrHigher(QString version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    const int major = decimalOrZero(parts.at(0));
    const int minor = parts.size() > 1 ? decimalOrZero(parts.at(1)) : 0;
    return major > 8 || (major == 8 && minor > 1);
}

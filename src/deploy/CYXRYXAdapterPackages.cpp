// CYXRYXAdapter: the built-in package names and patterns, and the deployment manager's signature-failure reason.
#include "CYXRYXAdapter.h"

#include <QRegularExpression>

// Supplies the adapter's fixed data: whole package file names, patterns for package names that
// vary by version, a failure message and a report folder. Each value is built on the first call,
// in a function-local static, and is shared by later calls. The accessors hand out const
// references to these statics, so callers can read them without copying but cannot change them.
// The pattern check alone takes input, and it answers with a plain yes or no.
const QStringList& CYXRYXAdapter::agentPackageNames()
{
    static const QStringList names = {
        QStringLiteral("vobtools_1.00.exe"),    QStringLiteral("vobtools_1.10.exe"),
        QStringLiteral("vobtools_1.20.exe"),    QStringLiteral("vobtools_1.30.exe"),
        QStringLiteral("vobtools_1.40.exe"),    QStringLiteral("vobtools_1.50.exe"),
        QStringLiteral("vobtools_2.00.exe"),    QStringLiteral("vobtools_2.10.exe"),
        QStringLiteral("vobtools_2.20.exe"),    QStringLiteral("vobtools_2.30.exe"),
        QStringLiteral("yxvob_agent_1.00.exe"), QStringLiteral("yxvob_agent_1.10.exe"),
    };
    return names;
}

bool CYXRYXAdapter::matchesAgentPackagePattern(const QString& fileName)
{
    // The lambda lets the whole list be compiled once. "vob-2.2.0-5.linux.x86_64.rpm" fits the
    // third pattern, in any letter case, while "myvob-2.2.0-5.linux.x86_64.rpm" fits none because
    // ^ ties the prefix to the start of the name.
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> out;
        for (const char* p : {"(^yxvob)-1.[0-8].*.linux.x86_64.rpm", "(^vob)-[1-2].[0-1].*.linux.x86_64.rpm",
                              "(^vob)-2.2.*.linux.x86_64.rpm", "(^vob)-2.3.*.linux.x86_64.rpm"})
            out << QRegularExpression(QLatin1String(p), QRegularExpression::CaseInsensitiveOption);
        return out;
    }();
    for (const QRegularExpression& pattern : patterns) {
        if (pattern.match(fileName).hasMatch())
            return true;
    }
    return false;
}

// These are complete names without wildcards, so another version of a listed driver needs an entry
// of its own.
const QStringList& CYXRYXAdapter::knownDriverPackages()
{
    static const QStringList names = {
        QStringLiteral("sata_ahci_10.exe"), QStringLiteral("sata_ahci_11.exe"), QStringLiteral("sata_ahci_12.exe"),
        QStringLiteral("sata_ahci_20.exe"), QStringLiteral("sata_raid_10.exe"), QStringLiteral("sata_raid_11.exe"),
        QStringLiteral("sata_raid_12.exe"), QStringLiteral("sata_raid_20.exe"), QStringLiteral("sata_ctl_30.exe"),
        QStringLiteral("sata_ctl_31.exe"),  QStringLiteral("sata_ctl_32.exe"),  QStringLiteral("sata_ctl_40.exe"),
    };
    return names;
}

const QString& CYXRYXAdapter::signatureFailureReason()
{
    static const QString reason = QStringLiteral(
        "The component signature could not be verified, please download the component again from "
        "https://downloads.example.com/support and try again.");
    return reason;
}

const QString& CYXRYXAdapter::offlineReportFolder()
{
    // The trailing slash lets a file name be appended directly.
    static const QString folder = QStringLiteral("/tmp/YXRYX/localhost/");
    return folder;
}

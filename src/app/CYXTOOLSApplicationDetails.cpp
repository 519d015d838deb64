// The application object's REST session release and the identification box in the log.
#include "CYXTOOLSApplication.h"

#include "CGlobal.h"

// Releases the REST session through the adapter, and logs the processor and operating system
// details as one message. The details are gathered from two independent queries, and a query that
// fails just leaves its rows out.
void CYXTOOLSApplication::callDeleteSession()
{
    m_hoxAdapter.deleteSession();
}

void CYXTOOLSApplication::logOSDetailsAndMoxDetails()
{
    const QString rule = QString(100, QLatin1Char('-'));
    QString rows;
    auto row = [&rows](const QString& label, const QString& value) {
        // Padding to 99 characters plus the closing bar gives 100, the width of the rule.
        // leftJustified does not cut, so a longer value pushes the bar outwards.
        rows += QStringLiteral("|          %1: %2").arg(label, value).leftJustified(99, QLatin1Char(' ')) +
                QLatin1Char('|');
    };
    int generation = 0;
    float version = 0;
    if (m_hoxAdapter.getMoxFirmwareVersion(generation, version) == 0) {
        row(QStringLiteral("MOX Type"), QStringLiteral("Mox%1").arg(generation));
        // Two fixed decimals, so 2.5 is shown as 2.50.
        row(QStringLiteral("Firmware Version"), QString::number(static_cast<double>(version), 'f', 2));
    }
    QString name;
    QString osVersion;
    if (CGlobal::getOSDetails(name, osVersion)) {
        row(QStringLiteral("OS Name"), name);
        row(QStringLiteral("OS Version"), osVersion);
    }
    // With both queries failed there is nothing to frame, so no message is logged.
    if (rows.isEmpty())
        return;
    CGlobal::log(CLogger::INFO, "src/yxtoolsapplication", __LINE__,
                 QStringLiteral("OS and Mox details:\n") + rule + QLatin1Char('\n') + rows + rule);
}

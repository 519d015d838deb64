// CHOXAdapter: processor checks: firmware version and its gate, the user text
// that explains a failure, security state, TPM, clock and reachability.
#include "CHOXAdapter.h"

#include "CGlobal.h"
#include "CMoxFirmwareVersion.h"
#include "CRedfishLib.h"

#include <stdexcept>

// Asks the processor for its firmware version, security state, TPM state and clock, and turns a
// failed check into text for the user. Methods that use m_redfishlib directly call
// ensureRedfishLib first, while the clock and reachability checks go through funcHOXGet.
// MoxversionAndUDCcheckMessaging repeats the version check to find the cause and ends by throwing.
RetCode CHOXAdapter::getMoxFirmwareVersion(int& generation, float& version)
{
    ensureRedfishLib();
    return m_redfishlib->getMoxFirmwareVersion(generation, version);
}

// The gate is applied only to a version that was really read, so a failed query comes back with
// its own code and is not mistaken for old firmware.
RetCode CHOXAdapter::MoxversionAndUDCcheck()
{
    ensureRedfishLib();
    CMoxFirmwareVersion version;
    const int result = m_redfishlib->getMoxFirmwareVersion(version);
    if (result != 0)
        return result;
    return version.gate();
}

void CHOXAdapter::MoxversionAndUDCcheckMessaging()
{
    QString text;
    if (MoxversionAndUDCcheck() == 24) {
        // One arg() call replaces both %1 marks, so the number appears twice in the text.
        text = QStringLiteral("Current Mox version is less than v%1. Upgrade Mox firmware to v%1 or higher")
                   .arg(QStringLiteral("2.30"));
    } else if (!CGlobal::isDWEXDriverAvailable()) {
        text = QStringLiteral("Mox Channel Interface Driver is not installed; VOB cannot function with out Mox "
                              "Channel Interface Driver");
    } else {
        QString state;
        // The state counts only when its query succeeded. If it failed, or the state is
        // "Production", the more cautious text below is used.
        if (getSecurityStatus(state) == 0 && state.compare(QLatin1String("Production"), Qt::CaseInsensitive) != 0)
            text = QStringLiteral("Mox is in a higher security mode. VOB needs credentials to communicate with "
                                  "Mox. Use vob -set moxusername=<username> moxpassword=<password> to set the "
                                  "Mox credentials.");
        else
            text = QStringLiteral("Communication to Mox failed. If Mox is configured in any of the higher security "
                                  "modes, then use vob -set moxusername=<username> moxpassword=<password> to set "
                                  "the Mox credentials.");
    }
    throw std::runtime_error(text.toUtf8().toStdString());
}

RetCode CHOXAdapter::getSecurityStatus(QString& state)
{
    // A failed lock returns at once with nothing to release. Past this point the lock is held, so
    // a new early return would have to unlock first.
    if (lockYXREST() != 0) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Unable to lock moxrest.lock"));
        return 1;
    }
    ensureRedfishLib();
    const RetCode result = m_redfishlib->getMoxSecurityState(state);
    unlockYXREST();
    return result;
}

int CHOXAdapter::tpmCheck()
{
    ensureRedfishLib();
    return m_redfishlib->getTPMState();
}

QString CHOXAdapter::getMoxTime()
{
    QSharedPointer<CHIntent> doc;
    // A result of 0 with no document is treated like a failed read; the caller gets a null string
    // in both cases, and also when "DateTime" is absent.
    if (funcHOXGet(m_datetimeuri, doc, false) != 0 || doc.isNull()) {
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Unable to get MOX Time at this moment."));
        return QString();
    }
    bool ok = false;
    const QString time = doc->gs(QStringLiteral("DateTime"), ok);
    return ok ? time : QString();
}

bool CHOXAdapter::isMOXAccessible()
{
    QSharedPointer<CHIntent> doc;
    // Every non-zero result counts as not accessible, whatever its cause.
    return funcHOXGet(m_managersuri, doc, false) == 0;
}

// The recover executor: an activation that a killed run left between its steps, completed.
#include "CRecoverCommandExecutor.h"

#include "CGlobal.h"
#include "CInstallCommandExecutor.h"
#include "CNamespaceAccess.h"
#include "CRebootCommandExecutor.h"
#include "CVerifyCommandExecutor.h"
#include "VOBConstants.h"

#include <QDateTime>
#include <QFileInfo>

namespace {
const char kSource[] = "src/recovercommandexecutor";
const RetCode kNothingToRecover = 27;
const RetCode kServiceNotInstalled = 10;

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}
} // namespace

int CRecoverCommandExecutor::completeActivation(const QString& state)
{
    registerMissingVerificationService();
    if (state.compare(QLatin1String("Activating"), Qt::CaseInsensitive) != 0)
        return kNothingToRecover;
    return askOwedReboot();
}

bool CRecoverCommandExecutor::activationStepsOwed()
{
    return QFileInfo::exists(CInstallCommandExecutor::owedRegistration().path())
           || QFileInfo::exists(CRebootCommandExecutor::owedReboot().path());
}

void CRecoverCommandExecutor::registerMissingVerificationService()
{
    const CWorkingFolderRecord owed = CInstallCommandExecutor::owedRegistration();
    QString unused;
    // Without the record the deploy came to its registration step, or never needed one.
    if (!owed.read(unused) || !m_registerChild || !m_serviceManager)
        return;
    if (m_serviceManager->getServiceStatus() != kServiceNotInstalled) {
        owed.remove();
        return;
    }
    // A service that runs is the one that verifies; it never registers a second.
    if (serviceMode)
        return;
    info(__LINE__, QStringLiteral("The deploy ended before it registered the service that verifies it after the "
                                  "reboot; registering it"));
    QString message;
    // Only where the deploy would have: on demand, verified automatically.
    CInstallCommandExecutor::registerServiceForVerification(m_interface, message, m_registerChild);
    owed.remove();
    printUserMessage(message, true, true, information, 0);
}

int CRecoverCommandExecutor::askOwedReboot()
{
    const CWorkingFolderRecord owed = CRebootCommandExecutor::owedReboot();
    QString owedFor;
    // Without the record the host was asked already, or the request came to
    // "Activating" on the road that needs no reboot.
    if (!owed.read(owedFor))
        return kNothingToRecover;
    const QString stored =
        CNamespaceAccess::current().getString(m_interface, YXTOOLS_NS, QStringLiteral("LastBootUptime"));
    if (owedFor != stored) {
        info(__LINE__, QStringLiteral("A reboot owed to the deployment of boot time %1 is not this one's (%2)")
                           .arg(owedFor, stored));
        owed.remove();
        return kNothingToRecover;
    }
    const QDateTime recorded = QDateTime::fromString(stored, QStringLiteral("yyyyMMddhhmmss"));
    const QDateTime current = CVerifyCommandExecutor::currentBootTime();
    if (CVerifyCommandExecutor::rebootDetected(recorded, current)) {
        info(__LINE__, QStringLiteral("The host has restarted since the deployment; its verification follows"));
        owed.remove();
        return kNothingToRecover;
    }
    // A boot time that cannot be compared proves nothing: no reboot on a guess.
    if (CVerifyCommandExecutor::rebootDetectionFailed(recorded, current)) {
        info(__LINE__, QStringLiteral("The boot times %1 and %2 cannot tell whether the host restarted; the owed "
                                      "reboot is not asked")
                           .arg(stored, current.toString(QStringLiteral("yyyyMMddhhmmss"))));
        return kNothingToRecover;
    }
    info(__LINE__, QStringLiteral("Request state Activating was written, but the reboot was never asked; asking it"));
    return m_rebootChild->resumeReboot();
}

// A stage, deploy or activation that a killed run left: which runs exclude each other, and the recovery before the next one.
#include "CYXTOOLSApplication.h"

#include "CCommandLineParser.h"
#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "CRecoverCommandExecutor.h"
#include "VOBConstants.h"

#include <exception>

namespace {
const char kSource[] = "src/yxtoolsapplication";
const int kNothingToRecover = 27;
const int kDeployReboot = 5;

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}

bool same(const QString& state, const char* word)
{
    return state.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool interrupted(const QString& state)
{
    return same(state, "Staging") || same(state, "Installing");
}

// The states in which a killed DEPLOYREBOOT or ACTIVATE may have left a step undone.
bool activating(const QString& state)
{
    return same(state, "InstalledPendingReboot") || same(state, "Activating");
}
} // namespace

int CYXTOOLSApplication::commandIdOfArguments(const QStringList& arguments)
{
    bool installer = false;
    return CCommandLineParser::commandIdOf(commandArguments(arguments, installer).join(QLatin1Char(' ')));
}

bool CYXTOOLSApplication::changesDeploymentState(int commandId)
{
    switch (commandId) {
    case 3:  // STAGE
    case 4:  // DEPLOY
    case 5:  // DEPLOYREBOOT
    case 11: // CLEARSTAGING: the folder an installer may run from
    case 16: // DEPLOYFINISH
    case 17: // VERIFY
    case 23: // IMPORTCONFIGFROMWYN: the bundle image, through the drive and mount point a stage uses
        return true;
    default:
        return false;
    }
}

int CYXTOOLSApplication::recoverInterruptedRequest(bool serviceMode, bool activation, QString* stateFound)
{
    QString state;
    try {
        state = CNamespaceAccess::current().getString(m_hoxInterface, YXTOOLS_SETTINGS_NS,
                                                      QStringLiteral("RequestStatus"));
    } catch (const std::exception&) {
        // No readable state shows nothing under way: the command itself reports what it cannot read.
        return kNothingToRecover;
    }
    if (stateFound)
        *stateFound = state;
    if (interrupted(state))
        info(__LINE__, QStringLiteral("Request state %1 is left from a run that did not end; recovering it").arg(state));
    else if (activation && activating(state) && CRecoverCommandExecutor::activationStepsOwed())
        info(__LINE__, QStringLiteral("Request state %1: completing what an activation that did not end left").arg(state));
    else
        return kNothingToRecover;
    const int result = recover(serviceMode, activation);
    info(__LINE__, QStringLiteral("Recovery of the interrupted request ended with %1").arg(result));
    return result;
}

bool CYXTOOLSApplication::completeInterruptedActivation(int commandId, int& result)
{
    QString state;
    int recovered = kNothingToRecover;
    if (commandId == kDeployReboot) {
        // Its own deployment lock is held already: a stage or deploy a killed run left is closed too.
        recovered = recoverInterruptedRequest(false, true, &state);
    } else {
        if (!CRecoverCommandExecutor::activationStepsOwed())
            return false;
        // ACTIVATE takes no deployment lock of its own: the recovery never goes on beside another run.
        const CDeploymentRunLock lock;
        if (!lock.held()) {
            if (CDeploymentRunLock::refusal().isEmpty())
                info(__LINE__, QStringLiteral("Another VOB run is changing the deployment state; what an "
                                              "interrupted activation left is left to it"));
            return false;
        }
        recovered = recoverInterruptedRequest(false, true, &state);
    }
    // The reboot asked again is all that the command would have done.
    if (!same(state, "Activating") || recovered == kNothingToRecover)
        return false;
    result = recovered;
    return true;
}

void CYXTOOLSApplication::recoverAtServiceStart(int updateMode)
{
    // In the task-queue modes the walk owns the queue's entries, and
    // "Installing" is a state in which the processor asks for it.
    if (!m_recoveryAtStartPending || (updateMode >= 83 && updateMode <= 86))
        return;
    const CDeploymentRunLock lock;
    if (!lock.held()) {
        // A refused lock file was logged with its cause where it was examined.
        if (CDeploymentRunLock::refusal().isEmpty())
            info(__LINE__, QStringLiteral("Another VOB run is changing the deployment state; the recovery of an "
                                      "interrupted request waits for a later pass"));
        return;
    }
    m_recoveryAtStartPending = false;
    recoverInterruptedRequest(true, true);
}

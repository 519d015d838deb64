// CRecoverCommandExecutor: the recovery of an interrupted stage, deploy or activation.
#ifndef CRECOVERCOMMANDEXECUTOR_H
#define CRECOVERCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CYXToolsServiceManager.h"

#include <QSharedPointer>

#include <functional>

class CHOXAdapter;
class CHOXInterface;
class CRebootCommandExecutor;

// Puts a stage or deploy that a restart of the agent interrupted into a final
// state, unless another agent instance is carrying it on; asked to, it also
// completes an activation that a killed run left between its steps.
class CRecoverCommandExecutor : public CCommandExecutor
{
public:
    CRecoverCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, CHOXAdapter& adapter,
                            QSharedPointer<CCommandExecutor> deployFinishExecutor, bool applianceTaskSettings);
    ~CRecoverCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    QSharedPointer<CCommandExecutor> deployFinishChild() const { return m_deployFinishExecutor; }
    bool applianceTaskSettings() const { return m_applianceTaskSettings; }

    // Also "InstalledPendingReboot" and "Activating": the verification
    // service registered where the deploy would have registered it, and the
    // reboot asked where a killed run wrote "Activating" and never asked it
    // (the result is then the reboot's).
    void completeActivationsWith(QSharedPointer<CCommandExecutor> registerChild,
                                 QSharedPointer<CRebootCommandExecutor> rebootChild,
                                 CYXToolsServiceManagerSharedPtr serviceManager);
    bool completesActivations() const { return !m_rebootChild.isNull(); }
    // Whether a killed run may have left a step of an activation undone.
    static bool activationStepsOwed();

    // Tests answer the instance and process questions; nullptr restores the real checks.
    using Probe = std::function<bool()>;
    static void setProbes(Probe otherInstanceRunning, Probe deploymentManagerRunning);

private:
    int recoverStaging();
    int recoverInstalling(bool selfUpdate, const QString& stagingDirectory);
    int markInstallFailed(bool resetSelfUpdate);
    bool otherInstanceRunning() const;
    // ==== An interrupted activation (CRecoverCommandExecutorActivation.cpp) ====
    int completeActivation(const QString& state);
    void registerMissingVerificationService();
    int askOwedReboot();

    CHOXInterface& m_interface;
    CHOXAdapter& m_adapter;
    QSharedPointer<CCommandExecutor> m_deployFinishExecutor;
    bool m_applianceTaskSettings;
    QSharedPointer<CCommandExecutor> m_registerChild;
    QSharedPointer<CRebootCommandExecutor> m_rebootChild;
    CYXToolsServiceManagerSharedPtr m_serviceManager;
};

#endif

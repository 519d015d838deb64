// CInstallFinishCommandExecutor: DEPLOYFINISH.
#ifndef CINSTALLFINISHCOMMANDEXECUTOR_H
#define CINSTALLFINISHCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"

#include <QSharedPointer>
#include <QString>

class CHOXAdapter;
class CHOXInterface;
class CYXToolsSystemInventoryNS;

// DEPLOYFINISH: completes a deployment whose end the agent did not see:
// the namespaces and saved settings restored, the deployment manager waited
// for and its outcome taken, or the agent's own installation recorded.
class CInstallFinishCommandExecutor : public CCommandExecutor
{
public:
    CInstallFinishCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, CHOXAdapter& adapter,
                                  QSharedPointer<CCommandExecutor> rebootExecutor,
                                  QSharedPointer<CCommandExecutor> registerExecutor,
                                  QSharedPointer<CCommandExecutor> verifyExecutor,
                                  QSharedPointer<CCommandExecutor> registerProviderExecutor,
                                  QSharedPointer<CCommandExecutor> deployExecutor, QString returnCode,
                                  bool initializeFirst, bool rebootAfterDeploy, bool offlineMode);
    ~CInstallFinishCommandExecutor() override;

    // ==== The command and the initialisation (CInstallFinishCommandExecutor.cpp) ====
    int execute() override;
    bool isCommandAllowed() override;
    bool performInstallInitialization();
    // True when this run holds the deployment lock, taken now if it can be;
    // otherwise the refusal is printed.
    bool holdsDeploymentLock();

    // ==== The wait for the deployment manager (CInstallFinishCommandExecutorWait.cpp) ====
    int waitForRYXAndFinalize();
    void removeStagingDirectoryLock();
    // Whether a live process is one of the deployment manager's programs.
    static bool isDeploymentManagerProcess(qint64 pid, QString& name);

    // ==== The agent's own installation (CInstallFinishCommandExecutorSelfUpdate.cpp) ====
    void finalizeSelfUpdate();
    void updateVOBStatus(CYXToolsSystemInventoryNS& inventory, bool installed);

    const QString& returnCode() const { return m_returnCode; }
    bool initializesFirst() const { return m_initializeFirst; }
    bool rebootsAfterDeploy() const { return m_rebootAfterDeploy; }
    bool offlineMode() const { return m_offlineMode; }
    const QSharedPointer<CCommandExecutor>& rebootChild() const { return m_rebootExecutor; }
    const QSharedPointer<CCommandExecutor>& registerProviderChild() const { return m_registerProviderExecutor; }
    const QSharedPointer<CCommandExecutor>& verifyChild() const { return m_verifyExecutor; }
    const QSharedPointer<CCommandExecutor>& registerChild() const { return m_registerExecutor; }
    const QSharedPointer<CCommandExecutor>& deployChild() const { return m_deployExecutor; }

private:
    CHOXInterface& m_hoxInterface;
    CHOXAdapter& m_hoxAdapter;
    QSharedPointer<CCommandExecutor> m_rebootExecutor;
    QSharedPointer<CCommandExecutor> m_registerProviderExecutor;
    QSharedPointer<CCommandExecutor> m_verifyExecutor;
    QSharedPointer<CCommandExecutor> m_registerExecutor;
    QSharedPointer<CCommandExecutor> m_deployExecutor;
    QString m_returnCode;
    bool m_initializeFirst;
    bool m_rebootAfterDeploy;
    bool m_offlineMode;
};

#endif

// CInstallCommandExecutor: DEPLOY and DEPLOYREBOOT of a baseline.
#ifndef CINSTALLCOMMANDEXECUTOR_H
#define CINSTALLCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CSecurityUtility.h"
#include "CWorkingFolderRecord.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHOXAdapter;
class CHOXInterface;
class CYXRYXAdapter;

// DEPLOY and DEPLOYREBOOT of a baseline: stages the request when it still
// has to be, hands a self-update over, checks the staged files and the
// deployment manager's version, backs the settings up, runs the deployment
// manager and moves the request to its final state through postRYXExecute.
class CInstallCommandExecutor : public CCommandExecutor
{
public:
    CInstallCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, CHOXAdapter& adapter,
                            QSharedPointer<CCommandExecutor> stageChild, QSharedPointer<CCommandExecutor> rebootChild,
                            QSharedPointer<CCommandExecutor> registerChild,
                            QSharedPointer<CCommandExecutor> verifyChild, QSharedPointer<CSecurityUtility> verifier,
                            bool rebootAfterDeploy, bool offline);
    ~CInstallCommandExecutor() override;

    // ==== The deploy (CInstallCommandExecutor.cpp) ====
    int execute() override;
    bool isCommandAllowed() override;
    int checkIfRYXisRunningAndUpdate();
    int doStagingIfNeeded(QString requestStatus, QStringList& messageIds, bool& collectLogs);
    void collectLogsAndWriteToBlobIfNeeded(CHOXInterface& hox, bool offline, bool debranded, bool collectLogs);

    // ==== Staged files, versions and the deploy run (CInstallCommandExecutorChecks.cpp) ====
    bool checkRYXAndComponentsIntegrity(CYXRYXAdapter& context);
    int handleRYXCheckErrors(RetCode code);
    void deleteRYXPDB(QString stagingDirectory, CYXRYXAdapter& context);
    int runRYXForDeployment(CYXRYXAdapter& context, bool debranded);

    // ==== Self-update hand-over (CInstallCommandExecutorSelfUpdate.cpp) ====
    int triggerSelfUpdate(QString stagingDirectory);
    int runSelfUpdate(QString stagingDirectory);
    // The agent's package in the staging folder: a plain file name naming a
    // file inside the folder's canonical path; empty when it is none.
    static QString selfUpdatePackagePath(const QString& stagingDirectory, const QString& fileName);

    // ==== After the deploy run (CInstallCommandExecutorPostDeploy.cpp) ====
    static int postRYXExecute(CCommandExecutor* executor, CHOXInterface& hox, CHOXAdapter& adapter, bool offline,
                              bool serviceMode, bool rebootAfterDeploy, QSharedPointer<CCommandExecutor> registerChild,
                              QSharedPointer<CCommandExecutor> rebootChild,
                              QSharedPointer<CCommandExecutor> verifyChild);
    static int setDeployFailed(CCommandExecutor* executor, bool debranded, RetCode outcome,
                               QStringList failedComponents);
    static int updateRYXTimeOut(CCommandExecutor* executor, bool debranded);

    // ==== Inventory, boot time, service, pause, status file (CInstallCommandExecutorResults.cpp) ====
    static int updateDeployResults(QString stagingDirectory, bool offline, CHOXInterface& hox, CHOXAdapter& adapter,
                                   QString& message, QStringList& failedComponents);
    static int updateActivationResults(QString stagingDirectory, CHOXInterface& hox, CHOXAdapter& adapter,
                                       QString& message);
    static void setLastRebootTime(CHOXInterface& hox);
    static void registerServiceForVerification(CHOXInterface& hox, QString& message,
                                               QSharedPointer<CCommandExecutor> registerChild);
    // The registration owed to a deploy that needs a reboot, from just before
    // "InstalledPendingReboot" is written until the registration step ran:
    // a kill in between leaves it.
    static CWorkingFolderRecord owedRegistration();
    static void waitForOffline(CHOXInterface& hox);
    static void printStatusToFile(CHOXInterface& hox, CHOXAdapter& adapter, QString& message);
    // "vob_deploy_results.txt" in the working folder's "logs".
    static QString statusFilePath();

    bool rebootsAfterDeploy() const { return m_rebootAfterDeploy; }
    bool offlineFlag() const { return m_offline; }
    const QSharedPointer<CCommandExecutor>& stageChild() const { return m_stageChild; }
    const QSharedPointer<CCommandExecutor>& rebootChild() const { return m_rebootChild; }
    const QSharedPointer<CCommandExecutor>& registerChild() const { return m_registerChild; }
    const QSharedPointer<CCommandExecutor>& verifyChild() const { return m_verifyChild; }
    const QSharedPointer<CSecurityUtility>& verifier() const { return m_verifier; }

private:
    // The request state and message id, nothing more.
    int writeState(const QString& state, RetCode code);
    // The steps from the "Installing" write to the deploy run; debranded is
    // set once the staging folder was looked at.
    int deployStaged(const QString& stagingDirectory, bool& debranded);

    CHOXInterface& m_interface;
    CHOXAdapter& m_adapter;
    QSharedPointer<CCommandExecutor> m_stageChild;
    QSharedPointer<CCommandExecutor> m_rebootChild;
    QSharedPointer<CCommandExecutor> m_registerChild;
    QSharedPointer<CCommandExecutor> m_verifyChild;
    QSharedPointer<CSecurityUtility> m_verifier;
    bool m_rebootAfterDeploy;
    bool m_offline;
};

#endif

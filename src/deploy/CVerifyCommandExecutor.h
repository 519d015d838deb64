// CVerifyCommandExecutor: VERIFY, the deployment's completion after a reboot.
#ifndef CVERIFYCOMMANDEXECUTOR_H
#define CVERIFYCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CWorkingFolderRecord.h"
#include "CYXToolsServiceManager.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QString>

class CHOXAdapter;
class CHOXInterface;

// Completes a deployment whose components wait for a reboot: tells that the
// host rebooted since the deploy, checks the staged files, runs the
// deployment manager's verify run and moves the request to "Activated" or
// "ActivateFailed". In on-demand mode it also stops and removes the service
// that the deploy registered for this verification.
class CVerifyCommandExecutor : public CCommandExecutor
{
public:
    CVerifyCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, CHOXAdapter& adapter,
                           QSharedPointer<CCommandExecutor> deregisterExecutor,
                           CYXToolsServiceManagerSharedPtr serviceManager, bool afterDeploy, bool force);
    ~CVerifyCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    bool afterDeploy() const { return m_afterDeploy; }
    bool forced() const { return m_forceflag; }
    const CYXToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }
    const QSharedPointer<CCommandExecutor>& deregisterExecutor() const { return m_deregisterExecutor; }

    // Where the host's boot time comes from (CGlobal::getLastBootTime unless
    // set); tests put their own clock in. nullptr restores the default.
    using BootTimeSource = bool (*)(QDateTime& bootTime);
    static void setBootTimeSource(BootTimeSource source);
    // The host's boot time; null when it cannot be read.
    static QDateTime currentBootTime();

    // Whether the host rebooted since the recorded boot time: more than five
    // seconds later. Without two valid times nothing is compared (false).
    static bool rebootDetected(const QDateTime& recorded, const QDateTime& current);
    // The recorded time lies more than five seconds after the current one,
    // or one of them is not a valid time: the detection failed.
    static bool rebootDetectionFailed(const QDateTime& recorded, const QDateTime& current);

    static const int kToleranceMs = 5000;

private:
    // ==== Verification (CVerifyCommandExecutorVerification.cpp) ====
    // Staged files, the verify run and the request's final state; debranded
    // is set to what the staging folder holds.
    int verifyDeployment(const QString& stagingDirectory, const QDateTime& bootTime, bool& debranded);
    int markActivated(class CYXRYXAdapter& context, bool markAll);
    // "noVerify" and the boot time, once a verification ran.
    void finishVerification(const QDateTime& bootTime);

    // ==== Parts of execute (CVerifyCommandExecutor.cpp) ====
    // The value "verifying" replaces, kept in the working folder from before
    // that write until the field has its final value.
    static CWorkingFolderRecord replacedVerify();
    // The field's value now, or, when a verification that did not end left
    // "verifying", the value it replaced.
    QString verifyBeforeVerifying();
    void deregisterIfOnDemand(const QString& mode, RetCode status, int& result);
    // Reboot detection and what follows when none is seen; true when the
    // verification is to run.
    bool detectReboot(QDateTime& bootTime, const QString& oldVerify, int& result);
    void forceActivated(int& result);
    void gatherLogsAndClear(const QString& stagingDirectory, bool debranded);

    bool m_afterDeploy;
    bool m_forceflag;
    CHOXInterface& m_hoxInterface;
    CHOXAdapter& m_hoxAdapter;
    CYXToolsServiceManagerSharedPtr m_serviceManager;
    QSharedPointer<CCommandExecutor> m_deregisterExecutor;
};

#endif

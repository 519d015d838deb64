// CRecoverCommandExecutor: the recovery of an interrupted stage or deploy.
#ifndef CRECOVERCOMMANDEXECUTOR_H
#define CRECOVERCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"

#include <QSharedPointer>

#include <functional>

class CHOXAdapter;
class CHOXInterface;

// Puts a stage or deploy that a restart of the agent interrupted into a final
// state, unless another agent instance is carrying it on.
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

    // Tests answer the instance and process questions; nullptr restores the real checks.
    using Probe = std::function<bool()>;
    static void setProbes(Probe otherInstanceRunning, Probe deploymentManagerRunning);

private:
    int recoverStaging();
    int recoverInstalling(bool selfUpdate, const QString& stagingDirectory);
    int markInstallFailed(bool resetSelfUpdate);
    bool otherInstanceRunning() const;

    CHOXInterface& m_interface;
    CHOXAdapter& m_adapter;
    QSharedPointer<CCommandExecutor> m_deployFinishExecutor;
    bool m_applianceTaskSettings;
};

#endif

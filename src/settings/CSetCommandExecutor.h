// CSetCommandExecutor: SET.
#ifndef CSETCOMMANDEXECUTOR_H
#define CSETCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

#include <memory>

class CDeploymentRunLock;
class CHOXInterface;

// Carries out SET: every parameter passes a state gate and a value check and
// is applied by its setter to working copies of the agent's two settings
// documents, which are written back whole once, after the last parameter.
// A Mode change between on-demand and automatic runs the register or
// deregister child; a successful run writes the settings backup.
class CSetCommandExecutor : public CCommandExecutor
{
public:
    CSetCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, QList<QSharedPointer<CHIntent>> parameters,
                        QSharedPointer<CCommandExecutor> registerChild, QSharedPointer<CCommandExecutor> deregisterChild,
                        QSharedPointer<CCommandExecutor> backupChild, bool imported);
    ~CSetCommandExecutor() override;

    int execute() override;
    // The import commands hand their records over here before execute().
    void setParameterList(QList<QSharedPointer<CHIntent>> parameters) override;

    // An import that restores the agent's own backup (a self-update or a
    // full export) may find the new staging folder in use.
    void setRestoringOwnBackup(bool restoring) { m_restoringOwnBackup = restoring; }

    // The per-parameter gate; the base's gate is not asked of SET.
    using CCommandExecutor::isCommandAllowed;
    bool isCommandAllowed(int parameterId, QString value);
    bool isModeChangeAllowed(QString newMode);
    bool isArgumentsValueValid(int parameterId, QString value);

    // ==== Setters (CSetCommandExecutorSetters.cpp, CSetCommandExecutorStaging.cpp) ====
    bool setPollingInterval(int value, CHIntent& agent, QString& text);
    bool setMode(QString value, CHIntent& agent, QString& text, bool& registerWanted, bool& deregisterWanted);
    bool setStagingDirectory(QString previous, QString value, CHIntent& agent, QString& text, bool& stagingMoved);
    bool setInstallationOptions(QString value, CHIntent& settings, QString& text);
    bool setIgnoreWarnings(QString value, CHIntent& settings, QString& text);
    bool setOptionalComponents(QString value, CHIntent& settings, QString& text);
    bool setRebootOptions(QString action, QString message, int delaySeconds, CHIntent& settings, QString& text);
    bool setUriBaseline(QString value, CHIntent& settings, QString& text, bool& baselineChanged,
                        bool queuedUpdateForm);
    bool setSaveLogs(QString value, CHIntent& settings, QString& text);
    bool setStageRetryCount(int value, CHIntent& settings, QString& text);
    bool setTpmByPassFlag(QString value, CHIntent& settings, QString& text);
    bool setOperationRequestor(QString value, CHIntent& agent);
    bool setIsSelfUpdate(QString value, CHIntent& agent);
    bool setSelfUpdateStatus(QString value, CHIntent& agent);
    bool setVOBCompName(QString value, CHIntent& agent);
    bool setYXRYXPID(QString value, CHIntent& agent);
    bool setRequestStatus(QString value, CHIntent& settings);
    bool setBaselineVersion(QString value, CHIntent& settings);
    bool setInstallStageOccuredMode(QString value, CHIntent& settings);
    bool setAutoVerify(QString value, CHIntent& agent);
    bool setRebootAllowed(QString value, CHIntent& settings, QString& text);
    bool setEnableMoxQueuedUpdates(QString value, CHIntent& settings, QString& text);
    bool setDirectDeploy(QString value, CHIntent& settings);

    const QList<QSharedPointer<CHIntent>>& parameters() const { return m_parameters; }
    const QSharedPointer<CCommandExecutor>& registerChild() const { return m_registerChild; }
    const QSharedPointer<CCommandExecutor>& deregisterChild() const { return m_deregisterChild; }
    const QSharedPointer<CCommandExecutor>& backupChild() const { return m_backupChild; }
    bool isImported() const { return m_imported; }
    bool selfUpdateSeen() const { return m_selfUpdateSeen; }

private:
    // Where a new staging folder may not go, given the previous one; empty when it may.
    QString stagingRefusal(const QString& previous, const QString& value);
    // Removes the folder the staging directory moved from, once the move is stored.
    void removePreviousStaging(const QString& previous);
    // The deployment lock for a move of the staging folder, held until the end
    // of execute(); false, with the refusal printed, while another run holds it.
    bool holdDeploymentLockForMove();
    // One of the true/false setters: "Set <label>: True\n" or the failure line.
    bool setFlag(const QString& value, const QString& member, const QString& label, CHIntent& settings,
                 QString& text);
    // The FORCE and OPTIONALCOMPONENTS words applied to their object.
    bool setWordObject(const QString& value, const QString& member, const QList<QPair<QString, QStringList>>& words,
                       const QStringList& allMembers, CHIntent& settings);
    QString requestStatus();

    CHOXInterface& m_interface;
    QList<QSharedPointer<CHIntent>> m_parameters;
    QSharedPointer<CCommandExecutor> m_registerChild;
    QSharedPointer<CCommandExecutor> m_deregisterChild;
    QSharedPointer<CCommandExecutor> m_backupChild;
    bool m_imported;
    bool m_selfUpdateSeen = false;
    bool m_restoringOwnBackup = false;
    // Held from a move's copy to the previous folder's removal.
    std::unique_ptr<CDeploymentRunLock> m_moveLock;
    // A move in this run was refused because another run holds the lock.
    bool m_stagingBusy = false;
};

#endif

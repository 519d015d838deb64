// CCommandExecutorFactory: the executor graph of each command id.
#ifndef CCOMMANDEXECUTORFACTORY_H
#define CCOMMANDEXECUTORFACTORY_H

#include "CCommandExecutor.h"
#include "CHIntent.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class CHOXAdapter;
class CHOXInterface;

// Composes the executor graph of a command id, carrying the run's flags into
// every executor it builds. An id that names no command (0, the reserved 24,
// a negative id or one above 26) throws the unsupported-command error before
// anything is built or written.
class CCommandExecutorFactory
{
public:
    CCommandExecutorFactory(CHOXAdapter& adapter, CHOXInterface& hox, bool serviceMode, bool applianceTaskSettings,
                            bool quiet, bool taskQueueMode);
    ~CCommandExecutorFactory();

    bool create(int commandId, QList<QSharedPointer<CHIntent>> parameters, QSharedPointer<CCommandExecutor>& out);

    static QSharedPointer<CCommandExecutor> formExportConfigCommandExecutorObject(bool serviceMode, bool backup,
                                                                                  QString fileName,
                                                                                  CHOXInterface& hox,
                                                                                  bool withSelfUpdateState);
    // The "FILENAME" record of a backup export: an absolute name as given,
    // any other under the working folder.
    static QSharedPointer<CHIntent> backupFileRecord(const QString& fileName);

    QSharedPointer<CCommandExecutor> createDeployCommandExecutorTindra();
    QSharedPointer<CCommandExecutor> createDeployCommandExecutorLegacy();
    void getOptions(QList<QSharedPointer<CHIntent>>& parameters, bool& noAutoVerify, bool& offlineHighSecurity);
    // Whether a parameter record's name is token, in any letter case.
    static bool parameterNamed(const QSharedPointer<CHIntent>& record, const char* token);

private:
    // The STAGE graph (CCommandExecutorFactoryStage.cpp).
    QSharedPointer<CCommandExecutor> buildStage();
    // Builders of single rows, each in CCommandExecutorFactory<Group>.cpp.
    QSharedPointer<CCommandExecutor> createImportKeysCommandExecutor(QList<QSharedPointer<CHIntent>> parameters);
    // ==== Direct task-queue mode (CCommandExecutorFactoryTaskQueue.cpp) ====
    // The queued-update graph: verifier, clear-staging and reboot children, root.
    QSharedPointer<CCommandExecutor> buildTaskQueueGraph(bool rebootAllowed, bool offline,
                                                         const QString& returnCodeText);
    // Ids 4, 5, 16 and 25 with the task-queue flag set.
    bool createTaskQueueDeploy(int commandId, const QList<QSharedPointer<CHIntent>>& parameters,
                               QSharedPointer<CCommandExecutor>& out);
    // The trimmed value of a first record "vobreturncode", else the fallback.
    static QString returnCodeTextOf(const QList<QSharedPointer<CHIntent>>& parameters, const QString& fallback);
    // The agent's "Verify" member before a deploy graph is built (ids 4, 5, 21).
    void writeVerifyMember(int commandId, const QList<QSharedPointer<CHIntent>>& parameters);
    // The settings graphs (CCommandExecutorFactorySettings.cpp).
    QSharedPointer<CCommandExecutor> buildSetGraph(const QList<QSharedPointer<CHIntent>>& parameters);
    // The SET executor with its children, every one built with quiet.
    QSharedPointer<CCommandExecutor> buildSetExecutor(const QList<QSharedPointer<CHIntent>>& parameters, bool quiet,
                                                      bool imported);
    // The import graphs (CCommandExecutorFactoryImport.cpp).
    QSharedPointer<CCommandExecutor> buildImportConfig(const QList<QSharedPointer<CHIntent>>& parameters);
    QSharedPointer<CCommandExecutor> buildImportFromWyn(const QList<QSharedPointer<CHIntent>>& parameters);
    QSharedPointer<CCommandExecutor> buildExportConfig(const QList<QSharedPointer<CHIntent>>& parameters);

    // The running program's own file, which the register executors hand on.
    static QString programPath();
    // ==== Baseline deploy and verify graphs (CCommandExecutorFactoryDeploy.cpp) ====
    // What one row of the baseline deploy graph passes.
    struct BaselineRow {
        bool stageOffline;
        bool rebootConfirm;
        bool rebootTaskQueue;
        bool registerInAnyMode;
        bool registerInstallOnly;
        bool verifyAfterDeploy;
        bool rebootAfterDeploy;
        bool installOffline;
    };
    // The install executor of a row and its children; stage, when given,
    // receives the stage executor that install holds.
    QSharedPointer<CCommandExecutor> buildBaselineInstall(const BaselineRow& row,
                                                          QSharedPointer<CCommandExecutor>* stage = nullptr);
    QSharedPointer<CCommandExecutor> buildDeployReboot();
    QSharedPointer<CCommandExecutor> buildVerify(const QList<QSharedPointer<CHIntent>>& parameters);
    // ==== Deploy-finish and recovery graphs (CCommandExecutorFactoryFinish.cpp) ====
    QSharedPointer<CCommandExecutor> buildDeployFinishOver(const BaselineRow& row, const QString& returnCode,
                                                           bool initializeFirst);
    QSharedPointer<CCommandExecutor> buildDeployFinish(const QList<QSharedPointer<CHIntent>>& parameters);
    // A parameter "activation" has it complete an interrupted activation too.
    QSharedPointer<CCommandExecutor> buildRecovery(const QList<QSharedPointer<CHIntent>>& parameters);
    // ==== Status and query rows (CCommandExecutorFactoryReports.cpp) ====
    QSharedPointer<CCommandExecutor> buildStatus(const QList<QSharedPointer<CHIntent>>& parameters);
    QSharedPointer<CCommandExecutor> buildVersion(const QList<QSharedPointer<CHIntent>>& parameters);
    QSharedPointer<CCommandExecutor> buildIsSelfUpdate();
    // ==== Offline configure (CCommandExecutorFactoryConfigure.cpp) ====
    QSharedPointer<CCommandExecutor> buildConfigure(const QList<QSharedPointer<CHIntent>>& parameters);
    // The schedule executor over the schedule row; its install shares the stage.
    QSharedPointer<CCommandExecutor> buildSchedule(const QList<QSharedPointer<CHIntent>>& parameters);

    CHOXAdapter& m_adapter;
    CHOXInterface& m_hox;
    bool m_serviceMode;
    bool m_applianceTaskSettings;
    bool m_quiet;
    bool m_taskQueueMode;
};

#endif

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
// every executor it builds. Ids whose executors are not part of this build
// throw the unsupported-command error before anything is built or written.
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
    // ==== Status and query rows (CCommandExecutorFactoryReports.cpp) ====
    QSharedPointer<CCommandExecutor> buildStatus(const QList<QSharedPointer<CHIntent>>& parameters);
    QSharedPointer<CCommandExecutor> buildVersion(const QList<QSharedPointer<CHIntent>>& parameters);
    QSharedPointer<CCommandExecutor> buildIsSelfUpdate();
    // ==== Offline configure (CCommandExecutorFactoryConfigure.cpp) ====
    QSharedPointer<CCommandExecutor> buildConfigure(const QList<QSharedPointer<CHIntent>>& parameters);

    CHOXAdapter& m_adapter;
    CHOXInterface& m_hox;
    bool m_serviceMode;
    bool m_applianceTaskSettings;
    bool m_quiet;
    bool m_taskQueueMode;
};

#endif

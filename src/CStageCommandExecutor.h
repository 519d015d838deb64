#ifndef CSTAGECOMMANDEXECUTOR_H
#define CSTAGECOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CHIntent.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CSecurityUtility.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

// Stages a baseline bundle: admits the request, reads the bundle image and
// copies its components into the staging folder for a later deploy.
class CStageCommandExecutor : public CCommandExecutor
{
public:
    CStageCommandExecutor(bool serviceMode, bool quiet, CHOXAdapter& adapter, CHOXInterface& interface,
                          QSharedPointer<CCommandExecutor> clearStagingExecutor,
                          QSharedPointer<CSecurityUtility> securityUtility, bool offline, bool taskQueueMode);
    ~CStageCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    // ==== Self-update rules (CStageCommandExecutorSelfUpdate.cpp) ====
    bool getCompNameAndVersion(QString filePath, QString& name, QString& version);
    static bool isHigherVersion(QString version);
    bool isSelfUpdateAllowed(QString directory, QString fileName, bool& selfUpdateFound);
    bool getSelfUpdateDetails(HIntentList components, QString directory, QString& ownPackageFile);
    // The text between "vob-" and ".linux" of a lower-cased file name.
    static QString ownPackageVersion(const QString& lowerName);

    // ==== Self-discovery (CStageCommandExecutorSelfDiscovery.cpp) ====
    int getSelfDiscoveryComponentList(QStringList& list, QString databaseFile, QString packageDirectory);

    // ==== Request state (CStageCommandExecutorStatus.cpp) ====
    int updateRequestStatus(QString state, QString message, RetCode code, bool flag, RetCode additionalCode,
                            QStringList additionalArguments, QString deploymentManagerMessageId);
    // The dry run's failed-dependency findings, read by updateRequestStatus.
    void setFailedDependency(bool failed, HIntentList components)
    {
        failedDependency = failed;
        failedDependencyComponents = components;
    }

private:
    CHOXAdapter& adapter;
    CHOXInterface& interface;
    bool offline;
    bool taskQueueMode;
    bool failedDependency;
    HIntentList failedDependencyComponents;
    QSharedPointer<CCommandExecutor> clearStagingExecutor;
    QSharedPointer<CSecurityUtility> securityUtility;
};

#endif

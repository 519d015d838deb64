// CStageCommandExecutor: STAGE.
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

#include <memory>

class CISOMounter;
class CYXRYXAdapter;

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

    bool offlineMode() const { return offline; }
    bool taskQueue() const { return taskQueueMode; }
    QSharedPointer<CCommandExecutor> clearStagingChild() const { return clearStagingExecutor; }
    QSharedPointer<CSecurityUtility> verifier() const { return securityUtility; }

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

    // ==== Deployment-manager files and space (CStageCommandExecutorFiles.cpp) ====
    int copyRequiredFiles(QString packageDirectory, QString stagingDirectory, bool debranded,
                          QStringList requiredFiles, QStringList additionalRequiredFiles);
    int copyRemainingFiles(QString packageDirectory, QString stagingDirectory, bool debranded,
                           QStringList remainingFiles);
    bool copyCompsigFiles(QString source, QString destination, QStringList componentFiles);
    bool checkFreeSpaceComp(QString source, QStringList componentFiles, QString stagingDirectory,
                            quint64& requiredBytes);
    bool checkFreeSpaceYxryx(QString packageDirectory, QStringList nameFilters, QString stagingDirectory,
                             quint64& requiredBytes);

    // ==== Component selection and copy (CStageCommandExecutorComponents.cpp) ====
    int downloadComponents(QString packageDirectory, QString stagingDirectory, HIntentList& components,
                           QStringList& selfDiscoveryComponents, bool directDeploy, bool debranded,
                           bool& nothingToStage);
    int copyApplicableComponents(HIntentList components, QString stagingDirectory, QString sourceDirectory,
                                 QString ownPackageFile);
    bool checkFreeSpaceYxryxComp(QString sourceDirectory, HIntentList components, QString stagingDirectory);
    int removeInApplicableComponents(QString stagingDirectory, HIntentList& components);
    // A component's configuration folder: its file name with every ".rpm"
    // (any case) taken out and "_conf" appended.
    static QString configFolderName(const QString& componentFile);
    // Whether a name from the processor or a report may name a file of the
    // staging folder: one plain name, no "/", not "." or "..".
    static bool isPlainFileName(const QString& name);

    // The values one staging run carries from phase to phase.
    struct StageRun {
        StageRun();
        ~StageRun();
        int result = 0;
        QString maskedUri;
        QString mountPath;
        QString yxryxPath;
        QString stagingDirectory;
        bool debranded = false;
        bool selfDiscoveryRead = false;
        QStringList selfDiscoveryComponents;
        QString isoMapDrive;
        std::unique_ptr<CYXRYXAdapter> context;
        std::unique_ptr<CISOMounter> mounter;
        HIntentList stagedComponents;
        bool selfUpdate = false;
        QString vobCompName;
        bool selfUpdateGoAhead = false;
        bool inventoryReached = false;
        bool mounted = false;
    };

private:
    // The plain files of a folder, unsorted: one listing that a walk over many
    // components reads in place of listing the folder for each of them.
    static QStringList sourceFileList(const QString& source);
    // copyCompsigFiles over such a listing of source.
    bool copyCompsigFiles(const QString& source, const QString& destination, QStringList componentFiles,
                          const QStringList& sourceFiles);

    // ==== The phases of execute (CStageCommandExecutorRun.cpp, CStageCommandExecutorYxryx.cpp, CStageCommandExecutorResults.cpp) ====
    // Preparation and mount; true when the image is readable.
    bool prepareAndMount(StageRun& run);
    // The deployment manager's files; true when the components come next.
    bool stageDeploymentManager(StageRun& run);
    void stageComponents(StageRun& run);
    // The agent's own package when the components are deployed as staged.
    void directDeploySelfUpdate(StageRun& run);
    void readInventory(StageRun& run);
    void failedDryRun(StageRun& run);
    // The direct status of a component signature failure, then the staging
    // folder cleared; the run's result.
    int componentSignatureFailure();
    // Status "StageFailed" with the code and no additional message.
    int stageFailed(const QString& message, RetCode code, RetCode additional = 109,
                    QStringList arguments = QStringList(), QString messageId = QString());
    // Clears the staging folder after a signature failure of what ("RYX",
    // "component"), logging the outcome.
    int clearAfterSignatureFailure(const QString& what);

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

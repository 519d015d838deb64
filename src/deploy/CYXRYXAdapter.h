// CYXRYXAdapter: one run context of the deployment manager.
#ifndef CYXRYXADAPTER_H
#define CYXRYXADAPTER_H

#include "CHIntent.h"
#include "RetCode.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTime>

class CHOXAdapter;
class CHOXInterface;
class CYXToolsDeployResultNS;
class CYXToolsSystemInventoryNS;

// One run context of the deployment manager on one staging folder: built by a
// command on its stack, used on the main thread, dropped when the command ends.
class CYXRYXAdapter
{
public:
    CYXRYXAdapter(QString stagingDirectory, QString isoMapDrive, CHOXInterface& interface, CHOXAdapter& adapter,
                  bool offline, bool debranded);
    ~CYXRYXAdapter();

    CYXRYXAdapter(const CYXRYXAdapter&) = delete;
    CYXRYXAdapter& operator=(const CYXRYXAdapter&) = delete;

    // ==== Layout and log gathering (static; CYXRYXAdapterLayout.cpp, CYXRYXAdapterLogs.cpp) ====
    // True when the deployment manager in directory is the newer, debranded one.
    static bool isRYXDebranded(QString directory);

    // Runs the deployment manager's log-gathering script and names its archive
    // after the operation; archivePath is set only on success.
    static bool gatherLogs(QString operation, bool useStagedScript, bool moveToLogsFolder, QString directory,
                           QString& archivePath, bool includeAgentLogs, bool addDebugLogDir);
    // The archive the script's output names: the first name found on a line,
    // one plain file name; empty when there is none.
    static QString archiveNameFromOutput(const QByteArray& output);

    // ==== Version checks (CYXRYXAdapterVersion.cpp) ====
    // 0, 48 (too old), 105 (too old for the processor's security state), or
    // 45/98 when the "-v" run fails or the staged files are refused.
    RetCode checkYXRYXVersion();
    bool checkYXRYXVersionForHighSecurityMode();
    bool isRYX820OrHigher(QString version);

    // What a "-v" output says: the text after "Ryx Manager", its major and
    // minor numbers (non-numbers read 0) and the "major.minor" kept as the
    // version (empty without a minor part); accepted from 7.4 on.
    struct VersionOutput {
        QString versionText;
        QString majorMinor;
        int major = 0;
        int minor = 0;
        bool hasMinor = false;
        bool accepted = false;
    };
    static VersionOutput parseVersionOutput(const QByteArray& output);
    // The version read as a decimal number is at least 8.1 ("8.10" is 8.1):
    // the processor's high-security states need it, and from it on the input
    // file carries the processor's credentials.
    static bool isCredentialsVersion(const QString& version);

    // ==== Runs (CYXRYXAdapterRun.cpp) ====
    RetCode runYXRYX(QStringList& arguments, int timeoutMs, QString keyText, QString rootDirectory);
    RetCode validateCommandResponse(int exitCode);
    void getCommandArgList(QStringList& arguments, QString inputFilePath, QString runKind);
    void updateTPMFlag(QStringList& arguments, QString& inputText);
    RetCode install();
    bool isYXRYXRunning();

    // Removes the run kind's old input file, writes the new one and runs the
    // deployment manager only when the file was made; otherwise an ERROR names
    // the step and the run fails with 45 or 98 (the layout's failed run).
    RetCode runWithInputFile(QStringList& arguments, QString inputText, QString fileName, QString runKind,
                             int timeoutMs, QString rootDirectory);
    // The layout's code for a run that could not be made: 98 debranded, 45 branded.
    RetCode executionErrorCode() const;

    // Time-outs of the runs, in milliseconds.
    static const int kStartTimeoutMs = 30000;
    static const int kVersionTimeoutMs = 300000;
    static const int kOfflineDeployTimeoutMs = 3600000;
    static const int kDeployTimeoutMs = 21600000;
    static const int kWatcherStopPauseMs = 30000;

    // ==== Input file (CYXRYXAdapterInput.cpp) ====
    QString prepareInputFileContents(QString runKind);
    RetCode createEncryptedInputFile(QString text, QString path, QString& keyText);

    // ==== Staged files and bundle XML (CYXRYXAdapterFiles.cpp) ====
    // True when a required file is missing.
    bool compareYXRYXFiles();
    // Why the staged deployment manager may not run: the staging folder and
    // every staged file of it (required files, the x64 tree) must be root's,
    // not writable by group or others, and no link. Empty when it may run.
    QString checkStagedFiles() const;
    bool getBPXMLFile(QString directory, QString& path);
    RetCode isWYNValid(QString directory);
    RetCode readWYNVersion(QString& version);
    // The bundle version text of a bundle XML file; 1 when unreadable or
    // without a "version" element.
    static RetCode readBundleVersion(const QString& path, QString& version);
    bool removeDbCacheFiles(QString directory);
    bool getYxryxDirPath(bool unused, QString& path);

    // ==== Execution-details reports (CYXRYXAdapterExecution.cpp) ====
    // The deployment manager's error code in the newest report; empty when none.
    QString getMessageIDFromRYXExecutionDetailsXML();
    // The error code a report gives; path names it in the log lines.
    static QString messageIdFromReport(const HSharedPtr& report, const QString& path);
    RetCode removeExecutionDetailsXMLs();

    // ==== Report state ====
    bool getFailedDependencyCompFlag();
    HIntentList getFailedDependencyCompList();

    // ==== Dry run and its combined report (CYXRYXAdapterStage.cpp) ====
    // The dry run over the staging folder: the mapped exit state, or 5 when
    // its report cannot be read.
    RetCode stage(HIntentList& components, bool& agentFound, QString& agentFileName, int timeoutMs);
    // 0 when one report was read, 1 when none could be.
    int readComponentsfromXML(HIntentList& components, bool& agentFound, QString& agentFileName,
                              bool& needsInstallAbsent, bool verifyMode);
    // Takes the agent's own packages out of the list.
    void removeVOBComponents(HIntentList& components);
    bool VerificationFailedCompCheck(bool& onlyKnownDrivers);

    // ==== Inventory (CYXRYXAdapterInventory.cpp) ====
    bool modifyListToInventoryHOXFormat(HIntentList components, HIntentList& records, int& softwareAndDriverCount,
                                        int& firmwareCount, bool& rebootRequired);
    // 0, or 79 when some component failed its signature check.
    RetCode getInventoryResults(CYXToolsSystemInventoryNS& inventory);
    // 0 when every inventory component lies in the staging folder.
    RetCode compareComponents(CYXToolsSystemInventoryNS& inventory, QStringList& skipped);

    // ==== Built-in package names and texts (CYXRYXAdapterPackages.cpp) ====
    // Earlier packages of the agent itself (compared in any case).
    static const QStringList& agentPackageNames();
    // Patterns of the agent's rpm packages, searched in any case.
    static bool matchesAgentPackagePattern(const QString& fileName);
    // Driver packages that a verify run may list although they are installed
    // (compared exactly).
    static const QStringList& knownDriverPackages();
    // The reason the deployment manager gives for a component whose
    // signature check failed.
    static const QString& signatureFailureReason();

    // ==== Install details and deploy results (CYXRYXAdapterDeploy.cpp) ====
    static QString getDefaultDirectoryFilePath(bool debranded);
    static QString getPathToInstallDetailsXML(bool debranded);
    // 0 when no report is left, 1 when it cannot be removed.
    static RetCode removeInstallDetailsXML(bool debranded);
    QString convertToHOXNodeStatus(int nodeReturnCode);
    RetCode updateDeployResults(CYXToolsSystemInventoryNS& inventory);
    RetCode updateExistingComponentDetailsList(HIntentList& results, CYXToolsSystemInventoryNS& inventory);
    void updateComponentDetailsListFromInstallDetails(HIntentList& results, CYXToolsSystemInventoryNS& inventory);
    // Steps of updateDeployResults after the report was read; path names it
    // in the log lines.
    RetCode applyInstallDetails(const HSharedPtr& report, const QString& path, CYXToolsSystemInventoryNS& inventory);
    // A report element's text as a whole number; the integer getter's failure
    // value with ok false when absent, empty or not a number.
    static int reportInteger(const HSharedPtr& record, const QString& member, bool& ok);
    // A report element's text; empty when absent (or no record).
    static QString reportText(const HSharedPtr& record, const char* member);

    // ==== Verify run and activation (CYXRYXAdapterVerify.cpp) ====
    // 0 when nothing is left to install, 73 when something is, 5 when the
    // report cannot be read, else the run's mapped result.
    RetCode verify(HIntentList& remaining);
    RetCode updateActivationResults(CYXToolsSystemInventoryNS& inventory, bool markAll);

    // ==== Deploy results document and component map (CYXRYXAdapterResults.cpp) ====
    RetCode getDeploymentResults(CYXToolsDeployResultNS& results);
    bool writeComponentMappingToXML(HIntentList components);

    // The verify run's time-out.
    static const int kVerifyTimeoutMs = 3600000;
    // Where an offline dry run may leave its report instead.
    static const QString& offlineReportFolder();

    // The program's folder and path in the staging folder.
    QString programDirectory() const;
    QString programPath() const;

private:
    // The folder of the running program, where the agent's own copy of the
    // script lies.
    static QString programFolder();
    // The entry line of the operations that write one.
    void logEntry(const char* file, int line, const char* operation) const;

public:
    // Declared in this order; see the constructor.
    QString isoMapDrive;
    QString stagingDirectory;
    QString yxryxVersion;
    QStringList pendingActivationFiles;
    CHOXInterface& interface;
    CHOXAdapter& adapter;
    QTime timeStamp;
    HIntentList needsInstallComponents;
    HIntentList failedDependencyComponents;
    HIntentList signatureFailedComponents;
    bool hasFailedDependencies;
    bool hasOmittedComponents;
    bool offline;
    bool debranded;
    QStringList requiredFiles;

private:
    // The key whose value prepareInputFileContents refused (a line break or
    // NUL in it); createEncryptedInputFile then writes no file.
    QString m_refusedInputKey;
};

#endif

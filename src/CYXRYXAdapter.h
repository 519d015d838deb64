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

// CConfigureCommandExecutor: CONFIGURE in offline mode.
#ifndef CCONFIGURECOMMANDEXECUTOR_H
#define CCONFIGURECOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CHIntent.h"
#include "CISOMounter.h"
#include "RetCode.h"

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

class CHOXAdapter;
class CHOXInterface;

// CONFIGURE in offline mode: with STAGE it fills the signature folder from
// the floppy image the task settings name; with BIOS and/or LOCALSTORAGE it
// walks the task-settings entries in Order, joins each entry's script from
// its blob chunks, verifies it against the built-in keys, runs it and writes
// the entry's state back. Reports only through the entries, the log and the
// console.
class CConfigureCommandExecutor : public CCommandExecutor
{
public:
    // The state written with a result.
    enum OfflineStatus { Activated = 0, Running = 1, Failed = 2 };

    CConfigureCommandExecutor(bool serviceMode, bool quiet, HIntentList parameters, CHOXInterface& hox,
                              CHOXAdapter& adapter, bool offline, bool serverSettings);
    ~CConfigureCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    bool biosRequested() const { return m_bios; }
    bool localStorageRequested() const { return m_localStorage; }
    bool stageRequested() const { return m_stage; }
    bool offline() const { return m_offline; }
    bool serverSettings() const { return m_serverSettings; }

    // ==== Task path (CConfigureCommandExecutor.cpp) ====
    int processTasks();
    // With no other run and no script alive: the entries of the requested
    // types that a run which ended left "Running" are closed as a script
    // that ended without one of its exit codes, and never run.
    void closeEntriesLeftRunning();
    bool typeRequested(const QString& type) const;
    int configureAndUpdateTask(int index);
    int configureAndUpdateResults(HSharedPtr properties, int index);
    void updateYXToolsNSTaskResults(int index, QString messageId, int status);
    // Order -> (Type, list index) of the entries that have both; of equal
    // Orders the later entry stays, and each one displaced is logged.
    static QMap<qint64, QPair<QString, int>> tasksToProcess(const HIntentList& tasks);

    // ==== Scripts (CConfigureCommandExecutorScripts.cpp) ====
    // ProgramName split into the blob namespace (empty when there is none)
    // and the script name; false when either is not one the agent runs.
    static bool scriptSource(const QString& programName, const QString& type, QString& nameSpace,
                             QString& scriptName, int& parts);
    // The chunk keys of a listing for the type, in the order of their
    // numeric suffix.
    static QStringList gatherChunkKeys(const QByteArray& listing, const QString& type);
    // Reads one listed chunk from the blob namespace "tmp" into folder;
    // empty when the read failed.
    QString copyBinFileFromBlobToPath(QString key, QString folder);
    int aggregateZipFiles(QString type, QString folder, QStringList chunkPaths);
    int validateSignature(QString folder, QString name);
    static QString mapExitCodeForConfigure(int exitCode, QString type);
    // The joined script's file name for the type; empty for another type.
    static QString joinedName(const QString& type);
    static QString scriptFolder();

    // ==== Stage path (CConfigureCommandExecutorStage.cpp) ====
    int stageSignatureFiles();
    bool copySignatureFiles(QString mountPath);
    QString getFloppyUriPath();
    RetCode mountVirtualMediaFloppy(QString url, QString& mountPoint);
    QString mountAndFindMountedPath();
    RetCode disMountVirtualMediaFloppy();
    static bool isFloppyUrl(const QString& url);

    static const QString kSignatureFolder;

private:
    static bool same(const QString& a, const char* b);
    static void logInfo(const char* file, int line, const QString& text);
    static void logError(const char* file, int line, const QString& text);
    QString taskNamespace() const;
    void print(const QString& text);

    CHOXInterface& m_interface;
    CHOXAdapter& m_adapter;
    bool m_offline;
    bool m_serverSettings;
    bool m_bios = false;
    bool m_localStorage = false;
    bool m_stage = false;
    HIntentList m_parameters;
    HIntentList m_taskList;
    CISOMounter m_mounter;
    // Whether this run inserted the floppy that is in the drive now.
    bool m_ownsMount = false;
    // The configure lock this run holds while it walks the entries; a script
    // runs below a holder that keeps it.
    int m_runLock = -1;
};

#endif

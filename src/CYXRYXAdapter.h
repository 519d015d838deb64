#ifndef CYXRYXADAPTER_H
#define CYXRYXADAPTER_H

#include <QString>

// One run context of the deployment manager on one staging folder. This build
// carries the operations that need no run context: the layout test and log
// gathering.
class CYXRYXAdapter
{
public:
    // True when the deployment manager in directory is the newer, debranded one.
    static bool isRYXDebranded(QString directory);

    // Runs the deployment manager's log-gathering script and names its archive
    // after the operation; archivePath is set only on success.
    static bool gatherLogs(QString operation, bool useStagedScript, bool moveToLogsFolder, QString directory,
                           QString& archivePath, bool includeAgentLogs, bool addDebugLogDir);

private:
    // The folder of the running program, where the agent's own copy of the
    // script lies.
    static QString programFolder();
};

#endif

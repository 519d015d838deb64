// CTindraStatusCommandExecutor: STATUS in direct task-queue mode.
#ifndef CTINDRASTATUSCOMMANDEXECUTOR_H
#define CTINDRASTATUSCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CHIntent.h"

#include <QList>
#include <QMap>
#include <QString>

class CHOXAdapter;
class CHOXInterface;

// STATUS in direct task-queue mode: the common status report, then a summary
// of the processor's task queue joined with its component repository.
// Read-only: it writes nothing into the processor.
class CTindraStatusCommandExecutor : public CCommandExecutor
{
public:
    CTindraStatusCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, bool applianceTaskSettings,
                                 bool serverSettingsOnly, CHOXAdapter& adapter);
    ~CTindraStatusCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    void getExpandedUpdateTask();
    void getExpandedComponentInfo();
    void printResultOnConsole();

private:
    CHOXInterface& m_interface;
    bool m_applianceTaskSettings;
    // Kept for the command's parameter; task-queue mode does not consult it.
    [[maybe_unused]] bool m_serverSettingsOnly;
    CHOXAdapter& m_adapter;
    qint32 m_queuedCount = 0;
    qint32 m_agentCount = 0;
    qint32 m_processorCount = 0;
    qint32 m_uefiCount = 0;
    qint32 m_rebootRequired = 0;
    QMap<QString, HSharedPtr> m_records;
    QList<QString> m_fileNames;
};

#endif

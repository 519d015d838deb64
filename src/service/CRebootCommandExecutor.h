// CRebootCommandExecutor: the host's reboot that activates a deployment.
#ifndef CREBOOTCOMMANDEXECUTOR_H
#define CREBOOTCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CWorkingFolderRecord.h"

#include <QString>

#include <cstdio>

// Starts the host's delayed reboot as the processor's reboot options say,
// after the operator's confirmation where asked, moving the request to
// "Activating" (or "ActivateFailed") unless told to leave the state alone.
class CRebootCommandExecutor : public CCommandExecutor
{
public:
    CRebootCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, bool confirm, bool noStateUpdate);
    ~CRebootCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;
    // The reboot of a request that a killed run left at "Activating" before
    // it asked the host: no gate, no prompt, no second "Activating".
    int resumeReboot();

    bool rebootServer(QString reason, unsigned int delaySeconds);
    bool rebootEsxiServer(QString reason, unsigned int delaySeconds);

    bool confirms() const { return m_confirm; }
    bool skipsStateUpdates() const { return m_noStateUpdate; }

    // Where the operator's answer is read from (standard input unless set).
    static void setAnswerInput(FILE* input);

    // The reboot owed to a request, from just before "Activating" is written
    // until the host has been asked: it holds the deployment's recorded boot
    // time ("LastBootUptime"), and a kill in between leaves it.
    static CWorkingFolderRecord owedReboot();

private:
    // One line of the answer, up to its first NUL byte.
    static QByteArray readAnswer();
    // From the options on: resumed leaves out the prompt and the "Activating" write.
    int reboot(bool resumed);

    CHOXInterface& m_interface;
    bool m_confirm;
    bool m_noStateUpdate;
    bool m_updateState = true;
};

#endif

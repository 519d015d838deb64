#ifndef CHOXINTERFACE_H
#define CHOXINTERFACE_H

#include "CHIntent.h"
#include "RetCode.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHOXAdapter;

// The namespace cache over the REST client. This build carries what the
// foundation needs of it: construction and destruction (no request is sent)
// and the offline log hand-over.
class CHOXInterface
{
public:
    CHOXInterface(CHOXAdapter& adapter, bool flag);
    ~CHOXInterface();

    // ==== Logs to the blob store (CHOXInterfaceBlob.cpp) ====
    // Gathers the deployment manager's logs in directory into the processor's
    // blob store: 0, 1, 60 (no archive), 61 (no count file), 62 (a piece
    // failed). Never throws; failures are logged and returned.
    RetCode gatherOfflineLogs(QString directory, QString operation);
    // Writes the archive's pieces; 0 or 1 (the count then reset to 0).
    int writeGatherlogsToBlob(int pieces, QString directory, QString archive, QStringList& existingKeys);
    // Resets the stored count to 0.
    void revertBlobWrite();

    // Bytes of one stored piece.
    static const int kPieceSize = 15280;

private:
    // Runs one blob command text through the request path.
    RetCode runBlobCommand(const QString& command, QByteArray& reply);
    RetCode runBlobCommand(const QString& command);
    // Writes the count key from a private file holding text.
    RetCode writeCount(const QString& text);

protected:
    // State the namespace cache reads once it is built.
    CHOXAdapter& m_adapter;
    bool m_xjTaskSettingsMode;
    QSharedPointer<CHIntent> m_osSettings;
    QSharedPointer<CHIntent> m_settings;
    QSharedPointer<CHIntent> m_systemInventory;
    QSharedPointer<CHIntent> m_agent;
    QSharedPointer<CHIntent> m_xjTaskSettings;
    QSharedPointer<CHIntent> m_taskSettings;
    QSharedPointer<CHIntent> m_taskQueue;
    int m_taskQueueMemberCount = 0;
    bool m_agentLoaded = false;
    bool m_settingsLoaded = false;
    bool m_systemInventoryLoaded = false;
    bool m_osSettingsLoaded = false;
    bool m_osSettingsExist = false;
    bool m_xjTaskSettingsLoaded = false;
    bool m_taskSettingsLoaded = false;
    int m_scheduleState = 1;
    RetCode m_updateMode = 82;
};

#endif

#ifndef CRYXGRANULARUPDATE_H
#define CRYXGRANULARUPDATE_H

#include "CHIntent.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class CHOXInterface;

// Watches the deployment manager's execution-details report of the current
// run and publishes each new node or baseline status as the additional
// message id; lives from just before the child starts until after it ended.
class CRyxGranularUpdate : public QThread
{
    Q_OBJECT

public:
    CRyxGranularUpdate(QStringList filesBeforeRun, CHOXInterface& interface);
    ~CRyxGranularUpdate() override;

    // Asks the watch loop to end after its round and final check; does not wait.
    void StopFileWatcher();
    // Absolute path of the newest report, empty when there is none.
    QString getRYXExecutionDetailsPath();
    void StatusUpdate();
    bool setNodeStatus(QSharedPointer<CHIntent> report);
    bool setBaselineStatus(QSharedPointer<CHIntent> report);

    // The reports' folder and name pattern.
    static const QString kReportFolder;
    static const QString kReportPattern;
    // Milliseconds between two rounds.
    static const int kRoundMs = 10000;

    // The newest report of the folder: by modification time, newest first,
    // equal times in ascending name order. Empty when there is none.
    static QString newestReport(const QString& folder);

protected:
    void run() override;

private:
    QString watchedFile;
    std::atomic<bool> stopRequested;
    // Set as run() returns; the destructor reads it (see there).
    std::atomic<bool> runEnded{false};
    QString lastBaselineStatusCode;
    QString lastNodeStatusCode;
    QString lastNodeStatusArgs;
    QStringList filesBeforeRun;
    CHOXInterface* interface;
    QDateTime lastSeen;

    // Publishes when the watched report changed after lastSeen.
    void examineIfChanged();
};

#endif

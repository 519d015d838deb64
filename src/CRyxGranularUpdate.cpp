// CRyxGranularUpdate: the progress-watching thread over the execution-details report.
#include "CRyxGranularUpdate.h"

#include "CGlobal.h"
#include "CRyxRestAccess.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

// Follows the execution-details report of the current run on a background thread and passes new
// status codes to CRyxRestAccess::setAdditionalMessageID(). run() waits for a report whose name is
// not among the files from before the run, then compares its modification time each round. A newer
// time leads to StatusUpdate(), which parses the file and tries the node status before the
// baseline status. The last codes and arguments are kept in members so that an unchanged status is
// not sent again.
const QString CRyxGranularUpdate::kReportFolder = QStringLiteral("/var/log/ryx");
const QString CRyxGranularUpdate::kReportPattern = QStringLiteral("RYX_Execution_Details*.xml");

namespace {

void info(int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, __FILE__, line, text);
}

// Clears ok first, so a null document looks the same to the caller as a missing value.
QString textAt(const HSharedPtr& document, const char* name, bool& ok)
{
    ok = false;
    if (!document)
        return QString();
    return document->gs(QLatin1String(name), ok);
}

// Null in gives null out, so lookups can be nested without a test at each level.
HSharedPtr childAt(const HSharedPtr& document, const char* name)
{
    if (!document)
        return HSharedPtr();
    bool ok = false;
    const HSharedPtr child = document->gh(QLatin1String(name), ok);
    return ok ? child : HSharedPtr();
}

} // namespace

// Keeps the address of the interface, which therefore has to outlive the thread.
CRyxGranularUpdate::CRyxGranularUpdate(QStringList filesBeforeRun_, CHOXInterface& interface_)
    : QThread(nullptr), stopRequested(false), filesBeforeRun(filesBeforeRun_), interface(&interface_)
{
}

CRyxGranularUpdate::~CRyxGranularUpdate()
{
    // The owner destroys the watcher only after wait(). Qt orders the two
    // through its own locks, which race checkers cannot see into; reading the
    // end mark the thread wrote makes that order visible to them.
    (void)runEnded.load(std::memory_order_acquire);
}

void CRyxGranularUpdate::StopFileWatcher()
{
    stopRequested.store(true);
    info(__LINE__, QStringLiteral("Stopped File Watcher"));
}

QString CRyxGranularUpdate::newestReport(const QString& folder)
{
    QFileInfoList files = QDir(folder).entryInfoList({kReportPattern}, QDir::Files | QDir::System, QDir::Unsorted);
    if (files.isEmpty())
        return QString();
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ta = a.lastModified();
        const QDateTime tb = b.lastModified();
        if (ta != tb)
            return ta > tb;
        return a.fileName() < b.fileName();
    });
    return files.first().absoluteFilePath();
}

QString CRyxGranularUpdate::getRYXExecutionDetailsPath()
{
    const QString path = newestReport(kReportFolder);
    if (!path.isEmpty() && QFileInfo::exists(path))
        info(__LINE__, QStringLiteral("RYX_Execution_Details xml %1 exists.\n").arg(path));
    return path;
}

void CRyxGranularUpdate::examineIfChanged()
{
    if (watchedFile.isEmpty())
        return;
    const QFileInfo file(watchedFile);
    if (!file.exists())
        return;
    const QDateTime modified = file.lastModified();
    if (modified > lastSeen) {
        // Moved forward before parsing, so a file that cannot be read is not tried again until it
        // is written anew.
        lastSeen = modified;
        StatusUpdate();
    }
}

void CRyxGranularUpdate::run()
{
    // A report last modified before this moment counts as already seen.
    lastSeen = QDateTime::currentDateTime();
    while (!stopRequested.load()) {
        // The sleep comes first, so a stop request may take a full round of 10000 ms to be
        // noticed, and wait() takes as long.
        CGlobal::sleep(kRoundMs);
        if (watchedFile.isEmpty()) {
            // A report chosen now is first examined in the next round.
            const QString path = getRYXExecutionDetailsPath();
            // While the newest file is one from before the run, watchedFile stays empty and the
            // search repeats; once set, it is not changed again.
            if (!path.isEmpty() && !filesBeforeRun.contains(QFileInfo(path).fileName()))
                watchedFile = path;
            continue;
        }
        examineIfChanged();
    }
    // Catches a change written after the last round; without a chosen report it does nothing.
    examineIfChanged();
    runEnded.store(true, std::memory_order_release);
}

void CRyxGranularUpdate::StatusUpdate()
{
    const HSharedPtr report = CHIntent::toHIntentFromNormalXMLFile(watchedFile);
    if (!report) {
        info(__LINE__, QStringLiteral("Error in reading the file %1\n").arg(watchedFile));
        return;
    }
    if (!setNodeStatus(report))
        setBaselineStatus(report);
}

bool CRyxGranularUpdate::setNodeStatus(QSharedPointer<CHIntent> report)
{
    // Several "node" elements read as a list, not as the one node.
    const HSharedPtr node = childAt(childAt(report, "noderesults"), "node");
    bool ok = false;
    QString code = textAt(node, "status_code", ok);
    if (!ok)
        return false;
    bool argsPresent = false;
    const QString args = textAt(node, "status_args", argsPresent);
    // The same code passes again when its arguments differ from the last ones.
    if (code == lastNodeStatusCode && (!argsPresent || args == lastNodeStatusArgs))
        return false;
    lastNodeStatusCode = code;
    info(__LINE__, QStringLiteral("RYX Granular status update Node Status Code is  %1\n").arg(code));
    if (!argsPresent) {
        CRyxRestAccess::setAdditionalMessageID(*interface, code, QString(), true);
        return true;
    }
    if (code.contains(QLatin1String("DeploymentCompleted"))) {
        if (args == lastNodeStatusArgs)
            return true;
        // A component has finished while the run goes on.
        QStringList parts = code.split(QLatin1Char('.'));
        // With new arguments, X.DeploymentCompleted is published as
        // X.ComponentDeploymentInProgress. Because the rewritten code is remembered, the next
        // report with the original code and the same arguments gets past the first comparison and
        // is stopped by the argument test above.
        parts.last() = QStringLiteral("ComponentDeploymentInProgress");
        code = parts.join(QLatin1Char('.'));
        lastNodeStatusCode = code;
    }
    lastNodeStatusArgs = args;
    CRyxRestAccess::setAdditionalMessageID(*interface, code, args, true);
    info(__LINE__, QStringLiteral("RYX Granular status update Node Args are is  %1\n").arg(args));
    return true;
}

bool CRyxGranularUpdate::setBaselineStatus(QSharedPointer<CHIntent> report)
{
    const HSharedPtr baseline = childAt(childAt(report, "baselineresults"), "baseline");
    bool ok = false;
    const QString code = textAt(baseline, "status_code", ok);
    if (!ok)
        return false;
    if (code == lastBaselineStatusCode)
        return false;
    lastBaselineStatusCode = code;
    CRyxRestAccess::setAdditionalMessageID(*interface, code, QString(), true);
    info(__LINE__, QStringLiteral("RYX Granular status update Baseline Status Code is  %1\n").arg(code));
    return true;
}

// CYXRYXAdapter: the error code of the newest execution-details report, and removing the reports.
#include "CYXRYXAdapter.h"

#include "CGlobal.h"
#include "CRyxGranularUpdate.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Finds the error code in the newest execution-details report and removes such reports. The lookup
// picks the newest file, parses it and hands it to messageIdFromReport, which reads either the
// startup error or the error of the localhost node. An empty string stands for each way of finding
// no code, so the log has to tell them apart.
void info(int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, __FILE__, line, text);
}

} // namespace

QString CYXRYXAdapter::messageIdFromReport(const HSharedPtr& report, const QString& path)
{
    bool ok = false;
    // The flag must be both readable and true; when it is absent, the node results are searched
    // instead. A startup error ends the search here, even if its errorreport is missing.
    if (report->gb(QStringLiteral("startuperror"), ok) && ok) {
        const HSharedPtr errorReport = report->gh(QStringLiteral("errorreport"), ok);
        if (!ok || !errorReport) {
            info(__LINE__, QStringLiteral("<errorreport> element does not exist in file %1").arg(path));
            return QString();
        }
        return errorReport->gs(QStringLiteral("errorcode"), ok);
    }
    const HSharedPtr nodeResults = report->gh(QStringLiteral("noderesults"), ok);
    if (!ok || !nodeResults) {
        info(__LINE__, QStringLiteral("<noderesults> element does not exist in file %1").arg(path));
        return QString();
    }
    // Must precede the ghl call, which reads node as a list.
    nodeResults->changeBasicToList(QStringLiteral("node"));
    const HIntentList nodes = nodeResults->ghl(QStringLiteral("node"), ok);
    QString result;
    for (const HSharedPtr& node : nodes) {
        if (!node || node->gs(QStringLiteral("name"), ok).compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            continue;
        const HSharedPtr error = node->gh(QStringLiteral("error"), ok);
        if (!ok || !error) {
            info(__LINE__, QStringLiteral("<error> element does not exist in file %1 for localhost node.").arg(path));
            continue;
        }
        // The loop goes on after a hit, so with several localhost nodes the last one that has an
        // error element decides.
        result = error->gs(QStringLiteral("code"), ok);
    }
    return result;
}

QString CYXRYXAdapter::getMessageIDFromRYXExecutionDetailsXML()
{
    const QString path = CRyxGranularUpdate::newestReport(CRyxGranularUpdate::kReportFolder);
    if (path.isEmpty())
        return QString();
    if (!QFileInfo::exists(path)) {
        info(__LINE__, QStringLiteral("RYX_Execution_Details xml file does not exists.\n"));
        return QString();
    }
    info(__LINE__, QStringLiteral("RYX_Execution_Details xml %1 exists.\n").arg(path));
    const HSharedPtr report = CHIntent::toHIntentFromNormalXMLFile(path);
    if (!report) {
        CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                     QStringLiteral("Error in reading the file or the file  %1 is not xml formatted file.\n").arg(path));
        return QString();
    }
    return messageIdFromReport(report, path);
}

RetCode CYXRYXAdapter::removeExecutionDetailsXMLs()
{
    const QDir dir(CRyxGranularUpdate::kReportFolder);
    RetCode result = 0;
    // QDir::System also lists broken links, which QDir::Files alone leaves out. An absent folder
    // gives an empty list and so 0.
    for (const QString& name : dir.entryList({CRyxGranularUpdate::kReportPattern}, QDir::Files | QDir::System)) {
        // A failed removal is remembered but does not stop the loop, so the remaining reports are
        // still tried.
        if (!CGlobal::deleteFile(dir.absoluteFilePath(name)))
            result = 1;
    }
    return result;
}

// CStageCommandExecutor: copying the deployment manager's files and signature companions, and the space checks.
#include "CStageCommandExecutor.h"
#include "StageRunSupport.h"

#include "CGlobal.h"

#include <QDir>
#include <QFileInfo>

using namespace stagerun;

namespace {

const RetCode kFileCopyError = 44;
const quint64 kDeploymentManagerMargin = 1000000000ULL;




} // namespace

int CStageCommandExecutor::copyRequiredFiles(QString packageDirectory, QString stagingDirectory, bool debranded,
                                             QStringList requiredFiles, QStringList additionalRequiredFiles)
{
    printUserMessage(QStringLiteral("Copying RYX files to %1...").arg(stagingDirectory), true, true, information, 0);
    setGranularMessage(114, QString(), true);
    bool copied = CGlobal::copyFolder(packageDirectory, stagingDirectory, requiredFiles, false, true, false,
                                      QStringList(), kStagingBudgetMs);
    if (copied)
        copied = CGlobal::copyFolder(under(packageDirectory, QStringLiteral("x64")),
                                     under(stagingDirectory, QStringLiteral("x64")), requiredFiles, false, true,
                                     false, QStringList(), kStagingBudgetMs);
    if (!copied)
        return 1;
    info(__FILE__, __LINE__, QStringLiteral("Elapsed time = %1").arg(CGlobal::stagingElapsed()));

    // A missing signature file is the verifier's finding, not a copy failure.
    static const QStringList signatureFiles = {QStringLiteral("ryx_linux64.hash"), QStringLiteral("ryx_linux64.compsig"),
                                               QStringLiteral("ryx_aggr_linux64.hash"),
                                               QStringLiteral("ryx_aggr_linux64.compsig")};
    CGlobal::copyFolder(under(packageDirectory, QStringLiteral("assets/signature")), stagingDirectory, signatureFiles,
                        false, false, false, QStringList(), 0);

    int result = 0;
    if (debranded &&
        !CGlobal::copyFolder(under(packageDirectory, QStringLiteral("x64/rest")),
                             under(stagingDirectory, QStringLiteral("x64/rest")), additionalRequiredFiles, true, true,
                             false, QStringList(), kStagingBudgetMs)) {
        logError(__FILE__, __LINE__, QStringLiteral("Copying moxrest files to staging directory failed"));
        result = stageFailed(QStringLiteral("moxrest files could not be copied to staging directory; Staging Failed"),
                             kFileCopyError);
    }

    if (!CGlobal::copyFile(under(packageDirectory, QStringLiteral("assets/RYXRegistryEN.json")),
                           under(stagingDirectory, QStringLiteral("RYXRegistryEN.json")), false))
        logError(__FILE__, __LINE__, QStringLiteral("Copying RYX message catalogue to staging directory failed"));
    return result;
}

int CStageCommandExecutor::copyRemainingFiles(QString packageDirectory, QString stagingDirectory, bool debranded,
                                              QStringList remainingFiles)
{
    info(__FILE__, __LINE__, QStringLiteral("Copying remaining RYX files to %1\n").arg(stagingDirectory));
    if (!CGlobal::copyFolder(packageDirectory, stagingDirectory, remainingFiles, false, true, false, QStringList(),
                             kStagingBudgetMs))
        return 1;
    if (!debranded)
        return 0;
    if (CGlobal::copyFolder(under(packageDirectory, QStringLiteral("x64/dwexdriver")),
                            under(stagingDirectory, QStringLiteral("x64/dwexdriver")), QStringList(), true, true, false,
                            QStringList(), kStagingBudgetMs))
        return 0;
    logError(__FILE__, __LINE__, QStringLiteral("Copying dwex driver files to staging directory failed"));
    return stageFailed(QStringLiteral("dwex drivers could not be copied to staging directory; Staging Failed"),
                       kFileCopyError);
}

bool CStageCommandExecutor::copyCompsigFiles(QString source, QString destination, QStringList componentFiles)
{
    QStringList patterns;
    for (QString name : componentFiles)
        patterns << name.replace(QStringLiteral(".rpm"), QStringLiteral("*.compsig"));
    // No name gives no pattern, and no pattern matches nothing here.
    if (patterns.isEmpty() || QDir(source).entryList(patterns, QDir::Files, QDir::Unsorted).isEmpty()) {
        info(__FILE__, __LINE__, QStringLiteral("No components have compsig files"));
        return true;
    }
    return CGlobal::copyFolder(source, destination, patterns, false, false, false, QStringList(), 0);
}

bool CStageCommandExecutor::checkFreeSpaceComp(QString source, QStringList componentFiles, QString stagingDirectory,
                                               quint64& requiredBytes)
{
    quint64 freeBytes = 0;
    if (!CGlobal::getFreeDiskSpace(stagingDirectory, freeBytes))
        return true;
    quint64 total = 0;
    for (const QString& name : componentFiles) {
        const QFileInfo file(under(source, name));
        if (file.isFile())
            total += static_cast<quint64>(file.size());
    }
    if (2 * total > freeBytes) {
        requiredBytes = 2 * total;
        info(__FILE__, __LINE__,
             QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"));
        return false;
    }
    return true;
}

bool CStageCommandExecutor::checkFreeSpaceYxryx(QString packageDirectory, QStringList nameFilters,
                                                QString stagingDirectory, quint64& requiredBytes)
{
    quint64 freeBytes = 0;
    if (!CGlobal::getFreeDiskSpace(stagingDirectory, freeBytes))
        return true;
    quint64 total = 0;
    CGlobal::getYXRYXFilesSize(packageDirectory, nameFilters, total);
    const quint64 needed = 2 * total + kDeploymentManagerMargin;
    if (needed > freeBytes) {
        requiredBytes = needed;
        info(__FILE__, __LINE__, QStringLiteral("Available disk space is less than required space to copy RYX\n"));
        return false;
    }
    return true;
}

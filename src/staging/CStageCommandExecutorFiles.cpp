// CStageCommandExecutor: copying the deployment manager's files and signature companions, and the space checks.
#include "CStageCommandExecutor.h"
#include "StageRunSupport.h"

#include "CGlobal.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <vector>

using namespace stagerun;

namespace {

const RetCode kFileCopyError = 44;
const quint64 kDeploymentManagerMargin = 1000000000ULL;

ushort asciiLower(ushort c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// A name pattern as a folder listing matches it: wildcards, without regard
// to case, with the plain ASCII text it begins with set apart.
struct NamePattern
{
    explicit NamePattern(const QString& pattern)
        : expression(QRegularExpression::wildcardToRegularExpression(pattern),
                     QRegularExpression::CaseInsensitiveOption)
    {
        for (const QChar c : pattern) {
            if (c.unicode() >= 0x80 || QStringLiteral("*?[]\\").contains(c))
                break;
            head += c;
        }
    }

    // A plain ASCII name that does not begin with the head cannot match, so
    // the expression is asked only about the others. Past the first character
    // beyond ASCII the expression alone decides: such a character may match
    // an ASCII letter without regard to case.
    bool matches(const QString& name) const
    {
        for (int i = 0; i < head.size(); ++i) {
            if (i == name.size())
                return false;
            const ushort c = name.at(i).unicode();
            if (c >= 0x80)
                break;
            if (asciiLower(c) != asciiLower(head.at(i).unicode()))
                return false;
        }
        return expression.match(name).hasMatch();
    }

    QRegularExpression expression;
    QString head;
};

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
    // No name gives no pattern, and no pattern matches nothing here.
    return copyCompsigFiles(source, destination, componentFiles,
                            componentFiles.isEmpty() ? QStringList() : sourceFileList(source));
}

QStringList CStageCommandExecutor::sourceFileList(const QString& source)
{
    return QDir(source).entryList(QDir::Files, QDir::Unsorted);
}

bool CStageCommandExecutor::copyCompsigFiles(const QString& source, const QString& destination,
                                             QStringList componentFiles, const QStringList& sourceFiles)
{
    std::vector<NamePattern> patterns;
    for (QString name : componentFiles)
        patterns.emplace_back(name.replace(QStringLiteral(".rpm"), QStringLiteral("*.compsig")));
    QStringList companions;
    for (const QString& file : sourceFiles) {
        for (const NamePattern& pattern : patterns) {
            if (pattern.matches(file)) {
                companions << file;
                break;
            }
        }
    }
    if (companions.isEmpty()) {
        info(__FILE__, __LINE__, QStringLiteral("No components have compsig files"));
        return true;
    }
    return CGlobal::copyListedFiles(source, destination, companions);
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

// CInstallCommandExecutor: the hand-over to a new version of the agent itself.
#include "CInstallCommandExecutor.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Hands the running agent over to a new package of itself. triggerSelfUpdate goes on only from the
// status Pending; runSelfUpdate then finds the package in the staging folder, has the verifier
// check it and records InProgress. DEPLOYFINISH looks for that recorded status to close the
// installation, and it uses the same path check before it deletes the package.
const char kSource[] = "src/installcommandexecutor";
const RetCode kSelfUpdateRefused = 32;

void record(CLogger::LogType type, int line, const QString& message)
{
    CGlobal::log(type, kSource, line, message);
}
} // namespace

QString CInstallCommandExecutor::selfUpdatePackagePath(const QString& stagingDirectory, const QString& fileName)
{
    // The name comes from the processor: only a plain name of a plain file
    // that really lies in the staging folder counts.
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")
        || fileName.contains(QLatin1Char('/')) || fileName.contains(QChar(0)))
        return QString();
    // The folder is resolved first so that a link in its own path does not fail the comparison
    // below: if /a/stage links to /b/stage, the name agent.bin becomes /b/stage/agent.bin on both
    // sides. A folder that does not exist resolves to an empty path and is refused.
    const QString folder = QFileInfo(stagingDirectory).canonicalFilePath();
    if (folder.isEmpty())
        return QString();
    const QFileInfo package(QDir(folder).absoluteFilePath(fileName));
    // isFile follows links, so a link to a plain file would pass it; that is why links are tested
    // for on their own.
    if (package.isSymLink() || !package.isFile() || package.canonicalFilePath() != package.absoluteFilePath())
        return QString();
    return package.absoluteFilePath();
}

int CInstallCommandExecutor::triggerSelfUpdate(QString stagingDirectory)
{
    const QString status = CNamespaceAccess::current().getString(m_interface, YXTOOLS_NS,
                                                                 QStringLiteral("SelfUpdateStatus"));
    // InProgress and Completed both end here with 0, so a repeated call does not start the
    // hand-over twice.
    if (status.compare(QLatin1String("Pending"), Qt::CaseInsensitive) != 0) {
        record(CLogger::INFO, __LINE__, QStringLiteral("Self-update is in progress; doing nothing"));
        return 0;
    }
    return runSelfUpdate(stagingDirectory);
}

int CInstallCommandExecutor::runSelfUpdate(QString stagingDirectory)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString name = ns.getString(m_interface, YXTOOLS_NS, QStringLiteral("VOBCompName"));
    const QString package = selfUpdatePackagePath(stagingDirectory, name);
    if (package.isEmpty()) {
        record(CLogger::ERROR, __LINE__,
               QStringLiteral("The agent package [%1] is not a file of the staging folder %2").arg(name, stagingDirectory));
        return kSelfUpdateRefused;
    }
    // A good digest is not enough: the package must carry a known signer's signature.
    if (!m_verifier || m_verifier->verifyComponent(package) != 0 || m_verifier->checkComponentForKnownKey(package) != 0)
        return kSelfUpdateRefused;
    // Reached only when both checks returned 0. A refusal above leaves the status at Pending, so a
    // later call can try again.
    CGlobal::resetVOBRewriteFlag();
    ns.setString(m_interface, YXTOOLS_NS, QStringLiteral("SelfUpdateStatus"), QStringLiteral("InProgress"));
    printUserMessage(QStringLiteral("Another version of VOB is about to get deployed. VOB will now exit for "
                                    "self-update. Use status command after sometime to know the deployment status"),
                     true, true, information, 0);
    return 0;
}

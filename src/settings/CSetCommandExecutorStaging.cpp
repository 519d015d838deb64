// The staging-directory setter: where a new folder may go, the copy of staged content and the old folder's removal.
#include "CSetCommandExecutor.h"

#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {
const char kFailed[] = "Failed to set StagingDirectory: ";

bool same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The path with links and "." and ".." resolved where it exists; cleaned otherwise.
QString canonical(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

bool inside(const QString& inner, const QString& outer)
{
    return outer == QLatin1String("/") ? inner != outer : inner.startsWith(outer + QLatin1Char('/'));
}

// A folder root may make one new folder in.
bool canBeMadeIn(const QString& parent)
{
    return QFileInfo(parent).isDir() && ::access(QFile::encodeName(parent).constData(), W_OK) == 0;
}

// Entries that count against an empty folder: hidden ones do not.
bool hasVisibleEntries(const QString& folder)
{
    return !QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}
} // namespace

QString CSetCommandExecutor::stagingRefusal(const QString& previous, const QString& value)
{
    const QString fresh = canonical(value);
    const QString old = canonical(previous);
    // Moving into the old folder, or around it, would copy a folder into itself
    // and then remove what was just copied.
    if (!old.isEmpty() && inside(fresh, old))
        return QStringLiteral("Target directory lies inside the previous staging directory");
    if (!old.isEmpty() && inside(old, fresh))
        return QStringLiteral("Target directory holds the previous staging directory");
    return QString();
}

bool CSetCommandExecutor::setStagingDirectory(QString previous, QString value, CHIntent& agent, QString& text,
                                              bool& stagingMoved)
{
    // The stored name is kept when only the letter case differs: the folder
    // in use is the one under that name, and the other spelling may name
    // none or another.
    if (same(QDir::cleanPath(value), QDir::cleanPath(previous)) || canonical(value) == canonical(previous)) {
        printUserMessage(QStringLiteral("Set StagingDirectory: %1\n").arg(value), true, true, information, 0);
        return true;
    }
    const QString rs = requestStatus();
    auto refuse = [&text](const QString& why) {
        text += QLatin1String(kFailed) + why + QLatin1Char('\n');
        return false;
    };

    if (value.startsWith(QLatin1Char('\\')))
        return refuse(QStringLiteral("Target directory cannot be a UNC path"));
    const QString nested = stagingRefusal(previous, value);
    if (!nested.isEmpty())
        return refuse(nested);
    // One level is made, no more, and only where the system lets root write.
    const QString notCreated = QStringLiteral("Target directory could not be created");
    const QFileInfo target(value);
    if (QDir::isAbsolutePath(value) && !target.exists() && !target.isSymLink() && !canBeMadeIn(target.absolutePath()))
        return refuse(notCreated);
    // Another run may stage into, install from or verify out of the folder in
    // use: no move beside one, and none begins until the previous folder is gone.
    if (!holdDeploymentLockForMove())
        return false;
    // Made for root alone when missing, through the same check every staging
    // folder passes; a refused folder, made or not, names the check's cause.
    QString refusal;
    if (!CGlobal::prepareStagingFolder(value, refusal))
        return refuse(refusal.isEmpty() ? notCreated : refusal);
    if (!m_restoringOwnBackup && hasVisibleEntries(value))
        return refuse(QStringLiteral("Target directory is not empty"));

    if (same(rs, QStringLiteral("Staged")) || same(rs, QStringLiteral("Scheduled"))
        || same(rs, QStringLiteral("InstalledPendingReboot"))) {
        // Staged content is only carried over from a folder that passes the check itself.
        const QString why = CGlobal::checkStagingFolder(previous);
        if (!why.isEmpty())
            return refuse(QStringLiteral("the previous staging directory %1 is refused: %2").arg(previous, why));
        if (!CGlobal::copyFolder(previous, value, QStringList(), true, false, false, QStringList(), 0))
            return refuse(QStringLiteral("Copy operation Failed"));
        text += QStringLiteral("Staged components moved to %1\n").arg(value);
    }

    if (!agent.amm(QStringLiteral("StagingDirectory"), value)) {
        text += QStringLiteral("Failed to set StagingDirectory\n");
        return false;
    }
    text += QStringLiteral("Set StagingDirectory: %1\n").arg(value);
    stagingMoved = true;
    return true;
}

bool CSetCommandExecutor::holdDeploymentLockForMove()
{
    // A finish let in beside what an ended run left running stands in for
    // that run: it restores the settings of the folder that run uses.
    if (CDeploymentRunLock::finishesEndedRun())
        return true;
    if (!m_moveLock)
        m_moveLock = std::make_unique<CDeploymentRunLock>();
    if (m_moveLock->held())
        return true;
    m_moveLock.reset();
    // A lock file that is refused is named with its cause; a held one gets the busy text.
    const QString refusal = CDeploymentRunLock::refusal();
    printUserMessage(refusal.isEmpty() ? CDeploymentRunLock::busyText() : refusal, true, true, error, 0);
    m_stagingBusy = true;
    return false;
}

void CSetCommandExecutor::removePreviousStaging(const QString& previous)
{
    const QString why = CGlobal::checkStagingFolder(previous);
    if (!why.isEmpty()) {
        CGlobal::log(CLogger::ERROR, "src/setcommandexecutor", __LINE__,
                     QStringLiteral("Previous staging directory %1 is left in place: %2").arg(previous, why));
        return;
    }
    if (CGlobal::removeFolder(previous))
        printUserMessage(QStringLiteral("Previous staging directory %1 deleted").arg(previous), true, true, information, 0);
    else
        printUserMessage(QStringLiteral("Failed to remove previous staging directory %1").arg(previous), true, true,
                         error, 0);
}

// CONFIGURE STAGE: the floppy image of the task settings mounted, its files copied into the signature folder.
#include "CConfigureCommandExecutor.h"

#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QDir>

// Fills the local signature folder from a floppy image. stageSignatureFiles drives the work: it
// looks for a mount that already carries the signature names, mounts the image named in the task
// settings when it finds none, then clears the folder and copies the mount into it. m_ownsMount
// ties the steps together: a successful mount sets it, a successful dismount clears it, and the
// end of the staging dismounts only while it is set.
const QString CConfigureCommandExecutor::kSignatureFolder = QStringLiteral("/opt/vob/signature_files/");

namespace {
const int kMountAttempts = 3;
const int kMountRetryWaitMs = 60000;
const int kEjectSettleMs = 15000;
const QString kFloppy = QStringLiteral("Floppy");

QStringList signatureNames()
{
    return {BIOS_ACTUATOR_ZIP_SIG, LOCALSTORAGE_ACTUATOR_ZIP_SIG};
}

// Takes the URI by value, so the masking changes only this copy and the caller still mounts with
// the user name and password in place.
QString masked(QString uri)
{
    CGlobal::maskUsernameAndPassword(uri);
    return uri;
}
} // namespace

bool CConfigureCommandExecutor::isFloppyUrl(const QString& url)
{
    // The text must end in ".img", so a URL with a query after the file name is refused; the case
    // of scheme and suffix does not matter.
    return (url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
           url.endsWith(QLatin1String(".img"), Qt::CaseInsensitive);
}

// Returns the first non-empty SourceUri and ignores later entries. A missing entry, Properties or
// BaselineSettings only skips to the next one, and emptiness decides, not ok. The URI is returned
// unmasked, unlike in the log.
QString CConfigureCommandExecutor::getFloppyUriPath()
{
    bool ok = false;
    for (const HSharedPtr& entry :
         CNamespaceAccess::current().getHIntentList(m_interface, taskNamespace(), QStringLiteral("TaskSettings"))) {
        const HSharedPtr properties = entry ? entry->gh(QStringLiteral("Properties"), ok) : nullptr;
        const HSharedPtr baseline = properties ? properties->gh(QStringLiteral("BaselineSettings"), ok) : nullptr;
        const QString uri = baseline ? baseline->gs(QStringLiteral("SourceUri"), ok) : QString();
        if (!uri.isEmpty()) {
            logInfo(__FILE__, __LINE__, QStringLiteral("Floppy URI found = [%1]").arg(masked(uri)));
            return uri;
        }
    }
    logError(__FILE__, __LINE__, QStringLiteral("Floppy URI not found in TaskSettings."));
    return QString();
}

// Returns 0 with m_ownsMount set, 1 at once for an empty or unsuitable URL, 29 as soon as the
// mounter reports it, or else the code of the last attempt.
RetCode CConfigureCommandExecutor::mountVirtualMediaFloppy(QString url, QString& mountPoint)
{
    mountPoint.clear();
    if (url.isEmpty() || !isFloppyUrl(url))
        return 1;
    RetCode result = 1;
    for (int attempt = 1; attempt <= kMountAttempts; ++attempt) {
        logInfo(__FILE__, __LINE__,
             QStringLiteral("Floppy URI [%1] mount attempt %2 retry count %3\n")
                 .arg(masked(url))
                 .arg(attempt)
                 .arg(kMountAttempts));
        result = m_mounter.mountISO(url, mountPoint, kFloppy);
        if (result == 0) {
            m_ownsMount = true;
            logInfo(__FILE__, __LINE__, QStringLiteral("Successfully mounted the floppy drive."));
            return 0;
        }
        // 29 ends the loop without a wait, while 28 is only logged and then retried like the other
        // failures.
        if (result == 29)
            return 29;
        if (result == 28)
            logInfo(__FILE__, __LINE__, QStringLiteral("Mox Virtual Media is busy."));
        // The last attempt is not followed by a wait: three attempts sleep twice, 60 seconds each,
        // so a failing mount adds two minutes of waiting.
        if (attempt < kMountAttempts) {
            logInfo(__FILE__, __LINE__,
                 QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 retries.")
                     .arg(kMountRetryWaitMs / 1000)
                     .arg(attempt + 1)
                     .arg(kMountAttempts));
            CGlobal::sleep(kMountRetryWaitMs);
        }
    }
    return result;
}

QString CConfigureCommandExecutor::mountAndFindMountedPath()
{
    QString mountPoint;
    if (mountVirtualMediaFloppy(getFloppyUriPath(), mountPoint) != 0)
        return QString();
    // The host may mount the image at more than one point, or another medium
    // may come up meanwhile: the image is found by its files, not by the
    // last new mount point.
    QString path;
    // The return value is not needed here, because an empty path already tells the caller that no
    // mount holds the files.
    CISOMounter::findFloppyMountedPath(path, signatureNames());
    return path;
}

// Clears m_ownsMount only on success, so after a failed dismount the run still counts a mount of
// its own as its own.
RetCode CConfigureCommandExecutor::disMountVirtualMediaFloppy()
{
    const RetCode result = m_mounter.disMount(kFloppy);
    if (result == 0)
        m_ownsMount = false;
    return result;
}

bool CConfigureCommandExecutor::copySignatureFiles(QString mountPath)
{
    logInfo(__FILE__, __LINE__, QStringLiteral("The Floppy image has been successfully mounted on [%1]").arg(mountPath));
    // Cuts exactly one character, so the constant must keep its closing slash:
    // "/opt/vob/signature_files/" becomes "/opt/vob/signature_files".
    const QString folder = kSignatureFolder.left(kSignatureFolder.size() - 1);
    // Clearing comes before the copy so that files of an earlier image do not mix with the new
    // ones; if it fails, nothing is copied.
    if (!CGlobal::clearFolder(folder))
        return false;
    return CGlobal::copyFolder(mountPath, folder, QStringList(), false, true, false, QStringList(), -1);
}

int CConfigureCommandExecutor::stageSignatureFiles()
{
    // A mount that already holds the signature files is used as it is: this
    // run mounts and dismounts nothing. What it holds is only taken in by
    // the scripts' check against the built-in keyring.
    QString path;
    // The two results give three cases: a path means the files are there, no path and not found
    // leads straight to a mount, and found without a path means a mounted location lacks the
    // files, so the drive may have to be emptied first.
    const bool found = CISOMounter::findFloppyMountedPath(path, signatureNames());
    if (path.isEmpty() && !found) {
        logInfo(__FILE__, __LINE__, QStringLiteral("VOB will mount the correct image available in TaskSettings."));
        path = mountAndFindMountedPath();
    } else if (path.isEmpty()) {
        logInfo(__FILE__, __LINE__, QStringLiteral("Required files are not available at mounted location."));
        // Only the answer 1 leads to a dismount; with another value the image is mounted directly.
        if (m_adapter.isMediaMounted(kFloppy) != 1) {
            logInfo(__FILE__, __LINE__,
                 QStringLiteral("Mox Virtual Media USB/Floppy is not mounted, dismount not required."));
            path = mountAndFindMountedPath();
        } else {
            logInfo(__FILE__, __LINE__, QStringLiteral("VOB will dismount the existing image."));
            if (disMountVirtualMediaFloppy() == 0) {
                // Gives the host 15 seconds to drop the old medium before the next mount is tried.
                CGlobal::sleep(kEjectSettleMs);
                logInfo(__FILE__, __LINE__, QStringLiteral("Floppy dismounted successfully"));
                path = mountAndFindMountedPath();
            } else {
                logError(__FILE__, __LINE__,
                      QStringLiteral("Dismounting the existing path failed. Cannot continue with configure."));
            }
        }
    }

    // A failure before the copy leaves an insert of this run in the drive, for
    // the operator to look at or the next run to use or replace.
    if (path.isEmpty()) {
        logError(__FILE__, __LINE__,
              QStringLiteral("Staging for configuration operation failed. The discovered floppy path is incorrect"));
        return 1;
    }
    logInfo(__FILE__, __LINE__, QStringLiteral("Floppy location = %1").arg(path));
    // mkpath also succeeds when the folder already exists, so a repeated run passes; it has to
    // come before the copy, which starts by clearing this folder.
    if (!QDir().mkpath(kSignatureFolder)) {
        logError(__FILE__, __LINE__,
              QStringLiteral("The creation of the signature folder failed. Cannot continue with configure."));
        return 1;
    }
    int result = 0;
    if (!copySignatureFiles(path)) {
        logError(__FILE__, __LINE__,
              QStringLiteral("The copy of signature files from [%1] failed. Signature verification will fail "
                             "during configure.")
                  .arg(path));
        // Kept in result instead of returned, so that the dismount below still runs after a failed
        // copy.
        result = 1;
    } else {
        logInfo(__FILE__, __LINE__,
             QStringLiteral("The contents of the floppy image have been copied from %1 to /opt/vob/signature_files")
                 .arg(path));
    }
    // Copied or not, a floppy this run inserted goes out again.
    if (m_ownsMount) {
        if (disMountVirtualMediaFloppy() == 0) {
            logInfo(__FILE__, __LINE__, QStringLiteral("Floppy dismounted successfully"));
        } else {
            logInfo(__FILE__, __LINE__, QStringLiteral("Dismounting the Floppy failed."));
            // A floppy that stays in the drive fails the stage even when the files were copied.
            result = 1;
        }
    }
    return result;
}

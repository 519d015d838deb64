// Verifier: the check of one component the task queue downloaded, before anything runs it.
#include "CSecurityUtilityLinux.h"

#include "CGlobal.h"

#include <QFileInfo>

namespace {
const QString kUnsignedList = QStringLiteral("wynUnsignedComponents.sha512");
} // namespace

RetCode CSecurityUtilityLinux::verifyQueuedComponent(QString filePath)
{
    const QFileInfo file(filePath);
    const QString name = file.fileName();
    m_stagingDirectory = file.absolutePath();
    // Only a regular file of its own: a link could name anything on the host.
    if (name.isEmpty() || file.isSymLink() || !file.isFile()) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("The component [%1] is not a regular file. Verification failed.").arg(filePath));
        return 1;
    }
    if (!placeResource(kUnsignedList, m_stagingDirectory)) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("The SHA512 file=[%1] could not be copied to the stagingDirectory=[%2]. Verification will fail.")
                         .arg(kUnsignedList, m_stagingDirectory));
        return 1;
    }
    const RetCode result = name.endsWith(QLatin1String(".rpm"), Qt::CaseInsensitive)
                               ? verifyPackages({name})
                               : verifyUnsignedComponents({name});
    // The list is a work file here: the queue's folder keeps only what was downloaded.
    CGlobal::deleteFile(m_stagingDirectory + QLatin1Char('/') + kUnsignedList);
    return result;
}

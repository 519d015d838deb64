// CGlobal: the check of the deployment manager's temporary folder before it is read or cleaned.
#include "CGlobal.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace {

const QString kYXRYXTemp = QStringLiteral("/tmp/YXRYX");

} // namespace

QString CGlobal::checkYXRYXTempFolder(const QString& given, bool* missing)
{
    if (missing)
        *missing = false;
    QString path = given;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Each folder from the temporary folder down: a link or a foreign folder
    // on the way would let another user choose what is read or removed.
    QStringList chain;
    if (path.startsWith(kYXRYXTemp + QLatin1Char('/'))) {
        chain << kYXRYXTemp;
        QString at = kYXRYXTemp;
        for (const QString& part : path.mid(kYXRYXTemp.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            at += QLatin1Char('/') + part;
            chain << at;
        }
    } else {
        chain << path;
    }
    for (const QString& folder : chain) {
        struct stat st;
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 && errno == ENOENT) {
            if (missing)
                *missing = true;
            return QStringLiteral("%1 does not exist").arg(folder);
        }
        const QString why = checkWorkingFolder(folder);
        if (!why.isEmpty())
            return QStringLiteral("%1: %2").arg(folder, why);
    }
    return QString();
}

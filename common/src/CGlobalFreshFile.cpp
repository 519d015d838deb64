// Files written whole beside their target and renamed into place.
#include "CGlobal.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

QString CGlobal::writeFreshFile(const QString& target, const QString& text)
{
    if (target.isEmpty())
        return QString();
    QByteArray pattern = QFile::encodeName(target + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return QString();
    const QByteArray bytes = text.toUtf8();
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(pattern.constData());
        return QString();
    }
    return QFile::decodeName(pattern);
}

bool CGlobal::replaceFile(const QString& target, const QString& text)
{
    const QString fresh = writeFreshFile(target, text);
    if (fresh.isEmpty())
        return false;
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(target).constData()) != 0) {
        ::unlink(QFile::encodeName(fresh).constData());
        return false;
    }
    return true;
}

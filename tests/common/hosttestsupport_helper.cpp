/*
 * Helpers for tests that need real files, archives, disc images and processes. The file helpers
 * work directly on paths, the image helper runs an outside program through CGlobal, and the last
 * one runs a function in a forked child and hands back its exit status.
 */
#include "HostTestSupport.h"

#include "CGlobal.h"

#include <QDir>
#include <QFile>

#include <zip.h>

#include <sys/wait.h>
#include <unistd.h>

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    // An empty file gives an empty array, an unreadable one the text "<missing>", so callers can
    // tell them apart.
    return file.readAll();
}

bool writeZip(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& entries, bool deflate)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    // After the first failure ok stays false and the remaining calls are skipped.
    for (const auto& entry : entries) {
        zip_fileinfo info {};
        ok = ok && zipOpenNewFileInZip64(zip, entry.first.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         deflate ? Z_DEFLATED : 0, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, entry.second.constData(), static_cast<unsigned>(entry.second.size())) ==
                       ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // zipClose stands before ok so that the archive is closed even after a failed entry.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

bool makeIso(const QString& folder, const QString& image)
{
    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
    return CGlobal::runProcess(QString(), QStringLiteral("xorriso"),
                               {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"),
                                QStringLiteral("-R"), QStringLiteral("-o"), image, folder},
                               output, errors, exitCode, 60000) &&
           exitCode == 0;
}

int inChildProcess(int (*function)(void*), void* argument)
{
    // The child leaves by _exit, which skips the exit handlers and static destructors copied from
    // the parent. Only the low 8 bits of its result come back, and -1 means it could not be run or
    // died by a signal.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(function(argument));
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

/*
 * Copies /bin/sleep to a fixed staging path, forks a child that runs the copy for 30 seconds and
 * returns the child's pid, which stays the caller's to end and reap.
 */
#ifndef RUNNINGRYX_H
#define RUNNINGRYX_H

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// A deployment manager's service from the staging folder, run by root.
inline pid_t startDeploymentManager()
{
    const QString path = QStringLiteral("/var/tmp/vob/stagingdirectory/x64/ryx_service_x64");
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), path));
    ::chmod(QFile::encodeName(path).constData(), 0755);
    const QByteArray program = QFile::encodeName(path);
    const pid_t child = fork();
    if (child == 0) {
        execl(program.constData(), program.constData(), "30", static_cast<char*>(nullptr));
        _exit(4);
    }
    // The exe link names the copy only once execl has succeeded; 500 rounds of 10 ms give it about
    // 5 s.
    for (int i = 0; i < 500; ++i) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).symLinkTarget() == path)
            break;
        usleep(10000);
    }
    return child;
}

#endif

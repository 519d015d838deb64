#ifndef DEPLOYMENTLOCKHOLDER_H
#define DEPLOYMENTLOCKHOLDER_H
// Another process that holds the deployment lock: flock(1) on the lock file
// as the agent makes it. flock(1) makes a missing file itself, with mode
// 0644, which the agent refuses rather than finds held: a refusal that would
// outlast the holder.

#include "CDeploymentRunLock.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QThread>

// Starts other as the holder; it holds the lock until it is killed ("-o":
// the command it runs gets no copy of the lock).
inline void holdDeploymentLockElsewhere(QProcess& other)
{
    ASSERT_TRUE(CDeploymentRunLock::acquire());
    CDeploymentRunLock::release();
    other.start(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral("-o"), CDeploymentRunLock::path(),
                                          QStringLiteral("sleep"), QStringLiteral("60")});
    ASSERT_TRUE(other.waitForStarted());
    for (int i = 0; i < 500 && !CDeploymentRunLock::heldElsewhere(); ++i)
        QThread::msleep(10);
    ASSERT_TRUE(CDeploymentRunLock::heldElsewhere());
    ASSERT_TRUE(CDeploymentRunLock::refusal().isEmpty()) << CDeploymentRunLock::refusal().toStdString();
}

#endif

// CDeploymentRunLock: one run at a time stages, deploys, verifies, finishes a deployment or walks the task queue.
#ifndef CDEPLOYMENTRUNLOCK_H
#define CDEPLOYMENTRUNLOCK_H

#include <QString>

// An exclusive flock on "deployment.lock" in the working folder, asked for
// without waiting by every agent process that is about to change the
// deployment state. The installers and deployment managers a run starts
// hold the same lock (CLockSharingProcess), so it lasts while they run, also
// after the agent that started them was killed.
class CDeploymentRunLock
{
public:
    // Holds the lock for the object's life, unless the process held it already.
    CDeploymentRunLock();
    ~CDeploymentRunLock();
    CDeploymentRunLock(const CDeploymentRunLock&) = delete;
    CDeploymentRunLock& operator=(const CDeploymentRunLock&) = delete;

    bool held() const { return m_held; }

    // Without waiting: true when this process holds the lock, now or from before.
    static bool acquire();
    // Why the last acquire() or admitFinishOfEndedRun() was refused, naming
    // the lock file and the cause; empty when it was only held elsewhere.
    static QString refusal();
    static void release();
    static bool heldHere();
    // Another process holds it (another run, or what a run started), or its
    // file is refused: either way no run may go on beside it now.
    static bool heldElsewhere();
    // The descriptor that holds the lock, -1 while it is not held.
    static int descriptor();
    // A run that finishes a deployment is let in beside what an ended run
    // started (the deployment manager it waits for), when the run that took
    // the lock no longer lives and no other run does the same; false, and
    // nothing held, otherwise.
    static bool admitFinishOfEndedRun();
    // This process was let in to finish what an ended run started.
    static bool finishesEndedRun();
    // What a run asking for the lock is told when another run holds it.
    static QString busyText();
    // Closes descriptors of the lock file that a parent process handed down:
    // they would hold the parent's lock for as long as this process lives.
    static void dropInherited();
    static QString path();
    // The names, in the working folder, of the lock and of a finish's claim.
    static QString fileName();
    static QString finishFileName();

private:
    bool m_taken;
    bool m_held;
};

#endif

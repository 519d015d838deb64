// CConfigureRunLock: the lock every CONFIGURE run and the script it runs hold while they live.
#ifndef CCONFIGURERUNLOCK_H
#define CCONFIGURERUNLOCK_H

#include <QString>

// "configure.lock" in the working folder, held shared by each CONFIGURE run
// that walks the task settings and by the holder process of the script it
// runs, which keeps it after a killed run while the script goes on. A run
// that takes it exclusively, without waiting, knows that no other run and no
// script lives: an entry left "Running" is then one whose run ended without
// its result. Runs still go on side by side.
class CConfigureRunLock
{
public:
    enum class Outcome { Alone, Beside, Refused };

    // Exclusive when no one else holds it (Alone), else shared once it may
    // be had so (Beside); Refused when the file is not one to lock.
    CConfigureRunLock();
    ~CConfigureRunLock();
    CConfigureRunLock(const CConfigureRunLock&) = delete;
    CConfigureRunLock& operator=(const CConfigureRunLock&) = delete;

    // What the lock found when it was taken.
    Outcome outcome() const { return m_outcome; }
    // Why the file was refused, naming it.
    QString refusal() const { return m_refusal; }
    // From exclusive to shared, before any entry is taken up; false when the
    // lock was lost.
    bool share();
    // The descriptor a script's holder keeps; -1 unless held.
    int descriptor() const { return m_fd; }

    static QString path();

private:
    int m_fd = -1;
    bool m_exclusive = false;
    Outcome m_outcome = Outcome::Refused;
    QString m_refusal;
};

#endif

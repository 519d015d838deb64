// CLockFile: a lock file of the working folder, used only when it is root's own regular file.
#ifndef CLOCKFILE_H
#define CLOCKFILE_H

#include <QString>

// Whatever sits at a lock file's name is examined before it is locked: a
// link is never followed, and a folder, a FIFO, a device, a file with a
// second name (a hard link) or a file another user may have written is
// refused with its cause, never taken for a lock that another run holds.
class CLockFile
{
public:
    enum class Outcome { Locked, Busy, Refused };
    enum class Kind { WholeFile, Record };

    // Opens path (made root's, 0600, when missing) and locks it without
    // waiting: flock for WholeFile, an fcntl record lock for Record.
    // Locked sets *fd; Refused sets *why to a text naming the file and the
    // cause (the system's reason where there is one).
    static Outcome lock(const QString& path, Kind kind, int* fd, QString* why);
    // Locks an open descriptor without waiting; 0, or the system's error.
    static int lockDescriptor(int fd, Kind kind);
    // Only the open and the examination, for a file that is read, not locked.
    static int open(const QString& path, int flags, QString* why);
};

#endif

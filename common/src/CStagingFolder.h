// CStagingFolder: a staging folder found and checked one component at a time, held open while it is used.
#ifndef CSTAGINGFOLDER_H
#define CSTAGINGFOLDER_H

#include <QString>

// Walks a staging folder's path from "/" through descriptors, never by the
// path again: each folder on the way must be root's and writable by nobody
// else (a sticky folder may be, since others cannot touch root's entries
// there), a link on the way counts only when it is root's (its folder was
// checked just before), at most 40 of them; the folder itself must be a real
// folder of root's that nobody else may write, and the place it resolves to
// one a staging folder may name. What was checked is what the object holds:
// a user racing links in a sticky folder on the path cannot swap it, since
// every object passed is opened once, relative to the one checked before it.
// In the Made mode missing folders are made below the last checked one, for
// root alone (0700), and checked like the rest.
class CStagingFolder
{
public:
    enum Mode { Existing, Made };

    explicit CStagingFolder(const QString& path, Mode mode = Existing);
    ~CStagingFolder();
    CStagingFolder(const CStagingFolder&) = delete;
    CStagingFolder& operator=(const CStagingFolder&) = delete;

    // The folder passed its check and is held.
    bool isHeld() const { return m_fd >= 0; }
    // Why it may not serve as a staging folder; empty when it is held.
    const QString& why() const { return m_why; }
    // The held folder's descriptor (opened for lookups below it only); -1 when refused.
    int descriptor() const { return m_fd; }
    // Empties the held folder through its descriptor, as CGlobal::clearFolder
    // does; false when it is not held or an entry cannot be removed.
    bool clear() const;

private:
    QString walk(const QString& path, Mode mode);

    int m_fd = -1;
    QString m_why;
};

#endif

// CWorkingFolderRecord: a small record in the working folder that a run killed half-way leaves for the next one.
#ifndef CWORKINGFOLDERRECORD_H
#define CWORKINGFOLDERRECORD_H

#include <QString>

// One file of the working folder, named at construction, that keeps what a
// run must not lose when it is killed: written whole to a fresh file (root's,
// 0600) and renamed into place, so that a reader finds the old text or the
// new one, never a part; read only when it is root's own regular file that
// nobody else may read or write.
class CWorkingFolderRecord
{
public:
    explicit CWorkingFolderRecord(const QString& fileName);

    QString path() const;
    // False when the working folder is refused or the file could not be written whole.
    bool write(const QString& text) const;
    // False when there is no record; a file that is not the agent's own is
    // passed over as none (and logged).
    bool read(QString& text) const;
    void remove() const;

private:
    QString m_fileName;
};

#endif

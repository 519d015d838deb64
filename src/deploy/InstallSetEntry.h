// InstallSetEntry: one entry of an offline install set.
#ifndef INSTALLSETENTRY_H
#define INSTALLSETENTRY_H

#include <QString>

// One kept entry of an install set ("installset.json").
struct InstallSetEntry
{
    QString Filename;
    QString ExecutionParameters;
    int WaitTimeSeconds = 0;
};

#endif

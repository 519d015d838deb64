#ifndef FUZZWORKINGFOLDER_H
#define FUZZWORKINGFOLDER_H

#include "CGlobal.h"

#include <QTemporaryDir>

#include <cstdlib>

// A private working folder for the REST client's lock, and sleeps that return
// at once, for the life of the fuzzer.
struct FuzzWorkingFolder
{
    FuzzWorkingFolder()
    {
        if (!dir.isValid())
            std::abort();
        CGlobal::g_engineTmpDir.setPath(dir.path());
        CGlobal::setSleepHook([](int) {});
    }
    QTemporaryDir dir;
};

#endif

// Small helpers shared by the stage command's source files.
#ifndef STAGERUNSUPPORT_H
#define STAGERUNSUPPORT_H

#include "CGlobal.h"

#include <QString>

namespace stagerun {

// The staging budget on CGlobal's staging stopwatch.
const int kStagingBudgetMs = 7200000;

inline void info(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, file, line, text);
}

inline void logError(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::ERROR, file, line, text);
}

inline QString under(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

} // namespace stagerun

#endif

// The log record of a failed namespace check rule.
#ifndef NAMESPACERULELOG_H
#define NAMESPACERULELOG_H

#include "CGlobal.h"

// One record for a failed rule of a namespace check; always false, so a
// check can write `valid = ruleFailed(...)` and go on with the next rule.
inline bool ruleFailed(CLogger::LogType type, const char* sourceFile, int line, const QString& message)
{
    CGlobal::log(type, sourceFile, line, message);
    return false;
}

#endif

// Member names of the appliance's documents and the small helpers the
// update-mode, synchronisation and write-back sources share.
#ifndef APPLIANCENAMES_H
#define APPLIANCENAMES_H

#include "CGlobal.h"

#include <QString>

namespace appliance {

inline const QString kInstallState = QStringLiteral("InstallState");
inline const QString kState = QStringLiteral("State");
inline const QString kMessageId = QStringLiteral("MessageID");
inline const QString kAdditional = QStringLiteral("AdditionalMessageIDs");
inline const QString kRequestor = QStringLiteral("OperationRequestor");

// Every comparison of the appliance's words ignores case.
inline bool same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

inline void info(const char* file, int line, const QString& text, int category = 0)
{
    CGlobal::log(CLogger::INFO, file, line, text, category);
}

} // namespace appliance

#endif

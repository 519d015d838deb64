// The record helper the cryptography sources of CGlobal share.
#ifndef CGLOBALCRYPTOPRIVATE_H
#define CGLOBALCRYPTOPRIVATE_H

#include "CGlobal.h"
#include "CLogger.h"

#include <QString>

namespace cglobal_crypto {

const CLogger::LogType CRYPTO_INFO = CLogger::INFO;
const CLogger::LogType CRYPTO_ERROR = CLogger::ERROR;

// The record names the calling file, as the line given is the caller's.
inline void cryptoLog(CLogger::LogType type, int line, const QString& message, const char* file = __builtin_FILE())
{
    CGlobal::log(type, file, line, message);
}

} // namespace cglobal_crypto

#endif

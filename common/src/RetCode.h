// Result codes and their registry message names.
#ifndef RETCODE_H
#define RETCODE_H

#include <QString>

// Result code of executors, adapters and runners: 0 and 33 are success,
// 1 the general failure.
typedef int RetCode;

// Registry message name of a result code; empty for a code without one.
QString convertRetCodeToMessageID(RetCode code);

#endif

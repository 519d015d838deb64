#ifndef CSECURITYUTILITY_H
#define CSECURITYUTILITY_H

#include "RetCode.h"

#include <QString>

// Integrity verifier: proves staged programs and packages are the maker's before
// anything runs them. Every check answers 0 (passed) or 1 (failed) and logs its own
// causes; callers own the user messages and request states.
class CSecurityUtility
{
public:
    virtual ~CSecurityUtility() = default;

    // Every firmware executable and package in the folder accepted.
    virtual RetCode verifyComponents(QString stagingDirectory) = 0;
    // One package: a good signature from one of the known keys.
    virtual RetCode verifyComponent(QString packagePath) = 0;
    // The deployment manager's program files in the folder are the shipped ones.
    virtual RetCode verifyYXRYXFiles(QString stagingDirectory) = 0;
    // The built-in public keys are in rpm's key ring.
    virtual RetCode importKnownComponentKeys() = 0;
    // The package is signed by one of the known keys.
    virtual RetCode checkComponentForKnownKey(QString packagePath) = 0;
};

#endif

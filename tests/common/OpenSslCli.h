#ifndef OPENSSLCLI_H
#define OPENSSLCLI_H

#include <QByteArray>
#include <QStringList>

// The openssl command-line program, an implementation independent of the agent's code.
// Runs it with the given arguments and input; ok tells whether it ended with status 0.
QByteArray runOpenSsl(const QStringList& arguments, const QByteArray& input, bool* ok);

// Loads the system library for the agent's cipher and signature helpers; false when it failed.
bool loadSystemCrypto();

#endif

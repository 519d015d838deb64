/*
 * Runs the openssl program as a child process for the tests and loads the crypto library through
 * CGlobal.
 */
#include "OpenSslCli.h"

#include "CGlobal.h"

#include <QProcess>

QByteArray runOpenSsl(const QStringList& arguments, const QByteArray& input, bool* ok)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/openssl"), arguments);
    bool done = process.waitForStarted(10000);
    if (done) {
        process.write(input);
        // Signals the end of input; a command reading standard input would otherwise wait for
        // more.
        process.closeWriteChannel();
        done = process.waitForFinished(60000);
    }
    if (ok)
        *ok = done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

bool loadSystemCrypto()
{
    return CGlobal::setupCryptoLibraryFunctions() == 0;
}

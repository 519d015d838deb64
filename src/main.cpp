// The agent's entry point: run mode, start-up gates and the exit status.
#include "CDeploymentRunLock.h"
#include "CGlobal.h"
#include "CMigrationSequence.h"
#include "CYXTOOLSApplication.h"
#include "yxsrv_WaitReport.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>

namespace {

const char kSource[] = "src/yxtools";

void logRecord(CLogger::LogType type, int line, const QString& message)
{
    CGlobal::log(type, kSource, line, message);
}

// The paths that end at once leave the logger, the application object and
// the health-log buffers as they are.
[[noreturn]] void endAtOnce()
{
    std::fflush(stdout);
    std::exit(1);
}

void reportException(int line, const std::exception& e)
{
    const QString text = QString::fromLocal8Bit(e.what());
    logRecord(CLogger::ERROR, line, QStringLiteral("Application error: %1\n").arg(text));
    CGlobal::printOnConsole(text, true);
}

// The support library's retries and long waits, as INFO records of the main log.
void supportWaitReport(const char* sourceFile, int line, const char* text)
{
    CGlobal::log(CLogger::INFO, sourceFile, line, QString::fromUtf8(text));
}

// A run that may not start, exit status 1. A refused lock file was logged
// as an error where it was examined; a busy lock is logged here.
[[noreturn]] void refuseRun(const QString& text, bool refusedFile)
{
    CGlobal::printOnConsole(text, true);
    if (!refusedFile)
        logRecord(CLogger::INFO, __LINE__, text);
    endAtOnce();
}

void reportUnknownException(int line)
{
    logRecord(CLogger::ERROR, line, QStringLiteral("Unknown application error\n"));
    CGlobal::printOnConsole(QStringLiteral("Unknown application error"), true);
}

} // namespace

int main(int argc, char** argv)
{
    const QString firstArgument = QStringLiteral("%1").arg(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    auto firstArgumentHas = [&firstArgument](const char* word) {
        return firstArgument.contains(QLatin1String(word), Qt::CaseInsensitive);
    };
    const bool serviceMode = firstArgumentHas("/svc");
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const int commandId = CYXTOOLSApplication::commandIdOfArguments(arguments);
    const bool deploymentRun = CYXTOOLSApplication::changesDeploymentState(commandId);
    yxsrv::WaitReport::setSink(supportWaitReport);

    bool applianceTaskSettings = false;
    int status = 0;
    bool flush = false;
    bool setUp = false;
    std::optional<CYXTOOLSApplication> application;

    // Steps before the gates: nothing of what they raise may escape.
    try {
        CGlobal::isBry10orHigher();
        if (!CGlobal::g_isBry10orHigher) {
            CGlobal::printOnConsole(QStringLiteral("VOB is not supported on pre-Bry10(Bry9/Bry8) systems."), true);
            endAtOnce();
        }

        CGlobal::isAuto = serviceMode;
        CGlobal::setAppSettings(serviceMode ? QStringLiteral("vobservice") : QStringLiteral("vob"));
        // An installer this process came from may have handed down the lock of the run that started it.
        CDeploymentRunLock::dropInherited();

        applianceTaskSettings = CYXTOOLSApplication::applianceTaskSettingsFromEnvironment();

        application.emplace(argc, argv, applianceTaskSettings, CGlobal::g_isBry10orHigher);

        if (CGlobal::setupCryptoLibraryFunctions() == 1) {
            const QString text = QStringLiteral("Error While loading OpenSSL library");
            logRecord(CLogger::ERROR, __LINE__, text);
            CGlobal::printOnConsole(text, true);
            CGlobal::g_writeToBlob = true;
            flush = true;
            status = 1;
        } else {
            setUp = true;
        }
    } catch (const std::exception& e) {
        reportException(__LINE__, e);
        status = 1;
    } catch (...) {
        reportUnknownException(__LINE__);
        status = 1;
    }

    if (setUp) {
        try {
            if (firstArgumentHas("/waitforupgrade")) {
                QElapsedTimer timer;
                timer.start();
                while (timer.elapsed() <= 1199999 && CGlobal::isYXVOBOnDemandRunning())
                    CGlobal::sleep(10000);
                endAtOnce();
            }

            if (serviceMode) {
                if (CGlobal::lockRunningYXToolsInstance(CGlobal::SERVICE_INSTANCE) != 0) {
                    const QString refusal = CGlobal::lockFileRefusal();
                    refuseRun(refusal.isEmpty() ? QStringLiteral("Another Instance of iVob service is running already.")
                                                : refusal,
                              !refusal.isEmpty());
                }
            } else {
                if (CGlobal::isInstallerLockPresent() && !firstArgumentHas("-installer") &&
                    !firstArgumentHas("-migratedb")) {
                    logRecord(CLogger::INFO, __LINE__,
                              QStringLiteral("VOB installation is in progress, please retry the command later\n"));
                    CGlobal::printOnConsole(
                        QStringLiteral("VOB installation is in progress, please retry the command later."), true);
                    endAtOnce();
                }
                // Only the runs that change the deployment state exclude each other:
                // reading the state and SET go on beside them. DEPLOYFINISH is let
                // in to wait for what a killed run left running, which holds the
                // lock that run took.
                if (deploymentRun && CGlobal::lockRunningYXToolsInstance(CGlobal::ONDEMAND_INSTANCE) != 0 &&
                    !(commandId == 16 && CDeploymentRunLock::admitFinishOfEndedRun())) {
                    // The busy text only for a lock that another run really holds.
                    const QString refusal = CDeploymentRunLock::refusal();
                    refuseRun(refusal.isEmpty() ? CDeploymentRunLock::busyText() : refusal, !refusal.isEmpty());
                }
            }

            logRecord(CLogger::INFO, __LINE__,
                      QStringLiteral("Arguments=%1").arg(CGlobal::maskCommandPasswords(firstArgument)));

            if (firstArgumentHas("-migratedb")) {
                int result = 0;
                {
                    CMigrationSequence sequence;
                    result = sequence.migrateDB();
                }
                if (result == 1)
                    logRecord(CLogger::ERROR, __LINE__, QStringLiteral("Error While migrating database"));
                // The status never tells the migration's outcome.
                endAtOnce();
            }

            CGlobal::setDatabase();

            if (serviceMode) {
                // The loop flushes the health log itself; a service that an
                // error ended reports it in its status.
                status = startOnLinuxAsService();
            } else {
                try {
                    const int result = application->executeOnDemandMode();
                    status = (result == 0 || result == 33) ? 0 : 1;
                } catch (const std::exception& e) {
                    reportException(__LINE__, e);
                    status = 1;
                    flush = true;
                } catch (...) {
                    reportUnknownException(__LINE__);
                    status = 1;
                    flush = true;
                }
                if (CGlobal::unlockFileForConcurrency(CGlobal::ONDEMAND_INSTANCE) != 0)
                    logRecord(CLogger::ERROR, __LINE__, QStringLiteral("Unable to release onDemand lock file\n"));
            }
        } catch (const std::runtime_error& e) {
            logRecord(CLogger::ERROR, __LINE__,
                      QStringLiteral("Caught runtime error: %1").arg(QString::fromLocal8Bit(e.what())));
            status = 1;
            flush = true;
        }
    }

    // The REST session is logged out while the logger still takes the waits of
    // its request; the adapter's destruction below comes after the logger's.
    if (application)
        application->callDeleteSession();
    if (CGlobal::g_writeToBlob)
        CGlobal::writeLogsToBlobForOffline(QCoreApplication::applicationDirPath(), applianceTaskSettings,
                                           CGlobal::g_isBry10orHigher);
    if (flush && CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToKYD();
    CGlobal::cleanUp();
    application.reset();
    return status;
}

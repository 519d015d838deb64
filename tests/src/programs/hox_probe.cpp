// Runs one operation of the agent's core from where the agent itself would
// run (tests place this program in the agent's folder), then prints its
// result and the main log's path as key=value lines.
//   hox_probe gatherlogs OPERATION USESTAGED MOVE DIRECTORY INCLUDEAGENT DEBUGDIR   (flags 0 or 1)
//   hox_probe debranded DIRECTORY
//   hox_probe store save USER PASSWORD | store read | store remove | store tidy | store saveloop USER COUNT
//   hox_probe store readloop COUNT   (prints "mismatches": loads whose password is not USER-password)
//   hox_probe offline DIRECTORY OPERATION     (CHOXInterface::gatherOfflineLogs)
//   hox_probe offlineglobal                   (CGlobal::writeLogsToBlobForOffline)
//   hox_probe blob COMMAND                     (one blob command text; prints the reply)
// Sleeps of the request path are counted, not waited ("sleeps").
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXRYXAdapter.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

void print(const char* key, const QString& value)
{
    std::printf("%s=%s\n", key, value.toUtf8().constData());
}

int g_sleeps = 0;

void countSleep(int)
{
    ++g_sleeps;
}

bool flag(const QString& text)
{
    return text == QLatin1String("1");
}

int run(const QStringList& a)
{
    if (a.size() == 8 && a.at(1) == QLatin1String("gatherlogs")) {
        QString path;
        const bool ok = CYXRYXAdapter::gatherLogs(a.at(2), flag(a.at(3)), flag(a.at(4)), a.at(5), path, flag(a.at(6)),
                                                  flag(a.at(7)));
        print("result", ok ? QStringLiteral("1") : QStringLiteral("0"));
        print("path", path);
        return 0;
    }
    if (a.size() == 3 && a.at(1) == QLatin1String("debranded")) {
        print("result", CYXRYXAdapter::isRYXDebranded(a.at(2)) ? QStringLiteral("1") : QStringLiteral("0"));
        return 0;
    }
    if (a.size() >= 3 && a.at(1) == QLatin1String("store")) {
        if (CGlobal::setDatabase() != 0 || CGlobal::setupCryptoLibraryFunctions() != 0) {
            std::fprintf(stderr, "hox_probe: no database or no cryptography library\n");
            return 3;
        }
        CHOXAdapter adapter(QCoreApplication::applicationDirPath(), false, true);
        const QString what = a.at(2);
        int result = -1;
        if (what == QLatin1String("save") && a.size() == 5) {
            result = adapter.saveMoxCredentials(a.at(3), a.at(4));
        } else if (what == QLatin1String("saveloop") && a.size() == 5) {
            // After the first, each save of one adapter makes fresh keys.
            result = 0;
            for (int i = 0; i < a.at(4).toInt() && result == 0; ++i)
                result = adapter.saveMoxCredentials(a.at(3), a.at(3) + QStringLiteral("-password"));
        } else if (what == QLatin1String("readloop") && a.size() == 4) {
            // Each load in an adapter of its own, as separate runs would.
            int mismatches = 0;
            for (int i = 0; i < a.at(3).toInt(); ++i) {
                CHOXAdapter reader(QCoreApplication::applicationDirPath(), false, true);
                reader.readMoxCredentials();
                QString user, password;
                reader.getMoxCredentials(user, password);
                if (password != user + QStringLiteral("-password"))
                    ++mismatches;
            }
            print("mismatches", QString::number(mismatches));
            result = 0;
        } else if (what == QLatin1String("read") && a.size() == 3) {
            result = adapter.readMoxCredentials();
            QString user, password;
            adapter.getMoxCredentials(user, password);
            print("user", user);
            print("password", password);
        } else if (what == QLatin1String("remove") && a.size() == 3) {
            result = adapter.removeMoxCredentials();
        } else if (what == QLatin1String("tidy") && a.size() == 3) {
            result = adapter.removeStoreLeftovers();
        } else {
            std::fprintf(stderr, "hox_probe: unknown store operation\n");
            return 2;
        }
        print("result", QString::number(result));
        return 0;
    }
    if (a.size() == 4 && a.at(1) == QLatin1String("offline")) {
        CHOXAdapter adapter(QCoreApplication::applicationDirPath(), true, true);
        CHOXInterface hox(adapter, true);
        print("result", QString::number(hox.gatherOfflineLogs(a.at(2), a.at(3))));
        return 0;
    }
    if (a.size() == 2 && a.at(1) == QLatin1String("offlineglobal")) {
        CGlobal::writeLogsToBlobForOffline(QCoreApplication::applicationDirPath(), true, true);
        return 0;
    }
    if (a.size() == 3 && a.at(1) == QLatin1String("blob")) {
        CHOXAdapter adapter(QCoreApplication::applicationDirPath(), true, true);
        QByteArray reply;
        print("result", QString::number(adapter.performHOXcalls(QStringLiteral("yxgooey"), a.at(2), reply, CHIntent())));
        print("reply", QString::fromUtf8(reply.toHex()));
        return 0;
    }
    std::fprintf(stderr, "hox_probe: unknown operation\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!CGlobal::setAppSettings(QStringLiteral("probe"))) {
        std::fprintf(stderr, "hox_probe: no working folder\n");
        return 3;
    }
    print("log", CGlobal::g_gLogFilepath);
    CGlobal::setSleepHook(countSleep);
    const int status = run(app.arguments());
    print("sleeps", QString::number(g_sleeps));
    std::fflush(stdout);
    CGlobal::cleanUp();
    return status;
}

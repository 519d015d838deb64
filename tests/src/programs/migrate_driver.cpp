// Runs one migration as the agent's start-up switch does and prints its result.
#include "CGlobal.h"
#include "CMigrationSequence.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!CGlobal::setAppSettings(QStringLiteral("vob"))) {
        std::printf("no working folder\n");
        return 2;
    }
    int result = 0;
    {
        CMigrationSequence sequence;
        result = sequence.migrateDB();
    }
    std::printf("result=%d\n", result);
    std::fflush(stdout);
    CGlobal::cleanUp();
    return 0;
}

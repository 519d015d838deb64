// Running a program without a shell, its two output streams into one file.
#include "CGlobal.h"
#include "CGlobalProcessPrivate.h"

using namespace cglobal_process;

int CGlobal::runWithOutputFile(QString program, QStringList arguments, QString outputFile)
{
    const OutputTarget target = outputFile.isEmpty() ? OutputTarget::Discard : OutputTarget::File;
    return decodeAndLog(spawnAndWait(program, argumentBytes(arguments), target, outputFile), false);
}

// A gathered-log archive (1 MiB by default) through the upload into the blob
// store, in 15280-byte pieces, beside one blob write of the same bytes, both
// through the request path against the simulated processor: wall time, this
// process's CPU time and their ratios.
#include "BenchClock.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "MoxsimControl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

const char kFolder[] = "/opt/vob/bin";

// The upload runs the stand-in beside the program: run from the agent's folder.
void relocate(char** argv)
{
    // The link target is the absolute path of the running binary. After the execv below, main
    // calls this function again from the copy, the folder then matches, and the early return ends
    // the cycle.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (QFileInfo(self).absolutePath() == QLatin1String(kFolder))
        return;
    QDir().mkpath(QLatin1String(kFolder));
    const QString copy = QLatin1String(kFolder) + QStringLiteral("/bench_log_upload");
    const QString script = QLatin1String(kFolder) + QStringLiteral("/gatherlogs.sh");
    // QFile::copy does not overwrite an existing file, so leftovers of an earlier run must go
    // first or the copies below would fail.
    QFile::remove(copy);
    QFile::remove(script);
    if (!QFile::copy(self, copy) || !QFile::copy(QStringLiteral(VOB_SOURCE "/testbed/ryx/gatherlogs.sh"), script)) {
        std::fprintf(stderr, "cannot place the program in %s\n", kFolder);
        std::exit(1);
    }
    // The copy needs its execute bit for execv; both files are left readable and executable by the
    // owner alone.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Holds the bytes argv[0] points to, so it must stay alive until execv. That call returns only
    // on failure, which makes the lines after it the error path.
    const QByteArray path = QFile::encodeName(copy);
    argv[0] = const_cast<char*>(path.constData());
    execv(path.constData(), argv);
    std::perror("execv");
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before the application object because a successful execv discards everything the
    // process has built so far.
    relocate(argv);
    QCoreApplication app(argc, argv);
    const int kib = argc > 1 ? std::atoi(argv[1]) : 1024;
    const int size = kib * 1024;
    if (!CGlobal::setTempDir(QString())) {
        std::fprintf(stderr, "no working folder\n");
        return 1;
    }
    QDir().mkpath(QStringLiteral("/var/run/testbed/gatherlogs"));
    QFile knob(QStringLiteral("/var/run/testbed/gatherlogs/size"));
    if (!knob.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    knob.write(QByteArray::number(size));
    // Closing flushes the buffered number, so the size is in the file before the upload starts.
    knob.close();

    MoxsimControl mox;
    Json::Value preset;
    preset["name"] = "gen5-rsa";
    mox.require("preset", preset);

    CHOXAdapter adapter(QLatin1String(kFolder), true, true);
    CHOXInterface hox(adapter, true);
    const QString staging = CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("stagingdirectory"));
    QDir().mkpath(staging);

    // A first command keys the channel; keep it out of the figures.
    QByteArray reply;
    adapter.performHOXcalls(QStringLiteral("yxgooey"), QStringLiteral("--list --namespace tmp"), reply, CHIntent());

    double wall = wallSeconds(), cpu = cpuSeconds();
    // Only this call lies between the clock readings; preparing the input of the single write
    // comes after them.
    const RetCode uploaded = hox.gatherOfflineLogs(staging, QStringLiteral("Bench"));
    const double uploadWall = wallSeconds() - wall, uploadCpu = cpuSeconds() - cpu;

    const QString file = CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("bench.bin"));
    QFile::remove(file);
    // Takes the archive left by the upload, so that both sides carry the same bytes. The old
    // target is removed first because the copy would not replace it.
    QFile::copy(QStringLiteral("/var/run/testbed/gatherlogs/last"), file);
    wall = wallSeconds();
    cpu = cpuSeconds();
    const RetCode written = adapter.performHOXcalls(
        QStringLiteral("yxgooey"), QStringLiteral("--write --key BENCH --namespace tmp -f ") + file, reply, CHIntent());
    const double writeWall = wallSeconds() - wall, writeCpu = cpuSeconds() - cpu;
    QFile::remove(file);

    // Rounds up, so a partial last piece counts: 1048576 bytes in pieces of 15280 are 68 full ones
    // plus 9536 bytes, giving 69. The number is derived from the requested size, not counted
    // during the upload.
    const int pieces = (size + CHOXInterface::kPieceSize - 1) / CHOXInterface::kPieceSize;
    std::printf("archive: %d bytes, %d pieces; upload result %d, single write result %d\n", size, pieces, uploaded,
                written);
    std::printf("upload:       wall %.3f s, agent CPU %.3f s\n", uploadWall, uploadCpu);
    std::printf("single write: wall %.3f s, agent CPU %.3f s\n", writeWall, writeCpu);
    std::printf("ratio upload/single: wall %.2f, agent CPU %.2f\n", writeWall > 0 ? uploadWall / writeWall : 0.0,
                writeCpu > 0 ? uploadCpu / writeCpu : 0.0);
    // Exits with 0 only if both result codes are 0; the figures are printed either way.
    return uploaded == 0 && written == 0 ? 0 : 1;
}

// The stage command's component copies over a bundle-sized package folder of many
// files: the bulk copy and the per-component copy in MB/s, beside `cp -r` of the
// same tree, in one run, with the CPU seconds of each. In the private root /var/tmp
// is held in memory, so the figures compare the copying itself, not a disk.
#include "BenchClock.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CNamespaceAccess.h"
#include "CStageCommandExecutor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

const QString kPackages = QStringLiteral("/var/tmp/benchbundle/packages");
const QString kStaging = QStringLiteral("/var/tmp/vob/stagingdirectory");
const QString kCopy = QStringLiteral("/var/tmp/benchcp");

// The progress message goes nowhere: no processor takes part.
class NoProcessor : public CNamespaceAccess
{
public:
    RetCode clearAdditionalMessageIDNS(CHOXInterface&, bool) override { return 0; }
    RetCode SetAdditionalMessageID(CHOXInterface&, const QString&, const QString&, bool) override { return 0; }
};

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// files components of equal size adding up to totalMiB, each with a signature
// companion and every tenth with a configuration folder.
bool buildTree(int files, int totalMiB, HIntentList& records)
{
    QDir(kPackages).removeRecursively();
    if (!QDir().mkpath(kPackages))
        return false;
    const qint64 each = static_cast<qint64>(totalMiB) * 1024 * 1024 / files;
    std::mt19937_64 random(7);
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("component-%1-1.0.x86_64.rpm").arg(i, 4, 10, QLatin1Char('0'));
        QFile out(kPackages + QLatin1Char('/') + name);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        for (qint64 written = 0; written < each; written += block.size()) {
            for (int j = 0; j < block.size(); j += 8) {
                const quint64 v = random();
                memcpy(block.data() + j, &v, 8);
            }
            out.write(block.constData(), static_cast<int>(qMin<qint64>(block.size(), each - written)));
        }
        QFile sig(kPackages + QLatin1Char('/') + QString(name).replace(QStringLiteral(".rpm"), QStringLiteral(".compsig")));
        sig.open(QIODevice::WriteOnly);
        sig.write("signature");
        if (i % 10 == 0) {
            const QString conf = kPackages + QLatin1Char('/') + CStageCommandExecutor::configFolderName(name);
            QDir().mkpath(conf + QStringLiteral("/settings"));
            QFile c(conf + QStringLiteral("/settings/a.cfg"));
            c.open(QIODevice::WriteOnly);
            c.write("conf");
        }
        QSharedPointer<CHIntent> record(new CHIntent());
        record->amm(QStringLiteral("filename"), name);
        record->amm(QStringLiteral("name"), QStringLiteral("Component %1").arg(i));
        records << record;
    }
    QFile xml(kPackages + QStringLiteral("/bp001.xml"));
    xml.open(QIODevice::WriteOnly);
    xml.write("<bundle/>");
    return true;
}

bool freshStaging()
{
    QDir(kStaging).removeRecursively();
    return CGlobal::prepareStagingFolder(kStaging);
}

// CPU seconds of this process and of its waited-for children (cp, df).
double cpuWithChildren()
{
    struct rusage children;
    getrusage(RUSAGE_CHILDREN, &children);
    return cpuSeconds() + children.ru_utime.tv_sec + children.ru_stime.tv_sec
        + (children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;
}

double megabytesPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? bytes / 1e6 / seconds : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (QSysInfo::machineHostName() != QLatin1String("vobhost")) {
        std::fprintf(stderr, "run inside the private root: testbed/sandbox -- %s\n", argv[0]);
        return 2;
    }
    const int files = argc > 1 ? std::atoi(argv[1]) : 400;
    const int totalMiB = argc > 2 ? std::atoi(argv[2]) : 1024;
    if (files <= 0 || totalMiB <= 0)
        return 2;
    QDir().mkpath(QStringLiteral("/var/tmp/vob"));
    QFile::setPermissions(QStringLiteral("/var/tmp/vob"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner);
    // The per-component copy's fixed pause is no part of the copy's speed.
    CGlobal::setSleepHook([](int) {});
    HIntentList records;
    if (!buildTree(files, totalMiB, records)) {
        std::fprintf(stderr, "cannot build the bundle tree\n");
        return 1;
    }
    const qint64 bytes = static_cast<qint64>(totalMiB) * 1024 * 1024;
    NoProcessor noProcessor;
    CNamespaceAccess::install(&noProcessor);
    CHOXAdapter adapter(QString(), false, true);
    CHOXInterface hox(adapter, false);
    CStageCommandExecutor stage(false, true, adapter, hox, {}, {}, false, false);
    CGlobal::g_timer.start();

    // The tree is read once so that every copy below starts from the page cache.
    QDir(kCopy).removeRecursively();
    run(QStringLiteral("cp"), {QStringLiteral("-r"), kPackages, kCopy});
    QDir(kCopy).removeRecursively();

    if (!freshStaging())
        return 1;
    HIntentList none;
    QStringList discovered{QStringLiteral("*.rpm")};
    bool nothing = false;
    double start = wallSeconds();
    double cpuStart = cpuWithChildren();
    const int bulk = stage.downloadComponents(kPackages, kStaging, none, discovered, false, true, nothing);
    const double bulkSeconds = wallSeconds() - start;
    const double bulkCpu = cpuWithChildren() - cpuStart;

    if (!freshStaging())
        return 1;
    start = wallSeconds();
    cpuStart = cpuWithChildren();
    const int single = stage.copyApplicableComponents(records, kStaging, kPackages, QString());
    const double singleSeconds = wallSeconds() - start;
    const double singleCpu = cpuWithChildren() - cpuStart;

    // Two trees at most at a time: /var/tmp may be held in memory.
    QDir(kStaging).removeRecursively();
    start = wallSeconds();
    cpuStart = cpuWithChildren();
    const bool copied = run(QStringLiteral("cp"), {QStringLiteral("-r"), kPackages, kCopy});
    const double cpSeconds = wallSeconds() - start;
    const double cpCpu = cpuWithChildren() - cpuStart;

    if (bulk != 33 || single != 0 || !copied) {
        std::fprintf(stderr, "a copy failed: bulk %d, per component %d, cp %d\n", bulk, single, copied ? 0 : 1);
        return 1;
    }
    const double bulkRate = megabytesPerSecond(bytes, bulkSeconds);
    const double singleRate = megabytesPerSecond(bytes, singleSeconds);
    const double cpRate = megabytesPerSecond(bytes, cpSeconds);
    std::printf("component tree: %d files, %d MiB\n", files, totalMiB);
    std::printf("bulk copy (downloadComponents):          %8.1f MB/s  %6.2f s\n", bulkRate, bulkSeconds);
    std::printf("per-component copy (copyApplicable...):  %8.1f MB/s  %6.2f s\n", singleRate, singleSeconds);
    std::printf("cp -r of the same tree:                  %8.1f MB/s  %6.2f s\n", cpRate, cpSeconds);
    // CPU time shows the copies' own work where a shared machine makes the wall times jump.
    std::printf("CPU seconds: bulk %.2f, per-component %.2f, cp -r %.2f\n", bulkCpu, singleCpu, cpCpu);
    std::printf("ratio bulk / cp -r: %.2f   per-component / cp -r: %.2f\n", cpRate > 0 ? bulkRate / cpRate : 0,
                cpRate > 0 ? singleRate / cpRate : 0);
    QDir(kCopy).removeRecursively();
    QDir(kStaging).removeRecursively();
    QDir(QStringLiteral("/var/tmp/benchbundle")).removeRecursively();
    CNamespaceAccess::install(nullptr);
    return 0;
}

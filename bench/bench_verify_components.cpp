// The component check over a bundle-sized staging folder: signed packages of a known
// key plus the listed firmware executables; MB/s beside sha512sum over the same
// files, and the key step the check begins with, timed apart.
#include "BenchClock.h"
#include "CGlobal.h"
#include "CSecurityUtilityLinux.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kStage = QStringLiteral("/var/tmp/benchstage");
const QString kWork = QStringLiteral("/var/tmp/benchbuild");

bool shell(const QString& script)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/bin/bash"), {QStringLiteral("-euc"), script});
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One package of mib MiB of incompressible payload, signed with the first known key.
bool buildPackage(int mib, QString& path)
{
    const QString source = QStringLiteral(VOB_SOURCE_DIR);
    const QString script = QStringLiteral(
        "w=%1; mkdir -p $w/SPECS $w/gnupg; chmod 700 $w/gnupg; export GNUPGHOME=$w/gnupg\n"
        "head -c %2M /dev/urandom > $w/payload.bin\n"
        "cat > $w/SPECS/b.spec <<SPEC\n"
        "Name: vobbench\nVersion: 1.0\nRelease: 1\nSummary: bench\nLicense: none\nBuildArch: noarch\n"
        "%description\nbench\n%install\nmkdir -p %{buildroot}/opt/vobbench\n"
        "cp $w/payload.bin %{buildroot}/opt/vobbench/\n%files\n/opt/vobbench/payload.bin\nSPEC\n"
        "rpmbuild --quiet --define \"_topdir $w\" --define '_binary_payload w0.ufdio' -bb $w/SPECS/b.spec >/dev/null 2>&1\n"
        "gpg --batch --quiet --pinentry-mode loopback --passphrase '' --import %3/testbed/keys/pgp-known-1.asc\n"
        "rpmsign --define '__gpg /usr/bin/gpg' --define \"_gpg_path $GNUPGHOME\" "
        "--define '_gpg_name known-1@example.invalid' --addsign $w/RPMS/noarch/vobbench-1.0-1.noarch.rpm "
        "</dev/null >/dev/null 2>&1\n"
        "gpgconf --kill all\n")
                               .arg(kWork)
                               .arg(mib)
                               .arg(source);
    path = kWork + QStringLiteral("/RPMS/noarch/vobbench-1.0-1.noarch.rpm");
    return shell(script) && QFile::exists(path);
}

// The check as the agent runs it, but for the key import it begins its
// package step with: once the keys are in rpm's key ring that import is left
// out, so that the timed run is the check alone.
class CheckAlone : public CSecurityUtilityLinux
{
public:
    RetCode importKnownComponentKeys() override
    {
        return keysIn ? 0 : CSecurityUtilityLinux::importKnownComponentKeys();
    }
    bool keysIn = false;
};

} // namespace

int main(int argc, char** argv)
{
    // The private root's host name: outside it this would change the host's rpm database.
    if (QSysInfo::machineHostName() != QLatin1String("vobhost")) {
        std::fprintf(stderr, "run inside the private root: testbed/sandbox -- %s\n", argv[0]);
        return 2;
    }
    const int packages = argc > 1 ? std::atoi(argv[1]) : 8;
    const int mib = argc > 2 ? std::atoi(argv[2]) : 32;
    CGlobal::g_tmpDir.setPath(QStringLiteral("/var/tmp/vob"));
    CGlobal::g_engineTmpDir.setPath(QStringLiteral("/var/tmp/vob"));
    QDir().mkpath(QStringLiteral("/var/tmp/vob"));
    QDir().mkpath(QStringLiteral("/opt/vob"));
    QFile book(QStringLiteral("/opt/vob/.GPGimportkeys"));
    book.open(QIODevice::WriteOnly);
    book.close();

    QString package;
    if (!buildPackage(mib, package)) {
        std::fprintf(stderr, "could not build the bench package\n");
        return 1;
    }
    QDir().mkpath(kStage);
    QStringList files;
    for (int i = 0; i < packages; ++i) {
        const QString name = QStringLiteral("%1/vobbench-%2-1.0-1.noarch.rpm").arg(kStage).arg(i);
        QFile::copy(package, name);
        files << name;
    }
    const QDir listed(QStringLiteral(VOB_SOURCE_DIR "/testbed/components/listed"));
    for (const QString& name : listed.entryList({QStringLiteral("*.scexe")}, QDir::Files)) {
        QFile::copy(listed.filePath(name), kStage + QLatin1Char('/') + name);
        files << kStage + QLatin1Char('/') + name;
    }
    qint64 bytes = 0;
    for (const QString& file : files)
        bytes += QFileInfo(file).size();
    const double mb = double(bytes) / 1e6;

    // The keys go in first, as after the first staging; the key step the check
    // takes with them in place (a query of rpm's key ring) is timed on its own.
    CheckAlone verifier;
    if (verifier.importKnownComponentKeys() != 0) {
        std::fprintf(stderr, "could not import the known keys\n");
        return 1;
    }
    const double keyStart = wallSeconds();
    const RetCode keys = verifier.importKnownComponentKeys();
    const double keyStep = wallSeconds() - keyStart;
    verifier.keysIn = true;

    const double start = wallSeconds();
    const RetCode result = verifier.verifyComponents(kStage);
    const double checked = wallSeconds() - start;

    QProcess sha;
    sha.setStandardOutputFile(QProcess::nullDevice());
    const double shaStart = wallSeconds();
    sha.start(QStringLiteral("sha512sum"), files);
    sha.waitForFinished(-1);
    const double hashed = wallSeconds() - shaStart;

    std::printf("verifyComponents: %d packages of %d MiB + %d executables, %.1f MB: result %d, %.2f s, %.1f MB/s\n",
                packages, mib, int(files.size() - packages), mb, result, checked, mb / checked);
    std::printf("key step with the keys in place (left out above): result %d, %.2f s\n", keys, keyStep);
    std::printf("sha512sum over the same files: %.2f s, %.1f MB/s\n", hashed, mb / hashed);
    std::printf("ratio (sha512sum time / check time): %.2f\n", hashed / checked);
    QDir(kStage).removeRecursively();
    QDir(kWork).removeRecursively();
    return result == 0 ? 0 : 1;
}

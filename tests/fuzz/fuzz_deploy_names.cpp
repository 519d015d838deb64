// What the processor hands the deploy and verify commands as text: the
// agent package's file name (first byte even) never names anything but a
// plain file inside the staging folder; a stored boot time (first byte odd)
// is either a reboot, no reboot, or a failed detection, never two of them.
#include "CInstallCommandExecutor.h"
#include "CVerifyCommandExecutor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

struct Staging {
    QTemporaryDir root;
    QString folder;
    Staging()
    {
        folder = root.path() + "/stagingdirectory";
        QDir().mkpath(folder + "/sub");
        for (const char* name : {"vob-2.5.0-1.linux.x86_64.rpm", "sub/inner.rpm"}) {
            QFile f(folder + "/" + name);
            f.open(QIODevice::WriteOnly);
            f.write("package");
        }
        QFile outside(root.path() + "/outside.rpm");
        outside.open(QIODevice::WriteOnly);
        QFile::link(root.path() + "/outside.rpm", folder + "/link.rpm");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Staging staging;
    if (size == 0)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), int(size - 1));
    if ((data[0] & 1) == 0) {
        const QString path = CInstallCommandExecutor::selfUpdatePackagePath(staging.folder, text);
        if (path.isEmpty())
            return 0;
        const QFileInfo package(path);
        if (package.isSymLink() || !package.isFile()
            || QFileInfo(package.path()).canonicalFilePath() != QFileInfo(staging.folder).canonicalFilePath())
            std::abort();
        return 0;
    }
    static const QDateTime current(QDate(2026, 12, 1), QTime(10, 0, 0));
    const QDateTime recorded = QDateTime::fromString(text, QStringLiteral("yyyyMMddhhmmss"));
    const bool rebooted = CVerifyCommandExecutor::rebootDetected(recorded, current);
    const bool failed = CVerifyCommandExecutor::rebootDetectionFailed(recorded, current);
    if ((rebooted && failed) || (!recorded.isValid() && !failed))
        std::abort();
    return 0;
}

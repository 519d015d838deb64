// Unpacks arbitrary bytes as a component archive into a scratch folder and
// checks that nothing appeared beside the target folder.
#include "CGlobal.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

QString scratchBase()
{
    // The static is set on the first call, so one folder serves all inputs of the process.
    static const QString base = [] {
        // mkdtemp replaces the X characters in place, which needs a writable buffer; the result
        // points into it and is copied before the buffer goes.
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/fuzz_unzip_XXXXXX";
        const char* made = mkdtemp(pattern.data());
        if (!made)
            abort();
        return QString::fromLocal8Bit(made);
    }();
    return base;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString base = scratchBase();
    const QString archive = base + QStringLiteral("/in.zip");
    const QString target = base + QStringLiteral("/target");
    QDir().mkpath(target);
    {
        // The block closes the file, which flushes it, before the archive is read.
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    CGlobal::unzipComponent(archive, target);

    const QStringList beside = QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // entryList sorts by name, hence this order. Hidden and System make dot files and dangling
    // links count too.
    if (beside != (QStringList{QStringLiteral("in.zip"), QStringLiteral("target")}))
        abort();
    // The next input starts with an empty target, recreated by mkpath.
    QDir(target).removeRecursively();
    return 0;
}

// A replaced file's new bytes are on the disk before the file takes its name.
#include "CGlobal.h"
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// What each fsync of a recording saw: the file synced, how many bytes it held,
// and what the target held at that moment.
struct Sync {
    QByteArray path;
    qint64 size;
    QByteArray target;
};
bool g_recording = false;
QByteArray g_target;
QList<Sync> g_syncs;

} // namespace

// Every fsync of this program comes here first: the code under test is linked in.
extern "C" int fsync(int fd)
{
    if (g_recording) {
        char path[4096];
        const ssize_t n = readlink(("/proc/self/fd/" + QByteArray::number(fd)).constData(), path, sizeof path);
        struct stat st {};
        fstat(fd, &st);
        QFile target(QFile::decodeName(g_target));
        target.open(QIODevice::ReadOnly);
        g_syncs.append({QByteArray(path, n > 0 ? int(n) : 0), qint64(st.st_size), target.readAll()});
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

TEST(FreshFile, NewBytesAreSyncedBeforeTheRename)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("settings.json");
    writeFile(target, "old");
    const QString text = QStringLiteral("new text, longer than the old");

    g_target = QFile::encodeName(target);
    g_syncs.clear();
    g_recording = true;
    const bool replaced = CGlobal::replaceFile(target, text);
    g_recording = false;

    ASSERT_TRUE(replaced);
    EXPECT_EQ(readFile(target), text.toUtf8());
    ASSERT_EQ(g_syncs.size(), 1);
    const Sync& sync = g_syncs.first();
    EXPECT_TRUE(sync.path.startsWith(g_target + '.')) << sync.path.toStdString();
    EXPECT_EQ(sync.size, text.toUtf8().size()) << "synced before all of it was written";
    EXPECT_EQ(sync.target, QByteArray("old")) << "synced after the rename";
}

} // namespace

#include "CGlobal.h"
#include "CStagingFolder.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct Verdict
{
    QString path;
    QString why; // empty: accepted
};

// Both the check and the preparation give why (empty: accepted); a refusal is
// logged naming the folder.
void expectVerdict(const QString& path, const QString& why)
{
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(CGlobal::checkStagingFolder(path), why);
    LogCapture log;
    EXPECT_EQ(CGlobal::prepareStagingFolder(path), why.isEmpty());
    if (!why.isEmpty()) {
        // The log wraps at 100 characters, where a blank may go.
        EXPECT_EQ(log.messages().join("|").remove('\n').remove(' '),
                  QStringLiteral("The staging folder %1 is refused: %2").arg(path, why).remove(' '));
    }
}

TEST(StagingFolder, PreparedFolderIsMadeForRootAloneAndTheDefaultPasses)
{
    LogCapture log;
    ASSERT_FALSE(QFileInfo::exists("/tmp/vob"));
    EXPECT_TRUE(CGlobal::prepareStagingFolder("/tmp/vob/stagingdirectory"));
    EXPECT_EQ(modeOf("/tmp/vob"), 0700u);
    EXPECT_EQ(modeOf("/tmp/vob/stagingdirectory"), 0700u);
    EXPECT_EQ(CGlobal::checkStagingFolder("/tmp/vob/stagingdirectory"), QString());
    EXPECT_EQ(CGlobal::checkStagingFolder("/tmp/vob/stagingdirectory/"), QString());
    // An existing folder is checked, never changed.
    ASSERT_EQ(::chmod("/tmp/vob/stagingdirectory", 0750), 0);
    EXPECT_TRUE(CGlobal::prepareStagingFolder("/tmp/vob/stagingdirectory"));
    EXPECT_EQ(modeOf("/tmp/vob/stagingdirectory"), 0750u);
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST(StagingFolder, RefusalsNameTheFolderAndTheReason)
{
    ASSERT_TRUE(QDir().mkpath("/srv/stage/ok"));
    ASSERT_TRUE(QDir().mkpath("/srv/stage/groupw"));
    ASSERT_EQ(::chmod("/srv/stage/groupw", 0770), 0);
    ASSERT_TRUE(QDir().mkpath("/srv/stage/otherw"));
    ASSERT_EQ(::chmod("/srv/stage/otherw", 0702), 0);
    ASSERT_TRUE(QDir().mkpath("/srv/stage/owned"));
    ASSERT_EQ(::chown("/srv/stage/owned", 1000, 1000), 0);
    ASSERT_TRUE(QFile::link("/srv/stage/ok", "/srv/stage/link"));
    ASSERT_TRUE(QDir().mkpath("/srv/open/inner"));
    ASSERT_EQ(::chmod("/srv/open", 0777), 0);
    ASSERT_TRUE(QDir().mkpath("/srv/group/inner"));
    ASSERT_EQ(::chmod("/srv/group", 0775), 0);
    ASSERT_TRUE(QDir().mkpath("/srv/user/inner"));
    ASSERT_EQ(::chown("/srv/user", 1000, 1000), 0);
    ASSERT_TRUE(QDir().mkpath("/srv/sticky/inner"));
    ASSERT_EQ(::chmod("/srv/sticky", 01777), 0);
    QFile file("/srv/stage/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const Verdict cases[] = {
        {"/srv/stage/ok", ""},
        {"/srv/sticky/inner", ""}, // a sticky folder above keeps others from swapping it
        {"", "the path is empty"},
        {"srv/stage/ok", "the path is not absolute"},
        {"/srv/stage/../stage/ok", "the path holds \"..\""},
        {"/srv/stage/./ok", "the path is not in canonical form"},
        {"/srv//stage/ok", "the path is not in canonical form"},
        {"/", "it is a system folder"},
        {"/tmp", "it is a system folder"},
        {"/var/tmp", "it is a system folder"},
        {"/etc/stage", "it lies in a system folder"},
        {"/usr/local/stage", "it lies in a system folder"},
        {"/opt/vob/bin", "it lies in a system folder"},
        {"/srv/stage/link", "it is a symbolic link"},
        {"/srv/stage/link/", "it is a symbolic link"},
        {"/srv/stage/file", "it is not a folder"},
        {"/srv/stage/owned", "it is not owned by root"},
        {"/srv/stage/groupw", "it is writable by group or others"},
        {"/srv/stage/otherw", "it is writable by group or others"},
        {"/srv/open/inner", "the folder /srv/open above it is writable by group or others"},
        {"/srv/group/inner", "the folder /srv/group above it is writable by group or others"},
        {"/srv/user/inner", "the folder /srv/user above it is not owned by root"},
    };
    for (const auto& c : cases)
        expectVerdict(c.path, c.why);
    EXPECT_TRUE(CGlobal::checkStagingFolder("/srv/stage/missing").startsWith("it cannot be examined"));
    // Nothing is made below a refused folder.
    EXPECT_FALSE(CGlobal::prepareStagingFolder("/srv/open/inner/new"));
    EXPECT_FALSE(QFileInfo::exists("/srv/open/inner/new"));
}

void link(const QString& target, const QString& at, uid_t owner = 0)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0) << at.toStdString();
    ASSERT_EQ(::lchown(QFile::encodeName(at).constData(), owner, owner), 0);
}

// A datastore's name under /vmfs/volumes is root's link to the volume's folder.
TEST(StagingFolder, DatastoreNameAboveIsFollowedAndTheFolderMadeInTheVolume)
{
    const QString volume = "/vmfs/volumes/5f3c1a2e-0d4b7c10-9a3e-000c29aa0001";
    const QFileInfo datastore("/vmfs/volumes/datastore1");
    ASSERT_TRUE(datastore.isSymLink());
    ASSERT_EQ(datastore.canonicalFilePath(), volume);
    ASSERT_EQ(datastore.ownerId(), 0u);
    LogCapture log;
    EXPECT_TRUE(CGlobal::prepareStagingFolder("/vmfs/volumes/datastore1/vob/staging"));
    EXPECT_EQ(modeOf(volume + "/vob"), 0700u);
    EXPECT_EQ(modeOf(volume + "/vob/staging"), 0700u);
    EXPECT_EQ(CGlobal::checkStagingFolder("/vmfs/volumes/datastore1/vob/staging"), QString());
    EXPECT_TRUE(log.messages().isEmpty());
    // The name itself is a link, so it is no staging folder.
    EXPECT_EQ(CGlobal::checkStagingFolder("/vmfs/volumes/datastore1"), "it is a symbolic link");
    EXPECT_FALSE(CGlobal::prepareStagingFolder("/vmfs/volumes/datastore1"));
}

TEST(StagingFolder, LinksAboveCountOnlyWhenNobodyButRootCanChangeWhatTheyPassThrough)
{
    for (const char* folder : {"/srv/stage/ok/deeper", "/srv/open/inner/deep", "/srv/user/inner", "/srv/sticky"})
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod("/srv/open", 0777), 0);
    ASSERT_EQ(::chown("/srv/user", 1000, 1000), 0);
    ASSERT_EQ(::chmod("/srv/sticky", 01777), 0);
    link("/srv/stage/ok", "/srv/stage/link");
    link("/srv/stage/ok", "/srv/sticky/rootlink");
    link("/srv/stage/ok", "/srv/sticky/userlink", 1000);
    link("/srv/stage/ok", "/srv/open/link");
    link("/srv/user", "/srv/stage/touser");
    link("/srv/stage/ok", "/srv/user/hop");
    link("/srv/user/hop", "/srv/stage/chain");
    link("../open/inner", "/srv/stage/up");
    link("/usr", "/srv/stage/usrlink");
    link("link", "/srv/stage/relative");

    const Verdict cases[] = {
        {"/srv/stage/link/deeper", ""},
        {"/srv/stage/relative/deeper", ""},      // a link to a link beside it
        {"/srv/sticky/rootlink/deeper", ""},     // others cannot replace root's link in a sticky folder
        {"/srv/sticky/userlink/deeper", "the link /srv/sticky/userlink above it is not owned by root"},
        {"/srv/open/link/deeper", "the folder /srv/open above it is writable by group or others"},
        // Along the resolved path, and through a folder only a link passes.
        {"/srv/stage/touser/inner", "the folder /srv/user above it is not owned by root"},
        {"/srv/stage/chain/deeper", "the folder /srv/user above it is not owned by root"},
        {"/srv/stage/up/deep", "the folder /srv/open above it is writable by group or others"},
        {"/srv/stage/usrlink/share", "it leads to /usr/share, where it lies in a system folder"},
        {"/srv/stage/chain", "it is a symbolic link"},
    };
    for (const auto& c : cases)
        expectVerdict(c.path, c.why);
    // Nothing is made through a link that others could swap, nor where a link leads to a system folder.
    EXPECT_FALSE(CGlobal::prepareStagingFolder("/srv/sticky/userlink/new"));
    EXPECT_FALSE(QFileInfo::exists("/srv/stage/ok/new"));
    // What a link names is never made: a link to a disk not mounted keeps the folder off the disk below it.
    ASSERT_TRUE(QDir().mkpath("/srv/unmounted"));
    link("/srv/unmounted/disk", "/srv/stage/dangling");
    EXPECT_FALSE(CGlobal::prepareStagingFolder("/srv/stage/dangling/vob"));
    EXPECT_FALSE(QFileInfo::exists("/srv/unmounted/disk"));
    link("/var/lib", "/srv/stage/varlib");
    {
        LogCapture log;
        EXPECT_FALSE(CGlobal::prepareStagingFolder("/srv/stage/varlib/new/deeper"));
        EXPECT_TRUE(log.messages().join("|").remove('\n').contains(
            "it leads to /var/lib/new/deeper, where it lies in a system folder"))
            << log.messages().join("|").toStdString();
        EXPECT_FALSE(QFileInfo::exists("/var/lib/new"));
    }
    // A loop of links ends the walk.
    link("loop", "/srv/stage/loop");
    LogCapture log;
    EXPECT_FALSE(CGlobal::prepareStagingFolder("/srv/stage/loop/new"));
    EXPECT_TRUE(log.messages().join("|").contains("too many symbolic links")) << log.messages().join("|").toStdString();
}

// As many links as the kernel follows on one path: 40 lead there, a 41st is refused.
TEST(StagingFolder, FortyLinksAboveAreFollowedAndTheFortyFirstIsRefused)
{
    ASSERT_TRUE(QDir().mkpath("/srv/stage/ok/deeper"));
    ASSERT_TRUE(QDir().mkpath("/srv/chain"));
    link("/srv/stage/ok", "/srv/chain/l1");
    for (int n = 2; n <= 41; ++n)
        link(QStringLiteral("l%1").arg(n - 1), QStringLiteral("/srv/chain/l%1").arg(n));
    ASSERT_TRUE(QFileInfo("/srv/chain/l40/deeper").isDir()); // the kernel goes there too
    expectVerdict("/srv/chain/l40/deeper", "");
    expectVerdict("/srv/chain/l41/deeper", "too many symbolic links lie above it");
    EXPECT_FALSE(CGlobal::prepareStagingFolder("/srv/chain/l41/new"));
    EXPECT_FALSE(QFileInfo::exists("/srv/stage/ok/new"));
}

// The held folder is the one checked: emptied through its descriptor even
// when its name has been given to another folder since.
TEST(StagingFolder, HeldFolderIsClearedWhateverItsNameLeadsToBy)
{
    ASSERT_TRUE(QDir().mkpath("/srv/stage/ok/sub/deeper"));
    for (const char* name : {"/srv/stage/ok/a", "/srv/stage/ok/sub/b", "/srv/stage/ok/.hidden"}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    link("/srv/stage", "/srv/stage/ok/up");
    const CStagingFolder held("/srv/stage/ok");
    ASSERT_TRUE(held.isHeld()) << held.why().toStdString();
    ASSERT_EQ(::rename("/srv/stage/ok", "/srv/stage/moved"), 0);
    ASSERT_TRUE(QDir().mkpath("/srv/stage/ok/keep"));
    EXPECT_TRUE(held.clear());
    // Hidden entries stay, as a listing leaves them out; the link went, not what it leads to.
    EXPECT_EQ(QDir("/srv/stage/moved").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({".hidden"}));
    EXPECT_TRUE(QFileInfo::exists("/srv/stage/ok/keep"));
    EXPECT_FALSE(CStagingFolder("/srv/stage/none").clear());
}

} // namespace

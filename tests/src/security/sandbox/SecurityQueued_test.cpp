/*
 * Checks verifyQueuedComponent, which judges a single file by its path. One test puts fixtures
 * into the queue folder one at a time, under their own or another name, and expects 0 or 1 and no
 * stray files. The other passes a link, a missing path and a folder, which must be refused before
 * the checksum list is copied.
 */
#include "CSecurityUtilityLinux.h"
#include "SecurityFixture.h"

#include <unistd.h>

namespace {

using namespace securitytest;

const QString kQueue = QStringLiteral("/var/tmp/vob/queue");

class QueuedComponent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        prepareAgentFolders();
        writeFile("/opt/vob/.GPGimportkeys", "");
        QDir(kQueue).removeRecursively();
        QDir().mkpath(kQueue);
    }
};

TEST_F(QueuedComponent, ArchivesByExactNameAndDigestPackagesBySigner)
{
    struct Case {
        const char* fixture;
        const char* as;  // staged name; empty: the fixture's own
        RetCode result;
    };
    // Archives count here, unlike in the folder check: name and digest must both match. A package
    // with an unknown signer can still pass by the list.
    const Case cases[] = {
        {"listed/road_listed.zip", "", 0},
        {"unlisted/road_unlisted.zip", "", 1},
        // A listed digest under another name, a listed name with other bytes, the tail of a name.
        {"listed/road_listed.zip", "road_unlisted.zip", 1},
        {"unlisted/road_unlisted.zip", "road_listed.zip", 1},
        {"listed/road_listed.zip", "d_listed.zip", 1},
        {"unlisted/vobfix-known-1.0-1.noarch.rpm", "", 0},
        {"unlisted/vobfix-stranger-1.0-1.noarch.rpm", "", 1},
        {"listed/vobfix-stranger-listed-1.0-1.noarch.rpm", "", 0},
        {"unlisted/vobfix-unsigned-1.0-1.noarch.rpm", "", 1},
        {"listed/vobfix-upper-1.0-1.noarch.RPM", "", 0},
    };
    for (const Case& c : cases) {
        const QString name = *c.as ? QString(c.as) : QFileInfo(c.fixture).fileName();
        SCOPED_TRACE(name.toStdString() + " from " + c.fixture);
        const QString path = kQueue + "/" + name;
        writeFile(path, readFile(testbed(QStringLiteral("components/") + c.fixture)));
        CSecurityUtilityLinux verifier;
        EXPECT_EQ(verifier.verifyQueuedComponent(path), c.result);
        // The folder keeps what was downloaded, and the keys folder of the package check.
        QStringList left = QDir(kQueue).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // The keys folder may stay; anything else besides the component is an error.
        left.removeAll("keys");
        EXPECT_EQ(left, QStringList(name));
        // Without this the next row would find two files in the folder.
        QFile::remove(path);
    }
}

TEST_F(QueuedComponent, OnlyARegularFileIsExamined)
{
    const QString target = kQueue + "/elsewhere/road_listed.zip";
    // The link leads to a listed archive under its listed name, so only its being a link can cause
    // the refusal.
    writeFile(target, readFile(testbed("components/listed/road_listed.zip")));
    ASSERT_EQ(symlink(target.toUtf8().constData(), (kQueue + "/road_listed.zip").toUtf8().constData()), 0);
    LogCapture log;
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.verifyQueuedComponent(kQueue + "/road_listed.zip"), 1);
    EXPECT_EQ(verifier.verifyQueuedComponent(kQueue + "/absent.zip"), 1);
    EXPECT_EQ(verifier.verifyQueuedComponent(kQueue + "/elsewhere"), 1);
    EXPECT_TRUE(logHas(log, "The component [/var/tmp/vob/queue/absent.zip] is not a regular file."));
    EXPECT_FALSE(QFileInfo::exists(kQueue + "/wynUnsignedComponents.sha512"));
}

} // namespace

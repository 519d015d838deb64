#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Reads the members a test needs to see.
class Table : public CHOXAdapter
{
public:
    using CHOXAdapter::CHOXAdapter;
    QStringList uris() const
    {
        return {m_yxtoolsuri,           m_ossettingsuri,        m_providersuri,
                m_managersuri,          m_datetimeuri,          m_registryurien,
                m_registryurijp,        m_yxtoolsschemaurien,   m_yxtoolsschemaurijp,
                m_settingsschemaurien,  m_settingsschemaurijp,  m_tasksettingsschemaurien,
                m_tasksettingsschemaurijp, m_systeminventoryschemaurien, m_systeminventoryschemaurijp};
    }
    QStringList files() const
    {
        return {m_providerfile,          m_settingsdefaultsfile,   m_registryfileen,
                m_registryfilejp,        m_yxtoolsschemafile,      m_settingsschemafile,
                m_tasksettingsschemafile, m_systeminventoryschemafile};
    }
    QString aesKeyFile() const { return m_aeskeyfile; }
    QString appDir() const { return m_appdir; }
    QString oem() const { return m_oemword; }
    bool initialFlags() const
    {
        return !m_virtualmediapathfound && !m_registered && !m_redfishlibready && m_virtualmediapath.isNull() &&
               !m_cryptointerface && !m_redfishlib && m_encodedusername.isEmpty() && !m_encodedusername.isNull() &&
               m_encodedpassword.isEmpty() && !m_encodedpassword.isNull();
    }
    int lockFd() const { return m_restlockfd; }
};

class ResourceTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_saved = CGlobal::g_engineTmpDir;
    }
    void TearDown() override { CGlobal::g_engineTmpDir = m_saved; }
    QTemporaryDir m_dir;
    QDir m_saved;
};

TEST_F(ResourceTable, KeyFileHasItsDoubledSlashInTheResolvedWorkingFolder)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("real"));
    ASSERT_TRUE(QFile::link(m_dir.filePath("real"), m_dir.filePath("link")));
    const QString real = QDir(m_dir.filePath("real")).canonicalPath();
    const struct
    {
        QString working;
        QString keyFile;
    } cases[] = {
        {m_dir.filePath("real"), real + "/2_4_0_0//vob_aes"},
        {m_dir.filePath("link"), real + "/2_4_0_0//vob_aes"},
        {m_dir.filePath("link") + "/", real + "/2_4_0_0//vob_aes"},
        // No folder to resolve: no key file path at all, never one in "/" or the current folder.
        {m_dir.filePath("missing"), QString()},
        {QString(), QString()},
        {"relative", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.working.toStdString());
        LogCapture log;
        CGlobal::g_engineTmpDir = c.working.isEmpty() ? QDir() : QDir(c.working);
        Table adapter("/opt/vob/bin", false, true);
        EXPECT_EQ(adapter.aesKeyFile(), c.keyFile);
    }
}

TEST_F(ResourceTable, TableValuesAndStartState)
{
    CGlobal::g_engineTmpDir.setPath(m_dir.path());
    for (const bool appliance : {false, true}) {
        Table adapter("/opt/vob/bin", appliance, true);
        EXPECT_TRUE(adapter.initialFlags());
        EXPECT_TRUE(adapter.isBry10OrHigher());
        EXPECT_EQ(adapter.appDir(), "/opt/vob/bin");
        EXPECT_EQ(adapter.oem(), "Zam");
        EXPECT_GE(adapter.lockFd(), 0);
        const QStringList uris = adapter.uris();
        for (const QString& uri : uris) {
            EXPECT_TRUE(uri.startsWith("/redfish/v1/")) << uri.toStdString();
            EXPECT_TRUE(uri.endsWith("/")) << uri.toStdString();
        }
        EXPECT_TRUE(uris[0].endsWith("/yxvob/"));
        EXPECT_TRUE(uris[1].endsWith("/yxserversettings/"));
        EXPECT_EQ(uris.mid(5, 2), (QStringList{"/redfish/v1/registrystore/registries/en/vobreg.v2_4_0.vobreg/",
                                               "/redfish/v1/registrystore/registries/jp/vobreg.v2_4_0.vobreg/"}));
        for (const QString& file : adapter.files()) {
            EXPECT_TRUE(file.startsWith("../schemas/VOB")) << file.toStdString();
            // Resolved against the program's folder when used.
            EXPECT_EQ(QDir::cleanPath(adapter.appDir() + "/" + file), "/opt/vob/schemas/" + file.mid(11));
        }
        EXPECT_EQ(adapter.files()[0], "../schemas/VOBProvider_Bry10.json");
    }
    Table legacy("/opt/vob/bin", false, false);
    EXPECT_FALSE(legacy.isBry10OrHigher());
}

} // namespace

#ifndef NAMESPACEFIXTURE_H
#define NAMESPACEFIXTURE_H

// An agent folder (bin/ beside schemas/ with the shipped defaults and
// provider document) over a RedfishTree, with sleeps counted, not slept.
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "RedfishTree.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

class NamespaceFixture : public ::testing::Test
{
protected:
    static const char* const kAgent;
    static const char* const kSettings;
    static const char* const kTasks;
    static const char* const kInventory;
    static const char* const kOs;
    static const char* const kXJ;
    static const char* const kQueue;

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_saved = CGlobal::g_engineTmpDir;
        CGlobal::g_engineTmpDir.setPath(m_dir.filePath("work"));
        s_sleeps.clear();
        CGlobal::setSleepHook([](int ms) { s_sleeps.push_back(ms); });
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("bin")));
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("schemas")));
        const QString sources = QString::fromLocal8Bit(qgetenv("VOB_SOURCE_DIR")) + "/schemas/";
        for (const char* f : {"VOB.json", "VOBSettings_Bry10.json", "VOBTasksettings.json", "VOBProvider_Bry10.json"})
            ASSERT_TRUE(QFile::copy(sources + f, schema(f))) << f;
        adapter.reset(new CHOXAdapter(m_dir.filePath("bin"), false, true));
        m_bry10 = CGlobal::g_isBry10orHigher;
        CGlobal::g_isBry10orHigher = true;
    }
    void TearDown() override
    {
        adapter.reset();
        CGlobal::g_isBry10orHigher = m_bry10;
        CGlobal::setSleepHook(nullptr);
        CGlobal::g_engineTmpDir = m_saved;
    }

    QString schema(const char* name) const { return m_dir.filePath(QStringLiteral("schemas/") + name); }
    void writeSchema(const char* name, const QByteArray& text) const
    {
        QFile f(schema(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    // The four agent namespaces as a registered processor holds them.
    void placeAgentNamespaces()
    {
        tree.put(kAgent, R"({"@odata.type":"#VOB.v2_4_0.VOB","Mode":"AutoStage","PollingIntervalInMinutes":30,)"
                         R"("StagingDirectory":"/tmp/vob/stagingdirectory","OperationRequestor":"OS Administrator",)"
                         R"("IsSelfUpdate":false})");
        // The shipped settings defaults pass the settings checks.
        QFile settings(schema("VOBSettings_Bry10.json"));
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        tree.put(kSettings, settings.readAll().toStdString());
        tree.put(kTasks, R"({"TaskSettings":[]})");
        tree.put(kInventory, R"({"Devices":[]})");
    }

    QTemporaryDir m_dir;
    QDir m_saved;
    bool m_bry10 = false;
    RedfishTree tree;
    std::unique_ptr<CHOXAdapter> adapter;
    static std::vector<int> s_sleeps;
};

inline std::vector<int> NamespaceFixture::s_sleeps;
inline const char* const NamespaceFixture::kAgent = "/redfish/v1/systems/1/yxvob/";
inline const char* const NamespaceFixture::kSettings = "/redfish/v1/systems/1/yxvob/settings/";
inline const char* const NamespaceFixture::kTasks = "/redfish/v1/systems/1/yxvob/tasksettings/";
inline const char* const NamespaceFixture::kInventory = "/redfish/v1/systems/1/yxvob/systeminventory/";
inline const char* const NamespaceFixture::kOs = "/redfish/v1/systems/1/yxserversettings/firmwaredriverbaselinesettings/";
inline const char* const NamespaceFixture::kXJ = "/redfish/v1/systems/1/yxserversettings/tasksettings/";
inline const char* const NamespaceFixture::kQueue = "/redfish/v1/updateService/updatetaskqueue/";

#endif

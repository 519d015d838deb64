#ifndef PROCESSORSTATUSFIXTURE_H
#define PROCESSORSTATUSFIXTURE_H

#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "MoxsimControl.h"

#include <gtest/gtest.h>

#include <QDir>

#include <sys/stat.h>

#include <string>

// Reports of request states against the simulated processor: the agent's working
// folder, message ids of a Bry10 server, and reading back what the processor holds.
class ProcessorStatusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("/var/tmp/vob")));
        ASSERT_EQ(::chmod("/var/tmp/vob", 0700), 0);
        CGlobal::g_engineTmpDir.setPath(QStringLiteral("/var/tmp/vob"));
        m_bry10 = CGlobal::g_isBry10orHigher;
        CGlobal::g_isBry10orHigher = true;
        CHOXAdapter::Moxmsgid.clear();
    }
    void TearDown() override { CGlobal::g_isBry10orHigher = m_bry10; }

    void preset(const std::string& name)
    {
        Json::Value p(Json::objectValue);
        p["name"] = name;
        mox.require("preset", p);
        mox.setKnob("redfish_require_session", false);
    }

    Json::Value get(const std::string& path)
    {
        Json::Value a(Json::objectValue);
        a["path"] = path;
        return mox.require("redfish_get", a)["resource"];
    }

    MoxsimControl mox;
    bool m_bry10 = false;
};

#endif

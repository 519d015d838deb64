/*
 * Checks three static rules of the service manager with tables of input and expected answer:
 * whether a distribution uses the systemd layout, which process id a pid file's first line holds,
 * and whether a process is the agent's service. The rules take plain strings and bytes, so no
 * service, pid file or process is needed. SCOPED_TRACE names the failing row.
 */
#include "CYXToolsLinuxServiceManager.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

namespace {

TEST(ServiceManagerRules, LayoutFromNameAndVersion)
{
    // The name must match in case, and the version must read as one number: at least 7 for Red
    // Hat, at least 15 for SUSE. So "7" passes, 6.9 is too low and "7.2.1" is no number.
    const struct
    {
        const char* name;
        const char* version;
        bool systemd;
    } cases[] = {
        {"Red Hat Linux", "7.0", true},   {"Red Hat Linux", "6.9", false}, {"Red Hat Linux", "7", true},
        {"red hat linux", "8", false},    {"Red Hat Linux", "7.2.1", false}, {"Red Hat Linux", "", false},
        {"Red Hat Linux", " 8.1 ", true}, {"SUSE Linux", "15", true},      {"SUSE Linux", "14.9", false},
        {"SUSE Linux", "15.0.1", false},  {"VMware ESXi", "7.0.3", false}, {"Red Hat Linux", "nan", false},
        {"Red Hat Linux", "1e300", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.version);
        EXPECT_EQ(CYXToolsLinuxServiceManager::isSystemdLayout(QString::fromUtf8(c.name), QString::fromUtf8(c.version)),
                  c.systemd);
    }
}

TEST(ServiceManagerRules, PidFileFirstLine)
{
    // Zero means no usable id. The range ends at 2147483647, and one more gives 0.
    const struct
    {
        QByteArray line;
        qint64 pid;
    } cases[] = {
        {"4242\n", 4242}, {"  4242  \n", 4242}, {"\t17\r\n", 17}, {"", 0},     {"\n", 0},
        {"42x\n", 0},     {"-5\n", 0},          {"0\n", 0},       {"0x10", 0}, {"2147483647", 2147483647},
        {"2147483648", 0}, {"1 2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(CYXToolsLinuxServiceManager::pidFromFirstLine(c.line), c.pid);
    }
}

TEST(ServiceManagerRules, AgentServiceIdentity)
{
    const QString agent = QStringLiteral("/opt/vob/bin/vob");
    // Lengths are given because the arguments are separated by NUL bytes, where a plain literal
    // would be cut. The first argument after the program name decides, so "/status" followed by
    // "/svc" is refused.
    const struct
    {
        QString exe;
        QByteArray commandLine;
        bool agent;
    } cases[] = {
        {agent, QByteArray("/opt/vob/bin/vob\0/svc\0", 22), true},
        {agent, QByteArray("vob\0/svc\0", 9), true},
        {agent + QStringLiteral(" (deleted)"), QByteArray("vob\0/svc\0", 9), true},
        {agent, QByteArray("vob\0-/svc-x\0", 12), true},
        {agent, QByteArray("vob\0/status\0/svc\0", 18), false},
        {agent, QByteArray("vob\0", 4), false},
        {agent, QByteArray(), false},
        {QStringLiteral("/usr/bin/sleep"), QByteArray("sleep\0/svc\0", 11), false},
        {QStringLiteral("/opt/vob/bin/vob2"), QByteArray("vob\0/svc\0", 9), false},
        {QStringLiteral("/opt/vob/bin/vob (deleted) "), QByteArray("vob\0/svc\0", 9), false},
        {QString(), QByteArray("vob\0/svc\0", 9), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe.toStdString() + " " + QString::fromLatin1(c.commandLine).toStdString());
        EXPECT_EQ(CYXToolsLinuxServiceManager::isAgentServiceIdentity(c.exe, c.commandLine), c.agent);
    }
}

} // namespace

#include "CGlobal.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Runs one console read with stdin fed from the given bytes (then end of
// input) and stdout captured.
class ConsoleTest : public ::testing::Test
{
protected:
    void SetUp() override { m_savedStdin = dup(STDIN_FILENO); }
    void TearDown() override
    {
        dup2(m_savedStdin, STDIN_FILENO);
        close(m_savedStdin);
    }

    void feed(const QByteArray& bytes)
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], bytes.constData(), bytes.size()), bytes.size());
        close(fds[1]);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
    }

    int m_savedStdin = -1;
};

TEST_F(ConsoleTest, EntryEditingEchoAndEndOfInput)
{
    const struct
    {
        const char* name;
        QByteArray keys;
        bool echo;
        QString result;
        std::string shown; // after the prompt line
    } cases[] = {
        {"delete, echo off", "ab\x7f" "c\n", false, "ac", "\n"},
        {"delete, echo on", "ab\x7f" "c\n", true, "ac", "ab\b \bc\n"},
        {"delete on empty entry", "\x7f\x7fx\n", true, "x", "x\n"},
        {"stops at first newline", "one\ntwo\n", false, "one", "\n"},
        {"end of input ends entry", "abc", false, "abc", "\n"},
        {"no input at all", "", false, "", "\n"},
        {"bytes read as Latin-1", "caf\xe9\n", false, QString::fromUtf8("caf\xc3\xa9"), "\n"},
        {"blanks kept", "  a b  \n", false, "  a b  ", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed(c.keys);
        testing::internal::CaptureStdout();
        const QString entry = CGlobal::getContentFromConsole(QStringLiteral("Name:"), c.echo);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(entry, c.result);
        EXPECT_EQ(out, "Name:\n" + c.shown);
    }
}

TEST_F(ConsoleTest, PasswordPromptAndTrim)
{
    feed("  s3cret \n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(CGlobal::getPassword(QString()), "s3cret");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Password: \n\n");

    feed("pw\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(CGlobal::getPassword(QStringLiteral("MOX password:")), "pw");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MOX password:\n\n");
}

TEST_F(ConsoleTest, TerminalModesAreRestored)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    dup2(slave, STDIN_FILENO);

    termios before;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    ASSERT_TRUE(before.c_lflag & ICANON);
    ASSERT_EQ(write(master, "xy\x7fz\n", 5), 5);

    testing::internal::CaptureStdout();
    const QString entry = CGlobal::getContentFromConsole(QStringLiteral("Key:"), false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(entry, "xz");

    termios after;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    close(slave);
    close(master);
}

TEST(Console, PrintWritesUtf8AndOptionalNewline)
{
    testing::internal::CaptureStdout();
    CGlobal::printOnConsole(QString::fromUtf8("gr\xc3\xbc\xc3\x9f"), false);
    CGlobal::printOnConsole(QStringLiteral(" done"), true);
    CGlobal::printOnConsole(QStringLiteral("tool line"));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "gr\xc3\xbc\xc3\x9f done\ntool line\n");
}

} // namespace

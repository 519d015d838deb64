#include "CGlobal.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandMasking, PasswordTokensAreMaskedWhereTheParserWouldReadThem)
{
    const struct
    {
        const char* text;
        const char* masked;
    } cases[] = {
        {"/set MOXPASSWORD=secret", "/set MOXPASSWORD=<********>"},
        {"/set moxpassword=secret MoxPassword=other", "/set moxpassword=<********> MoxPassword=<********>"},
        // Everything after the first "=" goes, also what the parser would drop.
        {"-stage MOXUSERNAME=admin MOXPASSWORD=a=b=c", "-stage MOXUSERNAME=admin MOXPASSWORD=<********>"},
        {"/set MOXPASSWORD=", "/set MOXPASSWORD=<********>"},
        // Blanks kept as typed, empty tokens included.
        {"/set  MOXPASSWORD=s  POLLINGINTERVALINMINUTES=5", "/set  MOXPASSWORD=<********>  POLLINGINTERVALINMINUTES=5"},
        // Only a token whose name is exactly the password's is a password.
        {"/set MOXPASSWORDX=s XMOXPASSWORD=s", "/set MOXPASSWORDX=s XMOXPASSWORD=s"},
        {"/status MOXPASSWORD", "/status MOXPASSWORD"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CGlobal::maskCommandPasswords(QString::fromUtf8(c.text)), QString::fromUtf8(c.masked));
    }
}

} // namespace

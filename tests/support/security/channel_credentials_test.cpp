/*
 * Exercises the credential side of the library in three steps: scrambling a text and reading it
 * back, choosing credentials by type, and saving them to a file and loading them again. Encoded
 * texts are heap buffers that go back through FreeCredentialDataBuffer, and loaded credentials go
 * back through DwexFreeLoadedCredentials. The file tests work in a fresh temporary directory that
 * is removed after each one.
 */
#include "Dwex.h"
#include "DwexSec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns a failed decode into the visible text "<null>", so callers can compare strings without
// checking a pointer, and releases the decoded buffer before returning.
std::string decoded(const char* encoded)
{
    char* text = DecodeCredentialData(encoded);
    std::string s = text != nullptr ? text : "<null>";
    FreeCredentialDataBuffer(text);
    return s;
}

TEST(CredentialScrambler, RoundTripsAndVariesEachTime)
{
    for (const char* text : {"a", "admin", "p@ss w0rd with blanks", "\xc3\xa9t\xc3\xa9"}) {
        char* one = EncodeCredentialData(text);
        char* two = EncodeCredentialData(text);
        ASSERT_NE(one, nullptr);
        // The encoded form is base64 over the text plus 8 extra bytes, rounded up to whole groups
        // of three: "admin" gives (5 + 8 + 2) / 3 = 5 groups, hence 20 characters.
        EXPECT_EQ(strlen(one), 4 * ((strlen(text) + 8 + 2) / 3)) << text;
        EXPECT_STRNE(one, two);
        EXPECT_EQ(decoded(one), text);
        EXPECT_EQ(decoded(two), text);
        EXPECT_EQ(std::string(one).find(text), std::string::npos);
        FreeCredentialDataBuffer(one);
        FreeCredentialDataBuffer(two);
    }
    EXPECT_EQ(EncodeCredentialData(""), nullptr);
    EXPECT_EQ(EncodeCredentialData(nullptr), nullptr);
}

TEST(CredentialScrambler, DamagedTextsDecodeToNothing)
{
    char* good = EncodeCredentialData("operator");
    std::string altered = good;
    // Picks a replacement that is sure to differ from the current character, since writing a fixed
    // letter could leave the text unchanged.
    altered[2] = altered[2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(decoded(altered.c_str()), "<null>");
    EXPECT_EQ(decoded("AAAAAAA="), "<null>"); // 5 bytes: shorter than the check and random bytes
    EXPECT_EQ(decoded("not base64!"), "<null>");
    EXPECT_EQ(decoded(""), "<null>");
    FreeCredentialDataBuffer(good);
}

TEST(Credentials, UseCredentialsByType)
{
    DwexInitialize(nullptr);
    // Types 0 to 2 need no texts, 4 and 5 need both name and password, and 3 and 7 are known but
    // unsupported. Type 5 is accepted here with texts that are not valid encodings, so this call
    // does not decode them.
    struct Case {
        uint32_t type;
        bool texts;
        int expected;
    } cases[] = {
        {0, false, 0},  {1, false, 0},          {2, false, 0},          {3, true, EOPNOTSUPP},
        {4, true, 0},   {4, false, EINVAL},     {5, true, 0},           {5, false, EINVAL},
        {6, false, EINVAL}, {7, true, EOPNOTSUPP}, {8, true, EINVAL},
    };
    for (const Case& c : cases) {
        DWEX_CREDENTIALS cred = {};
        cred.Type = c.type;
        if (c.texts) {
            cred.pszUserName = "admin";
            cred.pszPassword = "secret";
        }
        EXPECT_EQ(DwexUseCredentials(&cred), c.expected) << "type " << c.type;
    }
    const uint8_t blob[4] = {1, 2, 3, 4};
    DWEX_CREDENTIALS cert = {};
    cert.Type = 6;
    cert.pCertificate = blob;
    cert.CertificateSize = 4;
    cert.pPrivateKey = blob;
    cert.PrivateKeySize = 4;
    // A complete certificate gets EOPNOTSUPP while the empty type 6 case above gets EINVAL, so
    // missing fields are reported ahead of missing support.
    EXPECT_EQ(DwexUseCredentials(&cert), EOPNOTSUPP);
    EXPECT_EQ(DwexUseCredentials(nullptr), EINVAL);
    DwexTerminate();
}

class CredentialFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and is
        // copied to dir only afterwards.
        char tmpl[] = "/tmp/credfileXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/creds";
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir, path;
};

TEST_F(CredentialFile, SavedPrivatelyEncodedAndLoadedBack)
{
    DWEX_CREDENTIALS cred = {};
    cred.Type = 4;
    cred.pszUserName = "admin";
    cred.pszPassword = "hunter2";
    ASSERT_EQ(DwexSaveCredentialsToFile(&cred, path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("# Management processor credentials\ncredfmt=encoded\nuser=", 0), 0u) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos);

    DWEX_CREDENTIALS loaded = {};
    ASSERT_EQ(DwexLoadCredentialsFromFile(&loaded, path.c_str()), 0);
    // Saved as type 4 but loaded as type 5, because the file holds encoded texts and the loader
    // hands them over still encoded.
    EXPECT_EQ(loaded.Type, 5u);
    EXPECT_EQ(decoded(loaded.pszUserName), "admin");
    EXPECT_EQ(decoded(loaded.pszPassword), "hunter2");
    DwexFreeLoadedCredentials(&loaded);
}

TEST_F(CredentialFile, ReplacesALinkInsteadOfWritingThroughIt)
{
    std::string victim = dir + "/victim";
    { std::ofstream(victim) << "keep"; }
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    DWEX_CREDENTIALS cred = {};
    cred.Type = 4;
    cred.pszUserName = "u";
    cred.pszPassword = "p";
    ASSERT_EQ(DwexSaveCredentialsToFile(&cred, path.c_str()), 0);
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep");
    struct stat st;
    // lstat does not follow links, so this shows that the link itself gave way to a regular file.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(CredentialFile, PlainFormatAndCommentsAreRead)
{
    { std::ofstream(path) << "# comment\n; another\ncredfmt=plain\nuser = admin\npassword=s3cret\n"; }
    DWEX_CREDENTIALS loaded = {};
    ASSERT_EQ(DwexLoadCredentialsFromFile(&loaded, path.c_str()), 0);
    EXPECT_EQ(loaded.Type, 4u);
    EXPECT_STREQ(loaded.pszUserName, "admin");
    EXPECT_STREQ(loaded.pszPassword, "s3cret");
    DwexFreeLoadedCredentials(&loaded);
    { std::ofstream(path) << "user=admin\npassword=x\n"; }
    // Without a credfmt line the loader cannot tell plain from encoded texts and refuses the file.
    EXPECT_EQ(DwexLoadCredentialsFromFile(&loaded, path.c_str()), EINVAL);
}

} // namespace

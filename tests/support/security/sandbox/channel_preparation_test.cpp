/*
 * Runs the channel library against a sandbox device and judges it by the packets the device
 * recorded. The first exchange on a channel prepares it: status, certificate, key agreement and
 * login go out ahead of the caller's own command, and which of them appear depends on the preset
 * and the credentials. Tests therefore choose preset and account first, ping to trigger the
 * preparation, and then read the traffic by device number. The parameterized tests cover the
 * presets, and the others cover login results and the security queries.
 */
#include "ChannelSandbox.h"
#include "DwexSec.h"

#include <cerrno>

namespace {

constexpr uint16_t kStatus = 0x0002, kCertificate = 0x0140, kKeyAgreement = 0x0141, kLogin = 0x0078,
                   kPing = 0x0FFF, kCredentialCheck = 0x0124;

struct PresetCase {
    const char* name;
    int state;             // security state asked of the preset, 0 for its own
    int pingResult;        // first exchange, which prepares the channel
    bool keyed;            // protected traffic after preparation
    int method;            // key agreement method byte, -1 when none is sent
};

// GoogleTest finds this by argument lookup and uses it to print the parameter in failure messages
// instead of raw bytes.
void PrintTo(const PresetCase& c, std::ostream* os)
{
    *os << c.name << "/" << c.state;
}

class Preparation : public ChannelSandbox, public ::testing::WithParamInterface<PresetCase>
{
protected:
    void applyPreset()
    {
        Json::Value extra(Json::objectValue);
        if (GetParam().state != 0)
            extra["state"] = GetParam().state;
        preset(GetParam().name, extra);
    }

    // A failed ASSERT here leaves only this helper, so the calling test goes on with whatever
    // credentials were set before.
    void useAccount(const char* user, const char* password)
    {
        DWEX_CREDENTIALS cred = {};
        cred.Type = DWEX_CRED_PLAIN;
        cred.pszUserName = user;
        cred.pszPassword = password;
        ASSERT_EQ(DwexUseCredentials(&cred), 0);
    }

    // Prepares a purpose-0 channel by pinging it; the device it holds is in `device`.
    DWEX_CHANNEL* prepared(int expected, int& device)
    {
        DWEX_CHANNEL* ch = openChannel(0);
        EXPECT_EQ(DwexPing(ch), expected);
        device = ch->channelNumber; // -1 after a failed preparation, which closes the device
        return ch;
    }

    const WirePacket* firstRequest(int device, uint16_t command)
    {
        // Static so that the returned pointer outlives the call. The next call refills the vector,
        // so a packet must be used before another one is asked for.
        static std::vector<WirePacket> all;
        all = traffic(device);
        for (const WirePacket& p : all)
            if (p.dir == "in" && p.command() == command)
                return &p;
        return nullptr;
    }
};

TEST_P(Preparation, DeviceSeesStatusCertificateKeyAgreementInOrder)
{
    const PresetCase& c = GetParam();
    applyPreset();
    DwexInitialize(nullptr);
    useAccount("admin", "secret");
    int device = -1;
    DWEX_CHANNEL* ch = prepared(c.pingResult, device);
    ASSERT_NE(ch, nullptr);

    // The negotiated method decides the sequence. Where none is sent, the ping result tells a
    // refused device, which sees only two status requests, from a plain one, which sees just the
    // ping.
    std::vector<uint16_t> expected;
    if (c.method >= 0)
        expected = {kStatus, kCertificate, kKeyAgreement, kLogin, kPing};
    else if (c.pingResult != 0)
        expected = {kStatus, kStatus}; // the support probe, then refused before the certificate
    else
        expected = {kPing};   // nothing to secure: the ping goes first
    EXPECT_EQ(requestCommands(device), expected);

    if (c.method >= 0) {
        const WirePacket* agreement = firstRequest(device, kKeyAgreement);
        ASSERT_NE(agreement, nullptr);
        ASSERT_EQ(agreement->bytes.size(), 901u);
        // The method is the last byte of the 901-byte request, at index 900.
        EXPECT_EQ(agreement->bytes[900], c.method);
        EXPECT_EQ(agreement->flags(), 1);
        // This call invalidates agreement, which is not used from here on.
        const WirePacket* login = firstRequest(device, kLogin);
        ASSERT_NE(login, nullptr);
        // The plain login of 268 bytes grows by the 32-byte token and the 16-byte tag to 316.
        EXPECT_EQ(login->length(), 268 + 48);
        EXPECT_EQ(login->flags() & 1, 1);
        const std::string wire(login->bytes.begin(), login->bytes.end());
        EXPECT_EQ(wire.find("secret"), std::string::npos);
        uint32_t privileges = 0;
        EXPECT_EQ(DwexGetUserPrivileges(&privileges), 0);
        EXPECT_EQ(privileges, 0x1Fu);
    }
}

// A fixture name of its own lets these tests run with a different list of presets from the
// Preparation tests.
class Prepared : public Preparation
{
};

TEST_P(Prepared, ProtectedExchangesBothWays)
{
    const PresetCase& c = GetParam();
    applyPreset();
    int device = -1;
    DWEX_CHANNEL* ch = prepared(0, device);
    // Drops the preparation packets, so the counts below see only the three exchanges.
    clearTraffic();
    // The check command is answered on plain channels as well as on keyed ones.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(exchange(ch, kCredentialCheck, 8, 24), 0);
    std::vector<WirePacket> wire = traffic(device);
    int requests = 0, replies = 0;
    for (const WirePacket& p : wire) {
        if (p.dir != "in" && p.dir != "out")
            continue;
        (p.dir == "in" ? requests : replies)++;
        EXPECT_EQ(p.flags() & 1, c.keyed ? 1 : 0);
        EXPECT_EQ(p.bytes.size(), p.length());
        if (c.keyed) {
            // Requests carry token and tag, replies only the tag: 8 + 48 = 56 bytes in and 24 + 16
            // = 40 bytes out.
            EXPECT_EQ(p.length(), p.dir == "in" ? 8 + 48 : 24 + 16);
        }
    }
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(replies, 3);
    if (c.keyed) {
        Json::Value sec = mox.require("security")["devices"][std::to_string(device)];
        EXPECT_EQ(sec["bad_tags_in"].asInt(), 0);
        EXPECT_TRUE(sec["keyed"].asBool());
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, so gen5-rsa with state 3
// becomes gen5_rsa_3. The state keeps the three gen5-rsa cases distinct.
std::string presetName(const ::testing::TestParamInfo<PresetCase>& info)
{
    std::string n = std::string(info.param.name) + "_" + std::to_string(info.param.state);
    for (char& ch : n)
        if (ch == '-')
            ch = '_';
    return n;
}

const PresetCase kRsa3{"gen5-rsa", 3, 0, true, 0}, kRsa4{"gen5-rsa", 4, 0, true, 0}, kRsa5{"gen5-rsa", 5, 0, true, 0},
    kEcdhe{"gen5-ecdhe", 0, 0, true, 1}, kEcdheOld{"gen5-ecdhe-old", 0, EACCES, true, -1},
    kLegacy{"legacy", 0, 0, false, -1};

INSTANTIATE_TEST_SUITE_P(Presets, Preparation, ::testing::Values(kRsa3, kRsa4, kRsa5, kEcdhe, kEcdheOld, kLegacy),
                         presetName);
// kEcdheOld is left out because its first ping fails, while the Prepared test needs one that
// succeeds.
INSTANTIATE_TEST_SUITE_P(Presets, Prepared, ::testing::Values(kRsa3, kRsa4, kRsa5, kEcdhe, kLegacy), presetName);

// Its tests use TEST_F and have no parameter, so they must not call applyPreset, which reads
// GetParam. They call preset directly or keep the sandbox's default.
class Login : public Preparation
{
};

TEST_F(Login, WrongPasswordFailsThePreparation)
{
    DwexInitialize(nullptr);
    useAccount("admin", "wrong");
    int device = -1;
    prepared(EACCES, device);
    uint32_t privileges = 0;
    // The privileges query repeats the login's refusal instead of returning a value from a failed
    // login.
    EXPECT_EQ(DwexGetUserPrivileges(&privileges), EACCES);
}

TEST_F(Login, RequiredLoginRefusesAChannelWithoutOne)
{
    Json::Value extra(Json::objectValue);
    extra["login_policy"] = "required";
    preset("gen5-rsa", extra);
    DwexInitialize(nullptr);
    EXPECT_EQ(DwexVerifyCredentials(), EACCES); // no account given: no token
    useAccount("admin", "secret");
    EXPECT_EQ(DwexVerifyCredentials(), 0);
    EXPECT_EQ(DwexHasCredentials(), 1);
}

// A processor that takes any password at the login and refuses a wrong one
// only in the credential check's status word: the check says not valid.
TEST_F(Login, CredentialCheckRefusedInItsStatusWord)
{
    Json::Value on(Json::objectValue);
    on["name"] = "password_at_check";
    on["value"] = true;
    mox.require("knob", on);
    DwexInitialize(nullptr);
    // The right password stands between two wrong ones, so an earlier verdict must not stick in
    // either direction. The last one is a prefix of the right password and must still fail.
    struct {
        const char* password;
        int verdict;
    } const cases[] = {{"wrong", EACCES}, {"secret", 0}, {"secre", EACCES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        useAccount("admin", c.password);
        EXPECT_EQ(DwexVerifyCredentials(), c.verdict);
        uint32_t privileges = 0;
        EXPECT_EQ(DwexGetUserPrivileges(&privileges), c.verdict);
    }
}

TEST_F(Login, CredentialsOfTypeNoneSkipTheLogin)
{
    DwexInitialize(nullptr);
    DWEX_CREDENTIALS none = {};
    none.Type = DWEX_CRED_NONE;
    ASSERT_EQ(DwexUseCredentials(&none), 0);
    int device = -1;
    DWEX_CHANNEL* ch = prepared(0, device);
    // The channel is still keyed, but no login request is sent, so the token checked below stays
    // at zero.
    EXPECT_EQ(requestCommands(device), (std::vector<uint16_t>{kStatus, kCertificate, kKeyAgreement, kPing}));
    const uint8_t zero[32] = {};
    EXPECT_EQ(memcmp(ch->securityContext + DWEXSEC_CTX_TOKEN, zero, 32), 0);
}

TEST_F(Login, SecuritySupportAnswers)
{
    DwexInitialize(nullptr);
    EXPECT_EQ(DwexIsSecuritySupported(), 1);
    EXPECT_EQ(DwexIsSecurityRequired(), 0); // state 3
    EXPECT_EQ(DwexGetSecuritySupport(), 2);
    EXPECT_EQ(DwexHasCredentials(), 0);
    Json::Value extra(Json::objectValue);
    extra["state"] = 4;
    // The preset changes while the library stays initialized, and the next answers must already
    // follow the new state.
    preset("gen5-rsa", extra);
    EXPECT_EQ(DwexIsSecurityRequired(), 1);
    EXPECT_EQ(DwexGetSecuritySupport(), 3);
    DwexDisableSecurity();
    // Disabling security overrides what the device reports: the same device now gives 1 instead of
    // 3, and verification is refused as unsupported.
    EXPECT_EQ(DwexGetSecuritySupport(), 1);
    EXPECT_EQ(DwexVerifyCredentials(), EOPNOTSUPP);
    DwexTerminate();
}

} // namespace

// Arbitrary bytes as the processor's answers while a channel is keyed and logged
// in: the status reply, the certificate reply (certificate, EC key, signature and
// their length fields), the key agreement and login replies must never crash or
// read outside a buffer, whatever they claim.
#include "Dwex.h"
#include "DwexSec.h"
#include "FuzzQueuedReplies.h"

#include <vector>

namespace {

// The sequence numbers of the preparation's exchanges, in their order.
const uint16_t kSequences[] = {DWEX_SEQ_STATUS_PROBE, DWEX_SEQ_CERTIFICATE, DWEX_SEQ_KEY_AGREEMENT,
                               DWEX_SEQ_LOGIN};

void useCredentials(bool login)
{
    DWEX_CREDENTIALS cred = {};
    cred.Type = login ? DWEX_CRED_PLAIN : DWEX_CRED_NONE;
    cred.pszUserName = "admin";
    cred.pszPassword = "secret";
    DwexUseCredentials(&cred);
}

} // namespace

// Input: one flags byte (bit 0: log in with a user name and password; bit 1:
// keep the replies' own sequence numbers), then replies, each a 16-bit length
// and that many bytes, answered in turn.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQueuedReplies::startModule();
    if (size < 1)
        return 0;
    const bool login = data[0] & 1;
    const bool ownSequences = data[0] & 2;
    std::vector<std::vector<uint8_t>> replies = FuzzQueuedReplies::split(data, size, 1, 6);
    for (size_t i = 0; i < replies.size() && i < sizeof kSequences / sizeof kSequences[0]; ++i) {
        if (!ownSequences && replies[i].size() >= 4) {
            replies[i][2] = kSequences[i] & 0xFF;
            replies[i][3] = kSequences[i] >> 8;
        }
    }
    FuzzQueuedReplies::Device device(replies);
    if (!device.ok())
        return 0;

    // A processor of generation 5 as far as the channel record is concerned, so
    // that it gets its security context; the status reply decides the rest.
    DWEXSEC::s_Generation = 5;
    useCredentials(login);
    DWEX_CHANNEL* ch = nullptr;
    if (DwexCreate(&ch) != 0 || ch->securityContext == nullptr) {
        if (ch != nullptr)
            DwexClose(ch);
        return 0;
    }
    device.attach(ch);
    DwexSetRecvTimeout(ch, 1);

    // The preparation's own steps, as the channel runs them.
    ch->preparing = 1;
    ch->negotiationPending = 1;
    if (DwexSec_NegotiateEncryption(ch) == 0) {
        ch->negotiationPending = 0;
        DwexSec_Authenticate(ch);
    }
    ch->preparing = 0;

    DwexClose(ch);
    return 0;
}

// Channel security: preparing a channel, key agreement, login and packet protection.
#include "DwexSec.h"

#include "DwexChannel.h"
#include "UAlloc.h"

#include <mbedtls/cipher.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/entropy.h>
#include <mbedtls/gcm.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha512.h>
#include <mbedtls/x509_crt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace DWEXSEC {

// Secures channels to the processor with a status probe, key agreement, login and AES-GCM packet
// protection. DwexSec_Initialize has to seed the random generator and DwexSec_CreateChannel has to
// provide the cipher before DwexSec_NegotiateEncryption can store key and IVs in the channel's
// security context. DwexSec_Authenticate then turns the stored credentials into a token, which
// DwexSec_PrepareSendPacket appends to each packet it seals; DwexSec_ProcessRecvPacket opens the
// replies. Status values, credentials, privileges and the disable switch are process-wide, while
// keys, IV counters and tokens belong to one channel.
uint32_t s_Generation = 0;
uint32_t s_PackedVersion = 0;
uint32_t s_SecurityState = 0;

// Neither array ends in a NUL: deriveChannelKey copies exactly 8 and 14 bytes to fixed offsets, so
// another length would change the derived key.
const char kKdfLabel[8] = {'H', 'C', 'H', 'A', 'N', 'K', 'E', 'Y'};
const char kKdfContext[14] = {'h', 'o', 's', 't', '-', 'c', 'h', 'a', 'n', 'n', 'e', 'l', '/', '1'};

} // namespace DWEXSEC

namespace {

using DWEX::PACKET;

constexpr uint16_t kCmdStatus = 0x0002;
constexpr uint16_t kCmdCredentialCheck = 0x0124;
constexpr uint16_t kCmdCertificate = 0x0140;
constexpr uint16_t kCmdKeyAgreement = 0x0141;
constexpr uint16_t kCmdLogin = 0x0078;
constexpr uint16_t kCmdPing = 0x0FFF;

constexpr uint32_t kStatusReplySize = 100;
// Follows from the layout below: the signature field starts at 3346 and has 256 bytes.
constexpr uint32_t kCertReplySize = 3602;
constexpr uint32_t kKeyAgreementSize = 901;
constexpr uint32_t kKeyAgreementReplySize = 28;
// 12 bytes up to the name, then two 128-byte fields for name and password.
constexpr uint32_t kLoginSize = 268;
// The 32-byte token starts at 24, which makes 56.
constexpr uint32_t kLoginReplySize = 56;
// Packed as in DWEXSEC::UpdateStatus: generation 5 on top, then reply byte 17 = 1 and reply byte
// 16 = 30, with the low byte zero.
constexpr uint32_t kMinEcdhePackedVersion = 0x05011E00;

// Certificate reply layout.
constexpr uint32_t kCertLenAt = 12, kCertAt = 14, kEcLenAt = 3086, kEcAt = 3088, kSigLenAt = 3344, kSigAt = 3346;
// Key agreement request layout.
constexpr uint32_t kKeyDataLenAt = 8, kKeyDataAt = 10, kCbcIvAt = 266, kBlockLenAt = 284, kBlockAt = 286,
                   kSendIvAt = 884, kMethodAt = 900;
// The room between kKeyDataAt (10) and kCbcIvAt (266).
constexpr uint32_t kMaxKeyData = 256;

mbedtls_entropy_context g_entropy;
mbedtls_ctr_drbg_context g_drbg;
// False until seeding succeeds; DwexSec_NegotiateEncryption returns EIO meanwhile.
bool g_rngReady = false;
bool g_disabled = false;
// Zero also stands for "not known yet" and makes DwexGetUserPrivileges run a check.
uint32_t g_privileges = 0;

// Holds the type DEFAULT, NONE, SYSTEM_SERVICE or ENCODED; plain input is scrambled first and then
// kept as ENCODED. The texts are owned here and released by clearCredentials.
struct StoredCredentials {
    uint32_t type = DWEX_CRED_DEFAULT;
    char* user = nullptr; // scrambled
    char* password = nullptr;
};
StoredCredentials g_credentials;

// Wipes and frees both texts, then falls back to type DEFAULT with null pointers, so repeated
// calls do no harm.
void clearCredentials()
{
    FreeCredentialDataBuffer(g_credentials.user);
    FreeCredentialDataBuffer(g_credentials.password);
    g_credentials = StoredCredentials();
}

char* copyText(const char* text)
{
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(umalloc(n));
    memcpy(copy, text, n);
    return copy;
}

int random(uint8_t* out, size_t n)
{
    return mbedtls_ctr_drbg_random(&g_drbg, out, n) == 0 ? 0 : EIO;
}

// Overwrites secrets with 0xFF; volatile so the stores survive optimisation.
void wipe(void* p, size_t n)
{
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        v[i] = 0xFF;
}

// Types up to 5 map to fixed generations, for example 3 to 1 and 5 to 3. Above that, byte 71 gives
// the generation itself, with 3 standing in when it is zero.
uint32_t generationFromStatus(const PACKET* reply)
{
    const uint8_t type = reply->Bytes()[68];
    if (type < 4)
        return 1;
    if (type == 4)
        return 2;
    if (type == 5)
        return 3;
    const uint8_t gen = reply->Bytes()[71];
    return gen != 0 ? gen : 3;
}

int exchange(DWEX_CHANNEL* ch, PACKET* request, uint8_t* reply, uint32_t capacity, int32_t timeoutMs)
{
    return DwexPacketExchangeSpecifyTimeout(ch, request, reinterpret_cast<PACKET*>(reply), capacity, timeoutMs);
}

mbedtls_gcm_context* cipherOf(DWEX_CHANNEL* ch)
{
    return static_cast<mbedtls_gcm_context*>(ch->cipher);
}

// Advances the last 4 of the 12 IV bytes, in host byte order and wrapping to 0 after 2^32 - 1. GCM
// must not see the same IV twice under one key, so each packet needs its own value. memcpy is used
// because the address need not be aligned.
void incrementCounter(uint8_t* at)
{
    uint32_t v;
    memcpy(&v, at, 4);
    ++v;
    memcpy(at, &v, 4);
}

// Draws the 64 key bytes locally, encrypts them with a one-time AES-256-CBC key and encrypts that
// key with the certificate's RSA key. The request then carries both results and the CBC IV. The
// key bytes already stand in the security context when a later step fails, but the cipher is keyed
// only after the processor accepts the request.
int rsaKeyTransport(DWEX_CHANNEL* ch, mbedtls_pk_context* pk, PACKET* request)
{
    if (!mbedtls_pk_can_do(pk, MBEDTLS_PK_RSA))
        return EACCES;
    uint8_t* ctx = ch->securityContext;
    uint8_t transportKey[32];
    uint8_t iv[16];
    uint8_t block[80];
    uint8_t keyData[1024];
    size_t blockLen = 0;
    size_t keyDataLen = 0;
    int rc = random(ctx + DWEXSEC_CTX_KEY, 64);
    if (rc == 0)
        rc = random(transportKey, sizeof transportKey);
    if (rc == 0)
        rc = random(iv, sizeof iv);

    if (rc == 0) {
        mbedtls_cipher_context_t cbc;
        mbedtls_cipher_init(&cbc);
        uint8_t ivCopy[16];
        memcpy(ivCopy, iv, sizeof iv);
        // The 64 bytes already fill whole AES blocks, so PKCS7 adds a full block of 16; anything
        // but 80 bytes is treated as an error.
        if (mbedtls_cipher_setup(&cbc, mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_256_CBC)) != 0 ||
            mbedtls_cipher_set_padding_mode(&cbc, MBEDTLS_PADDING_PKCS7) != 0 ||
            mbedtls_cipher_setkey(&cbc, transportKey, 256, MBEDTLS_ENCRYPT) != 0 ||
            mbedtls_cipher_crypt(&cbc, ivCopy, sizeof ivCopy, ctx + DWEXSEC_CTX_KEY, 64, block, &blockLen) != 0 ||
            blockLen != sizeof block)
            rc = EIO;
        mbedtls_cipher_free(&cbc);
    }
    // keyData is larger than the request field, so an RSA key above 2048 bits encrypts and is then
    // refused for its length.
    if (rc == 0 && (mbedtls_pk_encrypt(pk, transportKey, sizeof transportKey, keyData, &keyDataLen, sizeof keyData,
                                       mbedtls_ctr_drbg_random, &g_drbg) != 0 ||
                    keyDataLen > kMaxKeyData))
        rc = EACCES;
    // Wiped before rc is examined, so the error paths do not leave the one-time key on the stack.
    wipe(transportKey, sizeof transportKey);
    if (rc != 0)
        return rc;

    request->Set16(kKeyDataLenAt, static_cast<uint16_t>(keyDataLen));
    memcpy(request->Bytes() + kKeyDataAt, keyData, keyDataLen);
    memcpy(request->Bytes() + kCbcIvAt, iv, sizeof iv);
    request->Set16(kBlockLenAt, static_cast<uint16_t>(blockLen));
    memcpy(request->Bytes() + kBlockAt, block, blockLen);
    // Method 0 marks RSA key transport; ecdheAgreement writes 1.
    request->Bytes()[kMethodAt] = 0;
    return 0;
}

// Channel key from the ECDHE shared secret: one round of an HMAC-SHA-512 counter KDF
// keyed with SHA-384(secret) padded to 64 bytes.
void deriveChannelKey(const uint8_t* secret, size_t secretLen, uint8_t* key)
{
    // SHA-384 fills the first 48 bytes and the other 16 stay zero.
    uint8_t k0[64] = {};
    mbedtls_sha512_ret(secret, secretLen, k0, 1);
    uint8_t input[31] = {};
    // The 31 bytes are the counter 1 in 0-3, the label in 4-11, a zero separator at 12, the
    // context in 13-26 and the output length of 512 bits in 27-30.
    input[0] = 1;
    memcpy(input + 4, DWEXSEC::kKdfLabel, 8);
    memcpy(input + 13, DWEXSEC::kKdfContext, 14);
    const uint32_t bits = 512;
    memcpy(input + 27, &bits, 4);
    uint8_t out[64];
    mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA512), k0, sizeof k0, input, sizeof input, out);
    // Only the first half of the 64-byte output becomes the AES-256 key.
    memcpy(key, out, 32);
    wipe(k0, sizeof k0);
    wipe(input, sizeof input);
    wipe(out, sizeof out);
}

// Checks the signature on the processor's P-384 point, creates an own key pair and derives the
// channel key from the shared secret. The request carries only the own public point.
int ecdheAgreement(DWEX_CHANNEL* ch, mbedtls_pk_context* pk, const PACKET* cert, PACKET* request)
{
    const uint16_t ecLen = cert->Get16(kEcLenAt);
    const uint16_t sigLen = cert->Get16(kSigLenAt);
    // Each field has 256 bytes (3344 - 3088 and 3602 - 3346); the lengths come from the reply and
    // must be checked before they are used for reading.
    if (ecLen == 0 || ecLen > kSigLenAt - kEcAt || sigLen == 0 || sigLen > kCertReplySize - kSigAt)
        return EACCES;
    const uint8_t* ecPoint = cert->Bytes() + kEcAt;
    uint8_t digest[64];
    mbedtls_sha512_ret(ecPoint, ecLen, digest, 0);
    // The signature must match the certificate's key before the point enters any calculation.
    if (mbedtls_pk_verify(pk, MBEDTLS_MD_SHA512, digest, sizeof digest, cert->Bytes() + kSigAt, sigLen) != 0)
        return EACCES;

    mbedtls_ecp_group grp;
    mbedtls_mpi d, z;
    mbedtls_ecp_point q, peer;
    mbedtls_ecp_group_init(&grp);
    mbedtls_mpi_init(&d);
    mbedtls_mpi_init(&z);
    mbedtls_ecp_point_init(&q);
    mbedtls_ecp_point_init(&peer);
    uint8_t pub[kMaxKeyData];
    size_t pubLen = 0;
    uint8_t secret[48];
    int rc = EACCES;
    // The steps run in this order and stop at the first failure, leaving rc at EACCES. The peer's
    // point must be on the curve before the own private value is combined with it.
    if (mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP384R1) == 0 &&
        mbedtls_ecp_point_read_binary(&grp, &peer, ecPoint, ecLen) == 0 && mbedtls_ecp_check_pubkey(&grp, &peer) == 0 &&
        mbedtls_ecdh_gen_public(&grp, &d, &q, mbedtls_ctr_drbg_random, &g_drbg) == 0 &&
        mbedtls_ecp_point_write_binary(&grp, &q, MBEDTLS_ECP_PF_UNCOMPRESSED, &pubLen, pub, sizeof pub) == 0 &&
        mbedtls_ecdh_compute_shared(&grp, &z, &peer, &d, mbedtls_ctr_drbg_random, &g_drbg) == 0) {
        const size_t secretLen = mbedtls_mpi_size(&z);
        if (secretLen <= sizeof secret && mbedtls_mpi_write_binary(&z, secret, secretLen) == 0) {
            deriveChannelKey(secret, secretLen, ch->securityContext + DWEXSEC_CTX_KEY);
            // ECDHE yields just the 32-byte key, so the second half of the key area is cleared
            // instead of keeping older bytes.
            memset(ch->securityContext + DWEXSEC_CTX_KEY_EXTRA, 0, 32);
            rc = 0;
        }
        wipe(secret, sizeof secret);
    }
    // Reached on success and failure alike, so the private value and the shared secret are
    // released either way.
    mbedtls_mpi_free(&d);
    mbedtls_mpi_free(&z);
    mbedtls_ecp_point_free(&q);
    mbedtls_ecp_point_free(&peer);
    mbedtls_ecp_group_free(&grp);
    if (rc != 0)
        return rc;

    // An uncompressed P-384 point takes 1 + 48 + 48 = 97 bytes, well inside the 256-byte field.
    request->Set16(kKeyDataLenAt, static_cast<uint16_t>(pubLen));
    memcpy(request->Bytes() + kKeyDataAt, pub, pubLen);
    request->Bytes()[kMethodAt] = 1;
    return 0;
}

// The GCM context keeps its own key schedule, so a new key in the security context has no effect
// until this runs again.
int keyCipher(DWEX_CHANNEL* ch)
{
    return mbedtls_gcm_setkey(cipherOf(ch), MBEDTLS_CIPHER_ID_AES, ch->securityContext + DWEXSEC_CTX_KEY, 256) == 0
               ? 0
               : EIO;
}

// Opens one protected packet from in to out. The header is copied as it is, with Length reduced by
// the tag; outLength is set only when the tag matches.
int processInto(DWEX_CHANNEL* ch, const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength)
{
    const auto* packet = reinterpret_cast<const PACKET*>(in);
    const uint32_t length = packet->Length;
    // Length comes from the packet, so it must fit the bytes received and leave room for header
    // and tag before the subtractions below.
    if (inLength < length || length < DWEX::PACKET_HEADER_SIZE + DWEXSEC_TAG_SIZE)
        return EPROTO;
    // With Length 100 the plain packet has 84 bytes and the tag lies in bytes 84 to 99.
    const uint32_t plainLength = length - DWEXSEC_TAG_SIZE;
    memcpy(out, in, DWEX::PACKET_HEADER_SIZE);
    reinterpret_cast<PACKET*>(out)->Length = static_cast<uint16_t>(plainLength);
    uint8_t* ctx = ch->securityContext;
    int rc = mbedtls_gcm_auth_decrypt(cipherOf(ch), plainLength - DWEX::PACKET_HEADER_SIZE, ctx + DWEXSEC_CTX_RECV_IV,
                                      12, nullptr, 0, in + plainLength, DWEXSEC_TAG_SIZE,
                                      in + DWEX::PACKET_HEADER_SIZE, out + DWEX::PACKET_HEADER_SIZE);
    // Advances even when the tag did not match, so a rejected packet uses up its IV too. Packets
    // refused above for their length do not count.
    incrementCounter(ctx + DWEXSEC_CTX_RECV_COUNTER);
    if (rc != 0)
        return EACCES;
    *outLength = plainLength;
    return 0;
}

} // namespace

namespace DWEXSEC {

// Probes the processor and replaces the three shared status values together, after the reply has
// been accepted. On failure the previous values remain, which DwexIsSecurityRequired relies on.
int UpdateStatus(DWEX_CHANNEL* channel)
{
    alignas(8) uint8_t request[8] = {};
    alignas(8) uint8_t reply[kStatusReplySize] = {};
    auto* req = reinterpret_cast<PACKET*>(request);
    req->SetHeader(8, DWEX_SEQ_STATUS_PROBE, kCmdStatus, 0, 0);
    int rc;
    if (channel != nullptr) {
        rc = exchange(channel, req, reply, sizeof reply, 30000);
    } else {
        DWEX::Channel probe(8);
        rc = probe.LastStatus();
        if (rc == 0)
            rc = exchange(probe.Handle(), req, reply, sizeof reply, 30000);
        probe.Close();
    }
    if (rc != 0)
        return rc;
    const auto* rep = reinterpret_cast<const PACKET*>(reply);
    if (rep->Get32(8) != 0)
        return ENOEXEC;
    const uint32_t generation = generationFromStatus(rep);
    s_Generation = generation;
    // Generation 5 with reply[16] = 30 and reply[17] = 1 gives 0x05011E00. With the generation on
    // top, versions compare as plain integers.
    s_PackedVersion = static_cast<uint32_t>(reply[16]) << 8 | static_cast<uint32_t>(reply[17]) << 16 |
                      (generation & 0xFF) << 24;
    // Up to generation 4 byte 72 is not used; the fixed 3 stays below the "required" threshold in
    // DwexIsSecurityRequired.
    s_SecurityState = generation > 4 ? reply[72] : 3;
    return 0;
}

} // namespace DWEXSEC

// A failed seeding is not reported here but shows up later as EIO from
// DwexSec_NegotiateEncryption. Security that was disabled is enabled again.
void DwexSec_Initialize()
{
    mbedtls_entropy_init(&g_entropy);
    mbedtls_ctr_drbg_init(&g_drbg);
    static const unsigned char personalisation[] = "libyxsrv";
    // The length 8 leaves out the string's terminating NUL.
    g_rngReady = mbedtls_ctr_drbg_seed(&g_drbg, mbedtls_entropy_func, &g_entropy, personalisation, 8) == 0;
    g_disabled = false;
}

// Drops the generator, credentials and privileges; the status values of the last probe stay.
// DwexSec_Initialize must run again before another key agreement.
void DwexSec_Terminate()
{
    mbedtls_ctr_drbg_free(&g_drbg);
    mbedtls_entropy_free(&g_entropy);
    g_rngReady = false;
    clearCredentials();
    g_privileges = 0;
}

uint32_t DwexSec_GetContextSize()
{
    return DWEX_SECURITY_CONTEXT_SIZE;
}

// Expects channel->securityContext to point to DWEX_SECURITY_CONTEXT_SIZE bytes already. The
// cipher gets no key here; keyCipher sets it at the end of the negotiation.
int DwexSec_CreateChannel(DWEX_CHANNEL* channel)
{
    memset(channel->securityContext, 0, DWEX_SECURITY_CONTEXT_SIZE);
    auto* gcm = static_cast<mbedtls_gcm_context*>(malloc(sizeof(mbedtls_gcm_context)));
    if (gcm == nullptr)
        return ENOMEM;
    mbedtls_gcm_init(gcm);
    channel->cipher = gcm;
    return 0;
}

// Overwrites keys, IVs and token but leaves the context's memory to its owner. The nulled cipher
// pointer lets a second call pass.
void DwexSec_CloseChannel(DWEX_CHANNEL* channel)
{
    if (channel->securityContext != nullptr)
        memset(channel->securityContext, 0xFF, DWEX_SECURITY_CONTEXT_SIZE);
    if (channel->cipher != nullptr) {
        mbedtls_gcm_free(cipherOf(channel));
        free(channel->cipher);
        channel->cipher = nullptr;
    }
}

bool DwexSec_ShouldEncryptPacket(const DWEX::PACKET* packet)
{
    if (packet->ServiceId != 0)
        return false;
    // The top bit is masked off, so 0x8140 counts as 0x0140. Status, certificate and key agreement
    // have to travel in the clear because the negotiation uses them before a key exists.
    switch (packet->Command & 0x7FFF) {
    case kCmdStatus:
    case kCmdCertificate:
    case kCmdKeyAgreement:
    case kCmdPing:
        return false;
    default:
        return true;
    }
}

// Builds the protected packet in channel->sendWork, so the result is valid only until the next
// call for this channel. The caller's packet is not changed.
int DwexSec_PrepareSendPacket(DWEX_CHANNEL* channel, const DWEX::PACKET* packet, uint32_t length, uint8_t** out,
                              uint32_t* outLength)
{
    *outLength = 0;
    if (length + DWEXSEC_OVERHEAD > DWEX::PACKET_MAX_SIZE || length < DWEX::PACKET_HEADER_SIZE)
        return EINVAL;
    uint8_t* buf = channel->sendWork;
    uint8_t* ctx = channel->securityContext;
    memcpy(buf, packet->Bytes(), length);
    // Overwrites whatever a longer earlier packet left behind the new data.
    memset(buf + length, 0xFF, DWEX_WORK_BUFFER_SIZE - length);
    auto* p = reinterpret_cast<PACKET*>(buf);
    p->Flags |= DWEX::FLAG_PROTECTED;
    memcpy(buf + length, ctx + DWEXSEC_CTX_TOKEN, DWEXSEC_TOKEN_SIZE);
    // For a length of 100 the token fills bytes 100-131, sealed is 132, the tag follows in 132-147
    // and the final Length is 148.
    const uint32_t sealed = length + DWEXSEC_TOKEN_SIZE;
    p->Length = static_cast<uint16_t>(sealed);
    if (mbedtls_gcm_crypt_and_tag(cipherOf(channel), MBEDTLS_GCM_ENCRYPT, sealed - DWEX::PACKET_HEADER_SIZE,
                                  ctx + DWEXSEC_CTX_SEND_IV, 12, nullptr, 0, buf + DWEX::PACKET_HEADER_SIZE,
                                  buf + DWEX::PACKET_HEADER_SIZE, DWEXSEC_TAG_SIZE, buf + sealed) != 0)
        return EIO;
    p->Length = static_cast<uint16_t>(sealed + DWEXSEC_TAG_SIZE);
    // Moves on only after successful sealing, leaving the next IV ready for the next packet.
    incrementCounter(ctx + DWEXSEC_CTX_SEND_COUNTER);
    *out = buf;
    *outLength = sealed + DWEXSEC_TAG_SIZE;
    return 0;
}

// On entry capacityInLengthOut holds the room in out, on success the bytes stored there; on error
// it is unchanged. Output that does not fit is cut to the capacity without an error.
int DwexSec_ProcessRecvPacket(DWEX_CHANNEL* channel, const uint8_t* in, uint32_t inLength, DWEX::PACKET* out,
                              uint32_t* capacityInLengthOut)
{
    const uint32_t capacity = *capacityInLengthOut;
    if (inLength < DWEX::PACKET_HEADER_SIZE)
        return EPROTO;
    if (!DwexSec_ShouldEncryptPacket(reinterpret_cast<const PACKET*>(in))) {
        const uint32_t n = inLength < capacity ? inLength : capacity;
        memcpy(out->Bytes(), in, n);
        *capacityInLengthOut = n;
        return 0;
    }
    uint32_t produced = 0;
    // Compared as signed values, since inLength - 16 would wrap for very short input. With 148
    // bytes received and room for 100, the 132 plain bytes go to channel->spare first and 100 are
    // copied.
    if (static_cast<int64_t>(capacity) < static_cast<int64_t>(inLength) - DWEXSEC_TAG_SIZE) {
        int rc = processInto(channel, in, inLength, channel->spare, &produced);
        if (rc != 0)
            return rc;
        const uint32_t n = produced < capacity ? produced : capacity;
        memcpy(out->Bytes(), channel->spare, n);
        *capacityInLengthOut = n;
        return 0;
    }
    int rc = processInto(channel, in, inLength, out->Bytes(), &produced);
    if (rc != 0)
        return rc;
    *capacityInLengthOut = produced;
    return 0;
}

// Runs status probe, certificate request and key agreement in that order, since each step needs
// the result of the one before. The cipher is keyed last, once the processor has accepted the
// request.
int DwexSec_NegotiateEncryption(DWEX_CHANNEL* channel)
{
    int rc = DWEXSEC::UpdateStatus(channel);
    if (rc != 0)
        return rc;
    // A state above 5 selects ECDHE, which also needs the minimum version; lower states use RSA
    // key transport.
    const bool ecdhe = DWEXSEC::s_SecurityState > 5;
    if (ecdhe && DWEXSEC::s_PackedVersion < kMinEcdhePackedVersion)
        return EACCES;
    if (DWEXSEC::s_Generation < 5)
        return EOPNOTSUPP;
    if (!g_rngReady)
        return EIO;

    alignas(8) uint8_t certRequest[10] = {};
    auto* creq = reinterpret_cast<PACKET*>(certRequest);
    creq->SetHeader(10, DWEX_SEQ_CERTIFICATE, kCmdCertificate, 0, 1);
    creq->Set16(8, 1);
    alignas(8) uint8_t cert[kCertReplySize] = {};
    rc = exchange(channel, creq, cert, sizeof cert, 0);
    if (rc != 0)
        return rc;
    const auto* certReply = reinterpret_cast<const PACKET*>(cert);
    if (certReply->Get32(8) != 0)
        return ENOEXEC;
    const uint16_t certLen = certReply->Get16(kCertLenAt);
    // The certificate field has 3086 - 14 = 3072 bytes; a longer length would reach into the next
    // field.
    if (certLen == 0 || certLen > kEcLenAt - kCertAt)
        return EACCES;
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    if (mbedtls_x509_crt_parse_der(&crt, cert + kCertAt, certLen) != 0) {
        mbedtls_x509_crt_free(&crt);
        return EACCES;
    }

    uint8_t* ctx = channel->securityContext;
    // Clears 16 bytes and randomises 12: 8 fixed IV bytes and the counter's starting value. The
    // last 4 stay zero, and all 16 are sent at kSendIvAt.
    memset(ctx + DWEXSEC_CTX_SEND_IV, 0, 16);
    rc = random(ctx + DWEXSEC_CTX_SEND_IV, 12);
    alignas(8) uint8_t request[kKeyAgreementSize] = {};
    auto* req = reinterpret_cast<PACKET*>(request);
    req->SetHeader(kKeyAgreementSize, DWEX_SEQ_KEY_AGREEMENT, kCmdKeyAgreement, 0, 1);
    if (rc == 0)
        rc = ecdhe ? ecdheAgreement(channel, &crt.pk, certReply, req) : rsaKeyTransport(channel, &crt.pk, req);
    // Must wait until the agreement is done, because crt.pk lives inside the certificate.
    mbedtls_x509_crt_free(&crt);
    if (rc == 0) {
        memcpy(request + kSendIvAt, ctx + DWEXSEC_CTX_SEND_IV, 16);
        alignas(8) uint8_t reply[kKeyAgreementReplySize] = {};
        rc = exchange(channel, req, reply, sizeof reply, 0);
        if (rc == 0 && reinterpret_cast<const PACKET*>(reply)->Get32(8) != 0)
            rc = ENOEXEC;
        if (rc == 0) {
            // The processor's IV fills reply bytes 12 to 27; incrementCounter then advances it
            // with each packet opened.
            memcpy(ctx + DWEXSEC_CTX_RECV_IV, reply + 12, 16);
            rc = keyCipher(channel);
        }
    }
    wipe(request, sizeof request);
    return rc;
}

// Logs in with the stored credentials and keeps the returned token and privileges. Types without a
// login succeed with a cleared token, and both old values are dropped first so that a failed login
// leaves neither.
int DwexSec_Authenticate(DWEX_CHANNEL* channel)
{
    g_privileges = 0;
    memset(channel->securityContext + DWEXSEC_CTX_TOKEN, 0, DWEXSEC_TOKEN_SIZE);
    switch (g_credentials.type) {
    case DWEX_CRED_DEFAULT:
    case DWEX_CRED_NONE:
    case DWEX_CRED_SYSTEM_SERVICE:
        return 0;
    case DWEX_CRED_CERTIFICATE:
    case DWEX_CRED_SMART_CARD:
        return EOPNOTSUPP;
    case DWEX_CRED_ENCODED:
        break;
    default:
        return EACCES;
    }
    char* user = DecodeCredentialData(g_credentials.user);
    char* password = DecodeCredentialData(g_credentials.password);
    // Covers a null text as well as one that fails its check; FreeCredentialDataBuffer accepts
    // whichever is null.
    if (user == nullptr || password == nullptr) {
        FreeCredentialDataBuffer(user);
        FreeCredentialDataBuffer(password);
        return EACCES;
    }
    alignas(8) uint8_t request[kLoginSize] = {};
    auto* req = reinterpret_cast<PACKET*>(request);
    req->SetHeader(kLoginSize, DWEX_SEQ_LOGIN, kCmdLogin, 0, 1);
    req->Set32(8, 0);
    // Copies at most 127 bytes into a zeroed 128-byte field, so the NUL remains; longer names and
    // passwords are cut.
    strncpy(reinterpret_cast<char*>(request + 12), user, 127);
    strncpy(reinterpret_cast<char*>(request + 140), password, 127);
    FreeCredentialDataBuffer(user);
    FreeCredentialDataBuffer(password);
    alignas(8) uint8_t reply[kLoginReplySize] = {};
    int rc = exchange(channel, req, reply, sizeof reply, 0);
    // The password is cleared before the result is examined, so no return path skips it.
    mbedtls_platform_zeroize(request, sizeof request);
    if (rc == 0 && reinterpret_cast<const PACKET*>(reply)->Get32(8) != 0)
        rc = ENOEXEC;
    // ENOEXEC means the processor refused the login and becomes EACCES; other errors pass through
    // unchanged.
    if (rc != 0)
        return rc == ENOEXEC ? EACCES : rc;
    g_privileges = reinterpret_cast<const PACKET*>(reply)->Get32(20);
    memcpy(channel->securityContext + DWEXSEC_CTX_TOKEN, reply + 24, DWEXSEC_TOKEN_SIZE);
    mbedtls_platform_zeroize(reply, sizeof reply);
    return 0;
}

// Returns 1 from generation 5 on, 0 below it or when disabled, and -1 while the generation is
// unknown. It probes only in that last case.
int DwexIsSecuritySupported()
{
    if (g_disabled)
        return 0;
    if (DWEXSEC::s_Generation == 0)
        DWEXSEC::UpdateStatus(nullptr);
    if (DWEXSEC::s_Generation == 0)
        return -1;
    return DWEXSEC::s_Generation >= 5 ? 1 : 0;
}

// Probes again on each call unless security is disabled or the generation is 1 to 4. If the probe
// fails, a state learned earlier still decides; -1 means nothing is known.
int DwexIsSecurityRequired()
{
    if (g_disabled || (DWEXSEC::s_Generation >= 1 && DWEXSEC::s_Generation <= 4))
        return 0;
    if (DWEXSEC::UpdateStatus(nullptr) != 0 && DWEXSEC::s_Generation == 0)
        return -1;
    return DWEXSEC::s_SecurityState > 3 ? 1 : 0;
}

// Returns 3 for required, 2 for supported, 1 for disabled or an older generation and 0 for
// unknown. The required test comes first because its probe also fills in the generation read
// below.
int DwexGetSecuritySupport()
{
    if (g_disabled)
        return 1;
    if (DwexIsSecurityRequired() == 1)
        return 3;
    if (DWEXSEC::s_Generation >= 5)
        return 2;
    return DWEXSEC::s_Generation >= 1 ? 1 : 0;
}

// Lasts until DwexSec_Initialize runs again.
void DwexDisableSecurity()
{
    g_disabled = true;
}

// An explicit NONE counts as having credentials; only the untouched DEFAULT does not. Generations
// 1 to 4 answer 0 whatever is stored.
int DwexHasCredentials()
{
    if (g_disabled)
        return 1;
    if (DWEXSEC::s_Generation >= 1 && DWEXSEC::s_Generation <= 4)
        return 0;
    return g_credentials.type != DWEX_CRED_DEFAULT ? 1 : 0;
}

int DwexUseCredentials(const DWEX_CREDENTIALS* credentials)
{
    if (credentials == nullptr)
        return EINVAL;
    // Happens before the new type is checked, so a rejected call also leaves no earlier
    // credentials behind.
    clearCredentials();
    g_privileges = 0;
    switch (credentials->Type) {
    case DWEX_CRED_DEFAULT:
    case DWEX_CRED_NONE:
        // DEFAULT is stored as NONE, which DwexHasCredentials can tell from never having been set.
        g_credentials.type = DWEX_CRED_NONE;
        return 0;
    case DWEX_CRED_SYSTEM_SERVICE:
        g_credentials.type = DWEX_CRED_SYSTEM_SERVICE;
        return 0;
    case DWEX_CRED_STORED:
    case DWEX_CRED_SMART_CARD:
        return EOPNOTSUPP;
    case DWEX_CRED_PLAIN:
    case DWEX_CRED_ENCODED:
        if (credentials->pszUserName == nullptr || credentials->pszPassword == nullptr)
            return EINVAL;
        // An encoded text is copied without decoding it, so a damaged one shows up only as EACCES
        // from DwexSec_Authenticate.
        if (credentials->Type == DWEX_CRED_PLAIN) {
            g_credentials.user = EncodeCredentialData(credentials->pszUserName);
            g_credentials.password = EncodeCredentialData(credentials->pszPassword);
        } else {
            g_credentials.user = copyText(credentials->pszUserName);
            g_credentials.password = copyText(credentials->pszPassword);
        }
        g_credentials.type = DWEX_CRED_ENCODED;
        return 0;
    case DWEX_CRED_CERTIFICATE:
        if (credentials->pCertificate == nullptr || credentials->CertificateSize == 0 ||
            credentials->pPrivateKey == nullptr || credentials->PrivateKeySize == 0)
            return EINVAL;
        return EOPNOTSUPP;
    default:
        return EINVAL;
    }
}

// Opens a channel and sends the credential check on it. Generations 1 to 4 have nothing to check
// and return 0 at once, while an unknown generation still goes through the exchange.
int DwexVerifyCredentials()
{
    if (g_disabled)
        return EOPNOTSUPP;
    if (DwexIsSecuritySupported() == 0)
        return 0;
    DWEX::Channel channel(1);
    int rc = channel.LastStatus();
    if (rc != 0)
        return rc;
    alignas(8) uint8_t request[8] = {};
    alignas(8) uint8_t reply[24] = {};
    auto* req = reinterpret_cast<PACKET*>(request);
    req->SetHeader(8, DWEX_SEQ_CREDENTIAL_CHECK, kCmdCredentialCheck, 0, 0);
    rc = exchange(channel.Handle(), req, reply, sizeof reply, 30000);
    // A refusal in the reply's status word is a refusal too, not a pass.
    if (rc == 0 && reinterpret_cast<const PACKET*>(reply)->Get32(8) != 0)
        rc = ENOEXEC;
    channel.Close();
    // The login's privileges are not the user's once the check refused it.
    if (rc != 0)
        g_privileges = 0;
    // Both forms of refusal reach the caller as EACCES, which keeps them apart from transport
    // errors.
    return (rc == ENOEXEC || rc == EACCES) ? EACCES : rc;
}

// Uses the value from the last login if there is one; while it is zero, each call runs the check
// again. The result can still be 0 on success, for example where security is not supported.
int DwexGetUserPrivileges(uint32_t* privileges)
{
    if (privileges == nullptr)
        return EINVAL;
    if (g_privileges == 0) {
        int rc = DwexVerifyCredentials();
        if (rc != 0)
            return rc;
    }
    *privileges = g_privileges;
    return 0;
}

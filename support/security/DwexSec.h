// Channel security: key agreement, login, packet protection and the credentials.
#ifndef DWEXSEC_H
#define DWEXSEC_H

#include "Dwex.h"

#include <cstdint>

// Channel security: whether the processor wants it, per-channel key agreement (RSA key
// transport or ECDHE on P-384), login, AES-256-GCM protection of eligible packets, and
// the process-wide credentials in scrambled form.

struct DWEX_CREDENTIALS {
    uint32_t Type;
    const char* pszUserName;
    const char* pszPassword;
    const uint8_t* pCertificate;
    uint32_t CertificateSize;
    const uint8_t* pPrivateKey;
    uint32_t PrivateKeySize;
};

enum DwexCredentialType : uint32_t {
    DWEX_CRED_DEFAULT = 0,
    DWEX_CRED_NONE = 1,
    DWEX_CRED_SYSTEM_SERVICE = 2,
    DWEX_CRED_STORED = 3,
    DWEX_CRED_PLAIN = 4,
    DWEX_CRED_ENCODED = 5,
    DWEX_CRED_CERTIFICATE = 6,
    DWEX_CRED_SMART_CARD = 7,
};

// Offsets into the 128-byte security context of a channel.
constexpr uint32_t DWEXSEC_CTX_KEY = 0;
constexpr uint32_t DWEXSEC_CTX_KEY_EXTRA = 32;
constexpr uint32_t DWEXSEC_CTX_SEND_IV = 64;
constexpr uint32_t DWEXSEC_CTX_SEND_COUNTER = 72;
constexpr uint32_t DWEXSEC_CTX_RECV_IV = 80;
constexpr uint32_t DWEXSEC_CTX_RECV_COUNTER = 88;
constexpr uint32_t DWEXSEC_CTX_TOKEN = 96;

constexpr uint32_t DWEXSEC_TOKEN_SIZE = 32;
constexpr uint32_t DWEXSEC_TAG_SIZE = 16;
constexpr uint32_t DWEXSEC_OVERHEAD = DWEXSEC_TOKEN_SIZE + DWEXSEC_TAG_SIZE;

namespace DWEXSEC {

extern uint32_t s_Generation;
extern uint32_t s_PackedVersion;
extern uint32_t s_SecurityState;

// Status probe on the given channel, or on a temporary purpose-8 channel when null.
int UpdateStatus(DWEX_CHANNEL* channel);

// Fixed texts of the ECDHE key derivation, shared with the processor.
extern const char kKdfLabel[8];
extern const char kKdfContext[14];

} // namespace DWEXSEC

void DwexSec_Initialize();
void DwexSec_Terminate();
uint32_t DwexSec_GetContextSize();
int DwexSec_CreateChannel(DWEX_CHANNEL* channel);
void DwexSec_CloseChannel(DWEX_CHANNEL* channel);
bool DwexSec_ShouldEncryptPacket(const DWEX::PACKET* packet);
int DwexSec_PrepareSendPacket(DWEX_CHANNEL* channel, const DWEX::PACKET* packet, uint32_t length,
                              uint8_t** out, uint32_t* outLength);
int DwexSec_ProcessRecvPacket(DWEX_CHANNEL* channel, const uint8_t* in, uint32_t inLength, DWEX::PACKET* out,
                              uint32_t* capacityInLengthOut);
int DwexSec_NegotiateEncryption(DWEX_CHANNEL* channel);
int DwexSec_Authenticate(DWEX_CHANNEL* channel);

int DwexIsSecuritySupported();
int DwexIsSecurityRequired();
int DwexGetSecuritySupport();
void DwexDisableSecurity();
int DwexHasCredentials();
int DwexUseCredentials(const DWEX_CREDENTIALS* credentials);
int DwexVerifyCredentials();
int DwexGetUserPrivileges(uint32_t* privileges);

// Credential scrambler and credential files.
char* EncodeCredentialData(const char* text);
char* DecodeCredentialData(const char* encoded);
void FreeCredentialDataBuffer(char* buffer);
int DwexLoadCredentialsFromFile(DWEX_CREDENTIALS* credentials, const char* fileName);
int DwexSaveCredentialsToFile(const DWEX_CREDENTIALS* credentials, const char* fileName);
void DwexFreeLoadedCredentials(DWEX_CREDENTIALS* credentials);

#endif

// The host channel interface: channel records, exchanges and channel-module calls.
#ifndef DWEX_H
#define DWEX_H

#include "DwexPacket.h"
#include "KwoCi.h"

#include <cstdint>
#include <pthread.h>

// Host channel interface: request/reply exchanges with the management processor over
// one channel device, with sequence matching, channel-error replies, busy and time-out
// loops, reset marking and, on a secured channel, packet protection. Results are errno
// numbers (0 success, 84 when the module is not started).

using CHANNELPURPOSE = uint32_t;

struct DWEX_CHANNEL;
using DwexInitCallback = int (*)(DWEX_CHANNEL* channel, void* context);

constexpr uint32_t DWEX_SECURITY_CONTEXT_SIZE = 128;
constexpr uint32_t DWEX_WORK_BUFFER_SIZE = 4096;
constexpr int32_t DWEX_DEFAULT_RECV_TIMEOUT_MS = 15000;

constexpr uint16_t DWEX_SEQ_STATUS_PROBE = 0xFF01;
constexpr uint16_t DWEX_SEQ_CREDENTIAL_CHECK = 0xFF02;
constexpr uint16_t DWEX_SEQ_CERTIFICATE = 0xFF03;
constexpr uint16_t DWEX_SEQ_KEY_AGREEMENT = 0xFF04;
constexpr uint16_t DWEX_SEQ_LOGIN = 0xFF05;
constexpr uint16_t DWEX_SEQ_PING = 0xFFEE;

struct DWEX_CHANNEL {
    uint64_t marker;
    uint32_t purpose;
    uint64_t sendBufferCount;
    uint64_t sendBufferSize;
    uint64_t recvBufferCount;
    uint64_t recvBufferSize;
    uint32_t priority;
    int32_t recvTimeout;
    KWOCI_HANDLE* device;
    void* abortEvent;
    pthread_mutex_t lock;
    pthread_mutexattr_t lockAttr;
    DwexInitCallback initCallback;
    void* initContext;
    int32_t securityEnabled;
    uint8_t* securityContext;
    uint8_t* recvWork;
    uint8_t* sendWork;
    uint8_t* spare;
    int32_t negotiationPending;
    int32_t needsReset;
    int32_t autoReset;
    int32_t preparing;
    int32_t channelNumber;
    DWEX_CHANNEL* prev;
    DWEX_CHANNEL* next;
    void* cipher; // keyed AES-GCM state of a secured channel, so packets need no key set-up
};

void DwexInitialize(void* reserved);
void DwexTerminate();
// Which start of the module the process is in (1 for the first), 0 while it is
// stopped. The last DwexTerminate frees every channel still open, so a holder of
// a channel whose start has ended must forget it rather than close it.
uint32_t DwexStartNumber();
int DwexCreateSpecial(DWEX_CHANNEL** channel, CHANNELPURPOSE purpose);
int DwexCreate(DWEX_CHANNEL** channel);
int DwexClose(DWEX_CHANNEL* channel);
int DwexPacketExchangeSpecifyTimeout(DWEX_CHANNEL* channel, const DWEX::PACKET* request, DWEX::PACKET* reply,
                                     uint32_t capacity, int32_t timeoutMs);
int DwexPacketExchange(DWEX_CHANNEL* channel, const DWEX::PACKET* request, DWEX::PACKET* reply, uint32_t capacity);
int DwexPing(DWEX_CHANNEL* channel);
int DwexNeedsReset(DWEX_CHANNEL* channel);
int DwexResetSpecial(DWEX_CHANNEL* channel, int force);
int DwexReset(DWEX_CHANNEL* channel);
int DwexResetAndVerify(DWEX_CHANNEL* channel, uint32_t limitSeconds);
int DwexSend(DWEX_CHANNEL* channel, const DWEX::PACKET* packet);
int DwexRecvSpecifyTimeout(DWEX_CHANNEL* channel, DWEX::PACKET* buffer, uint32_t capacity, int32_t timeoutMs);
int DwexRecv(DWEX_CHANNEL* channel, DWEX::PACKET* buffer, uint32_t capacity);

int DwexGetDefaultRecvTimeout(int32_t* milliseconds);
int DwexSetDefaultRecvTimeout(int32_t milliseconds);
int DwexGetRecvTimeout(DWEX_CHANNEL* channel, int32_t* milliseconds);
int DwexSetRecvTimeout(DWEX_CHANNEL* channel, int32_t milliseconds);
int DwexGetAutoReset(DWEX_CHANNEL* channel, int32_t* flag);
int DwexSetAutoReset(DWEX_CHANNEL* channel, int32_t flag);
void DwexSetAbortEvent(DWEX_CHANNEL* channel, void* event);
int DwexSetInitCallback(DWEX_CHANNEL* channel, DwexInitCallback callback, void* context);

// Device status to errno; also marks the channel for reset on device faults. The
// channel may be null for a plain translation.
int CiStatusToSystemErrorCode(DWEX_CHANNEL* channel, int deviceStatus);

// Next request sequence number of the process (never 0x0000 or 0xFFFF).
uint16_t DwexNextSequenceNumber();

#endif

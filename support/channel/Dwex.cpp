// The host channel: opening channels, request and reply exchanges, busy and reset handling.
#include "Dwex.h"

#include "DwexClock.h"
#include "DwexSec.h"
#include "yxsrv_WaitReport.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A live channel carries this value and isValid tests for it. DwexClose and a failed creation
// replace it with kDeadMarker before the memory is freed.
constexpr uint64_t kChannelMarker = 0x6E616843ull; // "Chan" followed by four zero bytes
constexpr uint64_t kDeadMarker = 0xDEADBEEFull;
constexpr int kOpenAttempts = 5;

// Counts nested DwexInitialize calls; the module is started while the count is above 0.
std::atomic<int32_t> g_initCount{0};
std::atomic<uint32_t> g_startNumber{0};
// Head of the doubly linked list of open channels, through which DwexTerminate closes those the
// callers left open. Creation and closing change it under g_listLock.
DWEX_CHANNEL* g_head = nullptr;
pthread_mutex_t g_listLock;
pthread_mutexattr_t g_listLockAttr;
// Copied into a channel when it is created, so a later change does not reach channels that already
// exist.
int32_t g_defaultRecvTimeout = DWEX_DEFAULT_RECV_TIMEOUT_MS;
std::atomic<uint32_t> g_sequence{0};

// Status to errno, index = device status; 41 stands for everything above.
constexpr int kStatusToErrno[42] = {
    0,   19, 19, 12, 5,  22, 22, 12, 12, 12, // 0-9
    12,  22, 2,  2,  12, 12, 12, 12, 12, 5,  // 10-19
    16,  11, 5,  5,  13, 32, 5,  5,  5,  5,  // 20-29
    5,   95, 5,  5,  110, 5, 32, 5,  32, 22, // 30-39
    5,   5,                                  // 40-41
};

struct BufferSizes {
    uint64_t sendCount, sendSize, recvCount, recvSize;
    bool mayBeSecured;
};

// Chooses the device's buffers by purpose. Only purposes 0, 1, 4 and 5 may be secured; an unknown
// purpose gets the 4096-byte sizes without security.
BufferSizes sizesForPurpose(CHANNELPURPOSE purpose)
{
    switch (purpose) {
    case 0: case 1: case 4: return {2, 4096, 2, 4096, true};
    case 5: return {2, 4096, 4, 4096, true};
    case 2: case 6: case 7: return {2, 1024, 2, 1024, false};
    case 3: return {2, 1024, 4, 1024, false};
    default: return {2, 4096, 2, 4096, false};
    }
}

bool started()
{
    return g_initCount.load() > 0;
}

bool isValid(const DWEX_CHANNEL* channel)
{
    return channel != nullptr && channel->marker == kChannelMarker;
}

// 84 when not started, 22 for a bad channel, else 0.
int checkChannel(const DWEX_CHANNEL* channel)
{
    if (!started())
        return EILSEQ;
    return isValid(channel) ? 0 : EINVAL;
}

// Holds a mutex for the length of a scope, so that the many early returns release it. It cannot be
// copied, because a copy would unlock a second time.
class ChannelLock
{
public:
    explicit ChannelLock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~ChannelLock() { pthread_mutex_unlock(m_); }
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

private:
    pthread_mutex_t* m_;
};

// Makes a mutex that the thread already holding it can lock again without blocking itself. Each
// call is paired with destroyRecursive.
void initRecursive(pthread_mutex_t* m, pthread_mutexattr_t* attr)
{
    pthread_mutexattr_init(attr);
    pthread_mutexattr_settype(attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, attr);
}

void destroyRecursive(pthread_mutex_t* m, pthread_mutexattr_t* attr)
{
    pthread_mutex_destroy(m);
    pthread_mutexattr_destroy(attr);
}

// While a negotiation is pending the channel counts as unsecured, so the negotiation's own packets
// travel unprotected in both directions.
bool isSecuredNow(const DWEX_CHANNEL* ch)
{
    return ch->securityEnabled != 0 && ch->negotiationPending == 0;
}

// May be called with no device open. The handle and the channel number are reset together, so -1
// goes with a missing device.
void closeDevice(DWEX_CHANNEL* ch)
{
    if (ch->device != nullptr) {
        KwoCiClose(ch->device);
        ch->device = nullptr;
    }
    ch->channelNumber = -1;
}

// A receive that met the device's busy answer in place of a reply: the request
// was not taken and is written again. Never returned to a caller.
constexpr int kWriteRefused = -1;
// Eleven writes have ten pauses between them, so a device that stays busy costs at least 10 x 50 =
// 500 ms before the caller gets an error.
constexpr int kMaxWrites = 11;
constexpr int kBusyWritePauseMs = 50;

// Writes a packet to the device: itself, or on a secured channel its protected
// form in the send work buffer, protected once however often it is written. While
// the device answers busy it is written again 50 ms later, at most 11 writes in
// all. `taken` runs after each accepted write and answers kWriteRefused when the
// device refused it after all, or else the result.
template <typename Taken>
int writePacket(DWEX_CHANNEL* ch, const DWEX::PACKET* packet, Taken taken)
{
    // Only the low 14 bits of Length are taken as the byte count; the two upper bits do not affect
    // how much is written.
    uint32_t length = packet->Length & 0x3FFF;
    if (ch->device == nullptr)
        return EPIPE;
    if (length < DWEX::PACKET_HEADER_SIZE || length > DWEX::PACKET_MAX_SIZE)
        return EINVAL;
    const uint8_t* bytes = packet->Bytes();
    // Even on a secured channel a packet can go out as it is, when DwexSec_ShouldEncryptPacket
    // declines it.
    if (isSecuredNow(ch) && DwexSec_ShouldEncryptPacket(packet)) {
        uint8_t* out = nullptr;
        uint32_t outLength = 0;
        int rc = DwexSec_PrepareSendPacket(ch, packet, length, &out, &outLength);
        if (rc != 0)
            return rc;
        bytes = out;
        length = outLength;
    }
    for (int write = 1;; ++write) {
        int status = KWOCI_OK;
        KwoCiSend(ch->device, bytes, length, &status);
        if (status == KWOCI_OK) {
            // A refusal found while waiting for the reply is turned into a busy status, so it
            // shares the pause and the write limit with a refusal at the write itself. Any other
            // result ends the loop.
            int rc = taken();
            if (rc != kWriteRefused)
                return rc;
            status = KWOCI_BUSY;
        }
        if (status != KWOCI_BUSY)
            return CiStatusToSystemErrorCode(ch, status);
        if (write == kMaxWrites) {
            YXSRV_WAIT_REPORT("Channel device stayed busy through %d writes of command 0x%04X, %d ms apart",
                              kMaxWrites, packet->Command, kBusyWritePauseMs);
            return CiStatusToSystemErrorCode(ch, status);
        }
        DwexClock::sleepMs(kBusyWritePauseMs);
    }
}

// Sends without reading anything back. If the device refuses the packet only afterwards, that
// shows up in the next receive, not here.
int sendPacket(DWEX_CHANNEL* ch, const DWEX::PACKET* packet)
{
    return writePacket(ch, packet, [] { return 0; });
}

// A reply wait that lasted a device read: still waiting (final false) or given up.
void reportReplyWait(const DWEX::PACKET* awaited, bool final, int64_t seconds, int64_t budget, int reads)
{
    char what[64] = "a reply";
    if (awaited != nullptr)
        snprintf(what, sizeof what, "the reply to command 0x%04X (sequence 0x%04X)", awaited->Command,
                 awaited->Sequence);
    if (final)
        YXSRV_WAIT_REPORT("Gave up waiting for %s after %lld s of %lld (%d reads)", what,
                          static_cast<long long>(seconds), static_cast<long long>(budget), reads);
    else
        YXSRV_WAIT_REPORT("Waiting for %s: none after %lld s of %lld; reading again (read %d)", what,
                          static_cast<long long>(seconds), static_cast<long long>(budget), reads + 1);
}

// One reply into the caller's buffer; its byte count in *received. kWriteRefused
// when the device answered busy in place of a reply. The awaited request, when
// given, only names the wait in reports.
int receivePacket(DWEX_CHANNEL* ch, DWEX::PACKET* buffer, uint32_t capacity, int32_t timeoutMs, uint32_t* received,
                  const DWEX::PACKET* awaited = nullptr)
{
    // On a secured channel the raw bytes go into the channel's own work buffer, and the caller's
    // buffer is filled only when they have been processed below.
    const bool secured = isSecuredNow(ch);
    uint8_t* target = secured ? ch->recvWork : buffer->Bytes();
    const uint32_t targetCapacity = secured ? DWEX_WORK_BUFFER_SIZE : capacity;
    // The limit is rounded up to whole seconds, so a short one does not become 0: 1 ms gives 1,
    // 10000 ms gives 10. A limit of 0 stays 0 and means a single read.
    const int64_t budgetSeconds = (static_cast<int64_t>(timeoutMs) + 999) / 1000;
    const int64_t start = DwexClock::nowMs();
    KWOCI_TIMEOUT timeout = {budgetSeconds != 0 ? 6000 : 0};

    size_t count = 0;
    int rc = 0;
    int reads = 0;
    int64_t readStart = start;
    for (;;) {
        if (ch->device == nullptr)
            return EPIPE;
        int status = KWOCI_OK;
        count = KwoCiRecv(ch->device, target, targetCapacity, &status, &timeout);
        ++reads;
        // Returned before the status is translated, because writePacket answers it by writing the
        // same request again.
        if (status == KWOCI_BUSY)
            return kWriteRefused;
        rc = CiStatusToSystemErrorCode(ch, status);
        if (rc == 0)
            break;
        // Only a read that timed out is tried again, and only within the budget.
        if ((rc != ETIMEDOUT && rc != EAGAIN) || budgetSeconds == 0)
            break;
        // The budget is checked only between reads and in whole seconds, so the wait can run past
        // it. With a budget of 10, a read that times out after 6 s is followed by another; if that
        // one ends at 12 s, the wait is given up.
        const int64_t now = DwexClock::nowMs();
        const int64_t seconds = (now - start) / 1000;
        const bool inBudget = seconds < budgetSeconds;
        // Only reads that kept the caller waiting are worth a record.
        if (now - readStart >= 1000)
            reportReplyWait(awaited, !inBudget, seconds, budgetSeconds, reads);
        if (!inBudget)
            break;
        readStart = now;
    }
    if (rc != 0)
        return rc;
    // So short an answer is rejected before any field of the packet is used.
    if (count <= 7)
        return EPROTO;
    if (secured) {
        // Passes the caller's capacity in and brings the length of the processed packet back.
        uint32_t out = capacity;
        rc = DwexSec_ProcessRecvPacket(ch, target, static_cast<uint32_t>(count), buffer, &out);
        if (rc != 0)
            return rc;
        count = out;
    }
    *received = static_cast<uint32_t>(count);
    return 0;
}

// The reply to a request just written: up to three replies are read while their
// sequence numbers are foreign.
int awaitReply(DWEX_CHANNEL* ch, const DWEX::PACKET* request, DWEX::PACKET* reply, uint32_t capacity,
               int32_t timeoutMs)
{
    // A reply to an earlier request that timed out may still arrive, and its sequence number gives
    // it away. Each attempt has the full timeout, so three foreign replies can stretch the wait to
    // about three times the limit before EPROTO.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (ch->device == nullptr)
            return EPIPE;
        if (capacity < DWEX::PACKET_HEADER_SIZE)
            return ERANGE;
        uint32_t received = 0;
        // A kWriteRefused from here is passed on unchanged to writePacket, which runs this
        // function after an accepted write.
        int rc = receivePacket(ch, reply, capacity, timeoutMs, &received, request);
        if (rc != 0)
            return rc;
        if (reply->Sequence != request->Sequence)
            continue;
        if (reply->Command == DWEX::COMMAND_CHANNEL_ERROR) {
            // The error code is a 32-bit value at offset 8, so it is read only if at least 8 + 4 =
            // 12 bytes arrived. A shorter error packet gives the general ENOEXEC.
            if (received >= 12 && reply->Get32(8) == DWEX::CHANNEL_ERROR_ACCESS_DENIED)
                return EACCES;
            return ENOEXEC;
        }
        // A reply that claims more than the caller's buffer holds is ERANGE; one that claims more
        // than was received is EPROTO.
        if (reply->Length > capacity)
            return ERANGE;
        if (received < reply->Length)
            return EPROTO;
        return 0;
    }
    return EPROTO;
}

// One write and one read of the device for a plain exchange.
int exchangeCore(DWEX_CHANNEL* ch, const DWEX::PACKET* request, DWEX::PACKET* reply, uint32_t capacity,
                 int32_t timeoutMs)
{
    // The reply wait runs inside writePacket, so a busy answer that comes in place of the reply
    // leads to a new write without the caller noticing.
    return writePacket(ch, request, [&] { return awaitReply(ch, request, reply, capacity, timeoutMs); });
}

// Tries up to 5 times with 2 s between attempts, so a lasting failure takes at least 8 s. A
// missing device or denied access ends it at once, since waiting is not expected to change either.
int openDeviceWithRetries(DWEX_CHANNEL* ch)
{
    int status = KWOCI_OK;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        status = KwoCiCreate(nullptr, &ch->device, ch->sendBufferCount, ch->sendBufferSize, ch->recvBufferCount,
                             ch->recvBufferSize, ch->priority);
        if (status == KWOCI_OK || status == KWOCI_NO_DEVICE || status == KWOCI_ACCESS_DENIED)
            break;
        if (attempt == kOpenAttempts) {
            YXSRV_WAIT_REPORT("Opening a channel device failed with device status %d after %d attempts", status,
                              kOpenAttempts);
            break;
        }
        YXSRV_WAIT_REPORT("Opening a channel device failed with device status %d (attempt %d of %d); trying again "
                          "in 2 seconds", status, attempt, kOpenAttempts);
        DwexClock::sleepMs(2000);
    }
    ch->channelNumber = status == KWOCI_OK ? KwoCiGetChannelNumber(ch->device, nullptr) : -1;
    return CiStatusToSystemErrorCode(ch, status);
}

// Throws away what is already waiting, so that it is not read as the answer to a new request. It
// does not wait, and the limit of 8 reads keeps a device that goes on delivering from holding it
// here.
void drainStaleReplies(DWEX_CHANNEL* ch)
{
    uint8_t scratch[8];
    KWOCI_TIMEOUT noWait = {0};
    for (int i = 0; i < 8; ++i) {
        int status = KWOCI_OK;
        size_t n = KwoCiRecv(ch->device, scratch, sizeof scratch, &status, &noWait);
        if (status != KWOCI_OK || n == 0)
            break;
    }
}

// Steps after the device is open; a non-zero result is a failed preparation.
int prepareOpenChannel(DWEX_CHANNEL* ch)
{
    // Support is asked for again at each preparation. If there is none, the channel continues
    // unsecured; an answer below 0 means that this could not be settled and fails the preparation.
    if (ch->securityEnabled) {
        int supported = DwexIsSecuritySupported();
        if (supported == 0)
            ch->securityEnabled = 0;
        else if (supported < 0)
            return EPIPE;
    }
    if (ch->securityEnabled) {
        // The flag must be up during the negotiation, since isSecuredNow would otherwise have its
        // packets protected before there is an agreement. It is cleared only on success;
        // EOPNOTSUPP instead turns security off and lets the channel continue.
        ch->negotiationPending = 1;
        int rc = DwexSec_NegotiateEncryption(ch);
        if (rc == EOPNOTSUPP)
            ch->securityEnabled = 0;
        else if (rc != 0)
            return rc;
        ch->negotiationPending = 0;
    }
    if (ch->securityEnabled) {
        // Runs with the negotiation complete, so its packets can already be protected. A partner
        // that does not support authentication is accepted, and security stays on.
        int rc = DwexSec_Authenticate(ch);
        if (rc != 0 && rc != EOPNOTSUPP)
            return rc;
    }
    // The callback comes last, when the channel can already carry exchanges, and it may make some
    // itself because the preparing flag is set.
    if (ch->initCallback != nullptr) {
        int rc = ch->initCallback(ch, ch->initContext);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Replaces the channel's device and prepares the new one. On failure the channel is left without a
// device, so the next transfer that is let through starts here again. Except for calls made during
// a preparation, the caller holds the channel's lock.
int createAndPrepare(DWEX_CHANNEL* ch)
{
    // The old device stays open until the opening of the new one has been tried. If that failed,
    // it is tried once more with the old one gone, in case the two could not exist side by side.
    KWOCI_HANDLE* detached = ch->device;
    if (detached != nullptr) {
        ch->device = nullptr;
        ch->channelNumber = -1;
        DwexClock::sleepMs(100);
    }
    int rc = openDeviceWithRetries(ch);
    if (detached != nullptr) {
        KwoCiClose(detached);
        if (rc != 0)
            rc = openDeviceWithRetries(ch);
    }
    if (rc != 0) {
        closeDevice(ch);
        return rc;
    }

    DwexClock::sleepMs(100);
    // Must come before the preparation, whose first exchange could otherwise meet leftovers.
    drainStaleReplies(ch);

    // Lets the exchanges made during the preparation go straight to the device. On a reset
    // needsReset is still 1, so without this flag runLocked would call createAndPrepare again from
    // within itself.
    ch->preparing = 1;
    rc = prepareOpenChannel(ch);
    ch->preparing = 0;
    if (rc != 0) {
        closeDevice(ch);
        // Access denied keeps its own code because DwexResetAndVerify stops on it; other causes
        // are reported as EPIPE.
        return rc == EACCES ? EACCES : EPIPE;
    }
    ch->needsReset = 0;
    return 0;
}

// Shared entry checks of exchange, send and receive.
int checkTransfer(const DWEX_CHANNEL* ch, const void* a, const void* b, int32_t timeoutMs)
{
    // Callers with a single buffer pass it twice.
    int rc = checkChannel(ch);
    if (rc != 0)
        return rc;
    if (a == nullptr || b == nullptr || timeoutMs < 0)
        return EINVAL;
    return 0;
}

// Runs one operation under the channel's lock with lazy preparation, as an exchange does.
template <typename Op>
int runLocked(DWEX_CHANNEL* ch, Op op)
{
    // A call made from within a preparation: the outer call already holds the lock and has the
    // device open, so the operation runs directly.
    if (ch->preparing)
        return op();
    // Without automatic reset a channel marked for reset refuses transfers until DwexReset
    // succeeds. A new channel is not marked, so its first transfer still opens the device below.
    if (ch->needsReset && !ch->autoReset)
        return EPIPE;
    ChannelLock lock(&ch->lock);
    int rc = 0;
    // The second pass happens only if the operation failed, marked the channel for reset and
    // automatic reset is on. A request can therefore reach the device twice. For example, device
    // status 36 marks the channel, the second pass opens a new device and the exchange is
    // repeated; with automatic reset off, the caller gets EPIPE.
    for (int pass = 0; pass < 2; ++pass) {
        if (ch->device == nullptr || ch->needsReset) {
            rc = createAndPrepare(ch);
            if (rc != 0)
                return rc;
        }
        // Covers an open channel whose negotiation is pending. The preparing flag again lets the
        // negotiation's exchanges through.
        if (ch->securityEnabled && ch->negotiationPending) {
            ch->preparing = 1;
            rc = DwexSec_NegotiateEncryption(ch);
            ch->preparing = 0;
            if (rc != 0)
                return rc;
            ch->negotiationPending = 0;
        }
        rc = op();
        if (rc == 0 || !ch->needsReset || !ch->autoReset)
            break;
    }
    return rc;
}

} // namespace

// Translates a device status and also updates the channel: 20, 25, 36 and 38 mark it for reset,
// and 1 closes the device as well. Status 34 becomes 110, a timeout, and leaves the channel as it
// is. With a null channel it only translates.
int CiStatusToSystemErrorCode(DWEX_CHANNEL* channel, int deviceStatus)
{
    if (channel != nullptr) {
        if (deviceStatus == 20 || deviceStatus == 25 || deviceStatus == 36 || deviceStatus == 38)
            channel->needsReset = 1;
        if (deviceStatus == 1 && channel->device != nullptr) {
            closeDevice(channel);
            channel->needsReset = 1;
        }
    }
    // Statuses outside the table, below 0 or above 41, become EIO.
    if (deviceStatus < 0)
        return EIO;
    return kStatusToErrno[deviceStatus >= 42 ? 41 : deviceStatus];
}

// Numbers the packets with the low 16 bits of a shared counter and passes over 0xFFFF and 0. After
// 0xFFFE the counter gives 0xFFFF, then 0x10000 with low bits 0, then 0x10001, so the next number
// is 1.
uint16_t DwexNextSequenceNumber()
{
    uint32_t v = ++g_sequence;
    for (int again = 0; again < 2 && ((v & 0xFFFF) == 0xFFFF || (v & 0xFFFF) == 0); ++again)
        v = ++g_sequence;
    return static_cast<uint16_t>(v & 0xFFFF);
}

// Only the call that raises the count from 0 to 1 sets anything up. Each call needs its own
// DwexTerminate.
void DwexInitialize(void*)
{
    if (g_initCount.fetch_add(1) + 1 != 1)
        return;
    ++g_startNumber;
    KwoCiInitialize(nullptr);
    initRecursive(&g_listLock, &g_listLockAttr);
    g_head = nullptr;
    DwexSec_Initialize();
}

// Only the call that matches the first DwexInitialize shuts the module down; surplus calls do
// nothing.
void DwexTerminate()
{
    int32_t now = g_initCount.load() - 1;
    if (now < 0)
        return;
    if (now > 0) {
        g_initCount.fetch_sub(1);
        return;
    }
    // Close while the module still counts as started, then stop it.
    while (g_head != nullptr)
        DwexClose(g_head);
    // DwexClose unlinks a channel only while the module counts as started. Lowering the count
    // before the loop would leave g_head on a freed channel. DwexSec_Terminate also has to wait,
    // because closing a channel still calls into that part.
    g_initCount.fetch_sub(1);
    destroyRecursive(&g_listLock, &g_listLockAttr);
    DwexSec_Terminate();
    KwoCiTerminate();
}

// Tells one start of the module from another: 1 after the first, 2 after a full stop and a new
// start, and 0 while stopped.
uint32_t DwexStartNumber()
{
    return started() ? g_startNumber.load() : 0;
}

// Builds the channel and links it into the list but opens no device; that is left to the first
// transfer or reset. On failure the caller's pointer is null. The channel is released with
// DwexClose.
int DwexCreateSpecial(DWEX_CHANNEL** channel, CHANNELPURPOSE purpose)
{
    if (channel != nullptr)
        *channel = nullptr;
    if (!started())
        return EILSEQ;
    if (channel == nullptr)
        return EINVAL;

    const BufferSizes sizes = sizesForPurpose(purpose);
    // An answer below 0 also reserves the security space, because prepareOpenChannel asks again
    // later and needs the space if support is then confirmed.
    const bool secured = sizes.mayBeSecured && DwexIsSecuritySupported() != 0;
    const size_t extra = secured ? DWEX_SECURITY_CONTEXT_SIZE + 3 * DWEX_WORK_BUFFER_SIZE : 0;
    // The channel, its security context and the three work buffers are one block, so a single free
    // releases them all. Zeroing leaves the channel with no device, no pending reset and automatic
    // reset off.
    auto* ch = static_cast<DWEX_CHANNEL*>(calloc(1, sizeof(DWEX_CHANNEL) + extra));
    if (ch == nullptr)
        return ENOMEM;
    ch->marker = kChannelMarker;
    ch->purpose = purpose;
    ch->sendBufferCount = sizes.sendCount;
    ch->sendBufferSize = sizes.sendSize;
    ch->recvBufferCount = sizes.recvCount;
    ch->recvBufferSize = sizes.recvSize;
    ch->recvTimeout = g_defaultRecvTimeout;
    ch->channelNumber = -1;
    if (secured) {
        // The extra space begins right behind the structure: first the context, then the receive,
        // send and spare buffers, each DWEX_WORK_BUFFER_SIZE long.
        uint8_t* base = reinterpret_cast<uint8_t*>(ch + 1);
        ch->securityContext = base;
        ch->recvWork = base + DWEX_SECURITY_CONTEXT_SIZE;
        ch->sendWork = ch->recvWork + DWEX_WORK_BUFFER_SIZE;
        ch->spare = ch->sendWork + DWEX_WORK_BUFFER_SIZE;
        ch->securityEnabled = 1;
        int rc = DwexSec_CreateChannel(ch);
        // At this point the channel has neither a lock nor a place in the list, so freeing the
        // block is enough.
        if (rc != 0) {
            ch->marker = kDeadMarker;
            free(ch);
            return rc;
        }
    }
    initRecursive(&ch->lock, &ch->lockAttr);
    {
        ChannelLock list(&g_listLock);
        ch->next = g_head;
        if (g_head != nullptr)
            g_head->prev = ch;
        g_head = ch;
    }
    *channel = ch;
    return 0;
}

int DwexCreate(DWEX_CHANNEL** channel)
{
    return DwexCreateSpecial(channel, 0);
}

// Takes the channel out of the list, closes its device and frees it; the pointer must not be used
// afterwards, and no other thread may still be using the channel.
int DwexClose(DWEX_CHANNEL* channel)
{
    if (!isValid(channel))
        return EINVAL;
    // Once the module has stopped, the list lock no longer exists, so the list is left alone.
    if (started()) {
        ChannelLock list(&g_listLock);
        if (channel->prev != nullptr)
            channel->prev->next = channel->next;
        else if (g_head == channel)
            g_head = channel->next;
        if (channel->next != nullptr)
            channel->next->prev = channel->prev;
    }
    closeDevice(channel);
    destroyRecursive(&channel->lock, &channel->lockAttr);
    channel->marker = kDeadMarker;
    // The context pointer is tested as well because prepareOpenChannel may have turned security
    // off on a channel that was created with a context.
    if (channel->securityEnabled || channel->securityContext != nullptr)
        DwexSec_CloseChannel(channel);
    free(channel);
    return 0;
}

// Sends a request and waits for the reply with the same sequence number. A timeout of 0 selects
// the channel's own. The device is opened or reset first where needed, so a call can take longer
// than its timeout.
int DwexPacketExchangeSpecifyTimeout(DWEX_CHANNEL* channel, const DWEX::PACKET* request, DWEX::PACKET* reply,
                                     uint32_t capacity, int32_t timeoutMs)
{
    int rc = checkTransfer(channel, request, reply, timeoutMs);
    if (rc != 0)
        return rc;
    if (capacity < DWEX::PACKET_HEADER_SIZE)
        return EINVAL;
    const int32_t timeout = timeoutMs == 0 ? channel->recvTimeout : timeoutMs;
    return runLocked(channel, [&] { return exchangeCore(channel, request, reply, capacity, timeout); });
}

int DwexPacketExchange(DWEX_CHANNEL* channel, const DWEX::PACKET* request, DWEX::PACKET* reply, uint32_t capacity)
{
    return DwexPacketExchangeSpecifyTimeout(channel, request, reply, capacity, 0);
}

// Checks that the channel answers at all: a reply with the right sequence number that is not a
// channel error is enough, and its content is not examined. The buffers are aligned because they
// are used as packets.
int DwexPing(DWEX_CHANNEL* channel)
{
    alignas(8) uint8_t request[16] = {};
    alignas(8) uint8_t reply[16] = {};
    auto* req = reinterpret_cast<DWEX::PACKET*>(request);
    req->SetHeader(16, DWEX_SEQ_PING, 0x0FFF, 0, 0);
    return DwexPacketExchangeSpecifyTimeout(channel, req, reinterpret_cast<DWEX::PACKET*>(reply), sizeof reply,
                                            10000);
}

// Answers 1 for a channel that has no device or is marked for reset, as a new one is without a
// device, and 0 otherwise. Errors use the same return value, so a caller must compare with 1 and
// not merely test for non-zero.
int DwexNeedsReset(DWEX_CHANNEL* channel)
{
    int rc = checkChannel(channel);
    if (rc != 0)
        return rc;
    return (channel->device == nullptr || channel->needsReset) ? 1 : 0;
}

int DwexResetSpecial(DWEX_CHANNEL* channel, int force)
{
    int rc = checkChannel(channel);
    if (rc != 0)
        return rc;
    // A reset requested during a preparation, for instance by the init callback, would start a
    // second preparation inside the first.
    if (channel->preparing)
        return EINVAL;
    ChannelLock lock(&channel->lock);
    // Without force, a channel that is open and not marked keeps its device.
    if (channel->device != nullptr && force == 0 && !channel->needsReset)
        return 0;
    return createAndPrepare(channel);
}

int DwexReset(DWEX_CHANNEL* channel)
{
    return DwexResetSpecial(channel, 0);
}

// Repeats a forced reset and a ping until both succeed or the limit has passed; a limit of 0 means
// 60 s. The time is checked after an attempt, so at least one is made and the last may end beyond
// the limit.
int DwexResetAndVerify(DWEX_CHANNEL* channel, uint32_t limitSeconds)
{
    const int64_t limitMs = static_cast<int64_t>(limitSeconds == 0 ? 60 : limitSeconds) * 1000;
    const int64_t start = DwexClock::nowMs();
    for (int attempt = 1;; ++attempt) {
        int rc = DwexResetSpecial(channel, 1);
        // Denied access and a missing device are not retried when the reset reports them. The same
        // codes from the ping are treated like any other failure.
        if (rc == EACCES || rc == ENODEV)
            return rc;
        if (rc == 0) {
            rc = DwexPing(channel);
            if (rc == 0)
                return 0;
        }
        const int64_t elapsed = DwexClock::nowMs() - start;
        const long long seconds = elapsed / 1000;
        if (elapsed > limitMs) {
            YXSRV_WAIT_REPORT("Channel reset and check failed with %d (attempt %d); giving up after %lld s", rc,
                              attempt, seconds);
            return ETIMEDOUT;
        }
        YXSRV_WAIT_REPORT("Channel reset and check failed with %d (attempt %d, %lld s of %lld); trying again in "
                          "1 second", rc, attempt, seconds, static_cast<long long>(limitMs / 1000));
        DwexClock::sleepMs(1000);
    }
}

// Success means that the device accepted the packet, not that it was answered.
int DwexSend(DWEX_CHANNEL* channel, const DWEX::PACKET* packet)
{
    int rc = checkTransfer(channel, packet, packet, 0);
    if (rc != 0)
        return rc;
    return runLocked(channel, [&] { return sendPacket(channel, packet); });
}

int DwexRecvSpecifyTimeout(DWEX_CHANNEL* channel, DWEX::PACKET* buffer, uint32_t capacity, int32_t timeoutMs)
{
    int rc = checkTransfer(channel, buffer, buffer, timeoutMs);
    if (rc != 0)
        return rc;
    if (capacity < DWEX::PACKET_HEADER_SIZE)
        return EINVAL;
    const int32_t timeout = timeoutMs == 0 ? channel->recvTimeout : timeoutMs;
    return runLocked(channel, [&] {
        uint32_t received = 0;
        int r = receivePacket(channel, buffer, capacity, timeout, &received);
        // The internal code must not reach the caller, and there is no request here that could be
        // written again.
        if (r == kWriteRefused)
            return CiStatusToSystemErrorCode(channel, KWOCI_BUSY); // the last one-way send was not taken
        if (r != 0)
            return r;
        // A channel error packet is handed over as a success, without the length checks, so the
        // caller has to look at Command. An exchange turns the same packet into an error code.
        if (buffer->Command == DWEX::COMMAND_CHANNEL_ERROR)
            return 0;
        if (buffer->Length > capacity)
            return ERANGE;
        return received < buffer->Length ? EPROTO : 0;
    });
}

int DwexRecv(DWEX_CHANNEL* channel, DWEX::PACKET* buffer, uint32_t capacity)
{
    return DwexRecvSpecifyTimeout(channel, buffer, capacity, 0);
}

int DwexGetDefaultRecvTimeout(int32_t* milliseconds)
{
    if (!started())
        return EILSEQ;
    if (milliseconds == nullptr)
        return EINVAL;
    *milliseconds = g_defaultRecvTimeout;
    return 0;
}

// Applies to channels created from now on and to those that later ask for the default through
// DwexSetRecvTimeout.
int DwexSetDefaultRecvTimeout(int32_t milliseconds)
{
    if (!started())
        return EILSEQ;
    if (milliseconds <= 0)
        return EINVAL;
    g_defaultRecvTimeout = milliseconds;
    return 0;
}

int DwexGetRecvTimeout(DWEX_CHANNEL* channel, int32_t* milliseconds)
{
    int rc = checkChannel(channel);
    if (rc != 0)
        return rc;
    if (milliseconds == nullptr)
        return EINVAL;
    *milliseconds = channel->recvTimeout;
    return 0;
}

// A value of 0 copies the present default into the channel; it does not follow later changes of
// the default.
int DwexSetRecvTimeout(DWEX_CHANNEL* channel, int32_t milliseconds)
{
    int rc = checkChannel(channel);
    if (rc != 0)
        return rc;
    if (milliseconds < 0)
        return EINVAL;
    channel->recvTimeout = milliseconds == 0 ? g_defaultRecvTimeout : milliseconds;
    return 0;
}

int DwexGetAutoReset(DWEX_CHANNEL* channel, int32_t* flag)
{
    int rc = checkChannel(channel);
    if (rc != 0)
        return rc;
    if (flag == nullptr)
        return EINVAL;
    *flag = channel->autoReset;
    return 0;
}

// With the flag on, runLocked resets a marked channel by itself and repeats a failed operation
// once. It suits requests that may be carried out twice.
int DwexSetAutoReset(DWEX_CHANNEL* channel, int32_t flag)
{
    int rc = checkChannel(channel);
    if (rc != 0)
        return rc;
    channel->autoReset = flag != 0 ? 1 : 0;
    return 0;
}

// Returns nothing, so an invalid channel or a stopped module goes unreported.
void DwexSetAbortEvent(DWEX_CHANNEL* channel, void* event)
{
    if (checkChannel(channel) == 0)
        channel->abortEvent = event;
}

// The callback runs at each preparation, after resets too, so it can restore what a new device
// connection has lost. On a channel that is already open it first runs at the next reset; null
// removes it. The context must stay valid as long as it is set.
int DwexSetInitCallback(DWEX_CHANNEL* channel, DwexInitCallback callback, void* context)
{
    int rc = checkChannel(channel);
    if (rc != 0)
        return rc;
    channel->initCallback = callback;
    channel->initContext = context;
    return 0;
}

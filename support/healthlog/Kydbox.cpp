// The health-log client: log classes, feeders, records and the file store over a channel.
#include "Kydbox.h"

#include "Dwex.h"
#include "yxsrv_WaitReport.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Each request carries its class at offset 8 and its operation at offset 12. Operation numbers are
// counted separately per class: 1 is a feeder registration under kClassLogging but a file open
// under kClassFileStore, so the two enums below must not be mixed.
constexpr uint32_t kClassFileStore = 1;
constexpr uint32_t kClassLogging = 2;

enum LogOperation : uint32_t {
    OpRegister = 1,
    OpUnregister = 2,
    OpSetCode = 3,
    OpDescribe = 4,
    OpSetFilter = 5,
    OpLogData = 6,
    OpLogArray = 7,
    OpLogField = 8,
    OpLogInstance = 9,
    OpLogStatic = 11,
    OpAllocateClass = 13,
};

enum FileOperation : uint32_t {
    OpOpenFile = 1,
    OpCloseFile = 2,
    OpReadFile = 3,
    OpWriteFile = 4,
    OpSeek = 5,
    OpDeleteFile = 6,
    OpOpenDir = 7,
    OpReadDir = 8,
    OpCloseDir = 9,
    OpChangeDir = 10,
    OpFileSize = 11,
    OpRewindDir = 12,
};

// Record data starts here and may run to the end of the request: 32 + KYDBOX_MAX_DATA (976) =
// 1008.
constexpr uint32_t kDataOffset = 32;
// Filter entries start at offset 28 and take four bytes each, so (1008 - 28) / 4 = 245 of them
// fill the request exactly.
constexpr uint32_t kMaxFilterEntries = (KYDBOX_REQUEST_SIZE - 28) / 4;

std::atomic<int> g_count{0};
// Guards the channel, its start number, the sequence and the transport. It is held for a whole
// exchange including the retry, so requests from several threads go out one at a time.
std::recursive_mutex g_lock;
DWEX_CHANNEL* g_channel = nullptr;
// The channel module's start under which g_channel was made.
uint32_t g_channelStart = 0;
// Number of the last request built. It goes back to 0 when the count rises from 0, so the first
// request after that carries 1; after 65535 it wraps to 0.
uint16_t g_sequence = 0;

const KydboxTransport kChannel = {DwexPacketExchange, DwexNeedsReset, DwexReset};
KydboxTransport g_transport = kChannel;

// A request buffer, viewed in place as a packet, which is why it is aligned. The setters don't
// check offsets: callers must keep offset plus size within KYDBOX_REQUEST_SIZE, and must run
// initializeRequest first because the buffer starts out uninitialised.
struct Request {
    alignas(8) uint8_t bytes[KYDBOX_REQUEST_SIZE];

    DWEX::PACKET* packet() { return reinterpret_cast<DWEX::PACKET*>(bytes); }
    void set32(uint32_t offset, uint32_t value) { packet()->Set32(offset, value); }
    void put(uint32_t offset, const void* data, uint32_t size) { std::memcpy(bytes + offset, data, size); }
    // Copies at most size - 1 characters and relies on the buffer having been zeroed for the
    // terminator. A 32-byte field thus keeps 31 characters, and longer names are cut silently.
    // Null text leaves the field zero.
    void name(uint32_t offset, uint32_t size, const char* text)
    {
        if (text != nullptr)
            std::strncpy(reinterpret_cast<char*>(bytes + offset), text, size - 1);
    }
};

// A reply buffer, filled by executeRequest. The result is the signed value at offset 8; where the
// other fields lie depends on the operation.
struct Reply {
    alignas(8) uint8_t bytes[KYDBOX_REPLY_SIZE];

    const DWEX::PACKET* packet() const { return reinterpret_cast<const DWEX::PACKET*>(bytes); }
    int32_t result() const { return static_cast<int32_t>(packet()->Get32(8)); }
    uint32_t get32(uint32_t offset) const { return packet()->Get32(offset); }
};

// The library's channel, or null. The library never starts the channel module;
// the last stop of those who do frees every channel, this one too, so a channel
// of an ended start is forgotten, never touched.
DWEX_CHANNEL* liveChannel()
{
    // Callers must hold g_lock, since this may clear g_channel. The pointer is only dropped, not
    // closed, because the channel it named went with the start that made it.
    if (g_channel != nullptr && DwexStartNumber() != g_channelStart)
        g_channel = nullptr;
    return g_channel;
}

// Zeroes the whole request, then writes the header, class and operation. It must come before any
// other field is set, or the memset would wipe that field. The lock covers only the numbering and
// is released before the exchange, so threads may send in another order than they were numbered.
void initializeRequest(Request& request, uint32_t requestClass, uint32_t operation)
{
    std::memset(request.bytes, 0, sizeof request.bytes);
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    request.packet()->SetHeader(KYDBOX_REQUEST_SIZE, ++g_sequence, 0, KYDBOX_SERVICE_ID, 0);
    request.set32(8, requestClass);
    request.set32(12, operation);
}

// One exchange on the library's channel, and once more after a reset when the
// channel asks for one. True when either exchange went through.
bool executeRequest(Request& request, Reply& reply)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (liveChannel() == nullptr)
        return false;
    // Zeroed so that fields the exchange does not fill read as 0 rather than as stack contents.
    std::memset(reply.bytes, 0, sizeof reply.bytes);
    auto* replyPacket = reinterpret_cast<DWEX::PACKET*>(reply.bytes);
    int rc = g_transport.exchange(g_channel, request.packet(), replyPacket, KYDBOX_REPLY_SIZE);
    // A failed exchange is final unless the channel reports a positive needsReset; a failure
    // without it is returned with no second attempt.
    if (rc != 0 && g_transport.needsReset(g_channel) > 0) {
        const unsigned kind = request.packet()->Get32(8);
        const unsigned operation = request.packet()->Get32(12);
        YXSRV_WAIT_REPORT("Health-log request %u.%u failed with %d; resetting its channel for the second and last "
                          "attempt", kind, operation, rc);
        const int reset = g_transport.reset(g_channel);
        if (reset == 0) {
            // The first attempt may have left part of a reply behind, so the buffer is cleared
            // again. The request itself is sent unchanged, with the same sequence number.
            std::memset(reply.bytes, 0, sizeof reply.bytes);
            rc = g_transport.exchange(g_channel, request.packet(), replyPacket, KYDBOX_REPLY_SIZE);
            YXSRV_WAIT_REPORT("Health-log request %u.%u, second attempt: %d", kind, operation, rc);
        } else {
            YXSRV_WAIT_REPORT("Health-log request %u.%u not sent again: the channel reset failed with %d", kind,
                              operation, reset);
        }
    }
    // The fields read from a reply must have arrived.
    return rc == 0 && reply.packet()->Length >= 12;
}

// For operations whose only answer is the result field. A -1 can mean that the exchange failed or
// that the reply itself held -1; callers cannot tell the two apart.
int resultOf(Request& request)
{
    Reply reply;
    return executeRequest(request, reply) ? reply.result() : -1;
}

// Shared by the plain and the array registration. Class numbers run from 1 to 255 and a record has
// at least one byte. The new handle comes from offset 12 of the reply, the result from offset 8.
int registerFeeder(const char* name, uint32_t classNumber, uint32_t flags, uint32_t recordSize,
                   uint32_t elementCount, bool array, uint32_t* handle)
{
    if (name == nullptr || handle == nullptr || classNumber < 1 || classNumber > 255 || recordSize < 1)
        return -1;
    // An array feeder needs at least one element. A plain one must pass neither an element count
    // nor the array flag, so the flag always agrees with the function that was called.
    if (array ? elementCount < 1 : (elementCount != 0 || (flags & KYDBOX_FLAG_ARRAY) != 0))
        return -1;
    if (array)
        flags |= KYDBOX_FLAG_ARRAY;
    Request request;
    initializeRequest(request, kClassLogging, OpRegister);
    request.name(16, 32, name);
    request.set32(48, classNumber);
    request.set32(52, flags);
    request.set32(56, recordSize);
    request.set32(60, elementCount);
    Reply reply;
    // When the exchange fails, *handle is left untouched. Once a reply has arrived it is written
    // whatever the result says, so callers must check the return value before using it.
    if (!executeRequest(request, reply))
        return -1;
    *handle = reply.get32(12);
    return reply.result();
}

// Sends a block of whole 96-byte descriptors; kind tells class (1), code (2) and field (3)
// descriptions apart. At most ten fit the rule, 960 bytes, which end at 28 + 960 = 988, inside the
// request. A size of 100 is refused because it is no multiple of 96.
int describe(uint32_t handle, uint32_t kind, const void* descriptors, uint32_t size)
{
    if (handle == 0 || descriptors == nullptr || size == 0 || size % KYDBOX_DESCRIPTOR_SIZE != 0 ||
        size > KYDBOX_DESCRIPTOR_SIZE * KYDBOX_MAX_DESCRIPTORS)
        return -1;
    Request request;
    initializeRequest(request, kClassLogging, OpDescribe);
    request.set32(16, handle);
    request.set32(20, kind);
    request.set32(24, size);
    request.put(28, descriptors, size);
    return resultOf(request);
}

// Common path of the record calls, which differ in the operation and in whether they use instance
// and field; those that don't pass 0. An empty record is allowed, and only then may data be null.
int logData(uint32_t operation, uint32_t handle, uint32_t instance, uint32_t field, const void* data, uint32_t size)
{
    if (handle == 0 || size > KYDBOX_MAX_DATA || (size > 0 && data == nullptr))
        return -1;
    Request request;
    initializeRequest(request, kClassLogging, operation);
    request.set32(16, handle);
    request.set32(20, size);
    request.set32(24, instance);
    request.set32(28, field);
    if (size > 0)
        request.put(kDataOffset, data, size);
    return resultOf(request);
}

// A file-store request that carries one name; false when it could not be exchanged.
bool nameRequest(uint32_t operation, uint32_t offset, uint32_t size, const char* name, Reply& reply)
{
    Request request;
    initializeRequest(request, kClassFileStore, operation);
    request.name(offset, size, name);
    return executeRequest(request, reply);
}

// A file-store request that carries one handle: the reply's result, or 0 for the
// operations that report nothing.
int handleRequest(uint32_t operation, uint32_t offset, int handle, bool answerZero)
{
    // Handle 0 stands for no handle and is refused without sending anything.
    if (handle == 0)
        return -1;
    Request request;
    initializeRequest(request, kClassFileStore, operation);
    request.set32(offset, static_cast<uint32_t>(handle));
    Reply reply;
    if (!executeRequest(request, reply))
        return -1;
    // With answerZero the reply's result is dropped, so 0 says only that the exchange went
    // through.
    return answerZero ? 0 : reply.result();
}

} // namespace

// Starts from the real channel calls and then overrides the non-null entries, so nothing carries
// over from an earlier replacement, and a null transport restores all three. The entries are
// copied, so the caller's struct need not outlive the call. Taking the lock keeps a swap from
// falling between an exchange and its retry.
void SetKydboxTransport(const KydboxTransport* transport)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_transport = kChannel;
    if (transport != nullptr) {
        if (transport->exchange != nullptr)
            g_transport.exchange = transport->exchange;
        if (transport->needsReset != nullptr)
            g_transport.needsReset = transport->needsReset;
        if (transport->reset != nullptr)
            g_transport.reset = transport->reset;
    }
}

// Counts a user in and returns 1 when a live channel exists, otherwise 0. Only the call that takes
// the count from 0 to 1 tries to create the channel; later calls merely report on it, even if that
// attempt failed.
int InitializeKydboxLibrary()
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_count.fetch_add(1) == 0) {
        g_channel = nullptr;
        g_sequence = 0;
        if (DwexCreate(&g_channel) != 0)
            g_channel = nullptr;
        // Remembered so that liveChannel can notice when the module has been started anew and this
        // channel is gone.
        g_channelStart = DwexStartNumber();
    }
    return liveChannel() != nullptr ? 1 : 0;
}

void TerminateKydboxLibrary()
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    const int before = g_count.fetch_sub(1);
    // A surplus call is undone: the count goes from 0 to -1 and straight back to 0, so the next
    // initialisation still sees 0 and creates a channel.
    if (before <= 0) {
        g_count.fetch_add(1);
        return;
    }
    // Only the last user closes the channel, and only if the start that made it still runs;
    // otherwise liveChannel has already dropped the pointer.
    if (before == 1 && liveChannel() != nullptr) {
        DwexClose(g_channel);
        g_channel = nullptr;
    }
}

int AllocateKydboxClass(const char* className)
{
    if (className == nullptr)
        return -1;
    Request request;
    initializeRequest(request, kClassLogging, OpAllocateClass);
    request.name(20, 32, className);
    return resultOf(request);
}

int RegisterKydboxFeeder(const char* name, uint32_t classNumber, uint32_t flags, uint32_t recordSize,
                         uint32_t* handle)
{
    return registerFeeder(name, classNumber, flags, recordSize, 0, false, handle);
}

int RegisterKydboxArrayFeeder(const char* name, uint32_t classNumber, uint32_t flags, uint32_t recordSize,
                              uint32_t elementCount, uint32_t* handle)
{
    return registerFeeder(name, classNumber, flags, recordSize, elementCount, true, handle);
}

int UnregisterKydboxFeeder(uint32_t handle)
{
    if (handle == 0)
        return -1;
    Request request;
    initializeRequest(request, kClassLogging, OpUnregister);
    request.set32(16, handle);
    return resultOf(request);
}

// Codes must fit 0 to 255.
int SetKydboxFeederCode(uint32_t handle, uint32_t code)
{
    if (handle == 0 || code >= 256)
        return -1;
    Request request;
    initializeRequest(request, kClassLogging, OpSetCode);
    request.set32(16, handle);
    request.set32(20, 2);
    request.set32(28, code);
    return resultOf(request);
}

int DescribeKydboxClass(uint32_t handle, const void* descriptors, uint32_t size)
{
    return describe(handle, 1, descriptors, size);
}

int DescribeKydboxCode(uint32_t handle, const void* descriptors, uint32_t size)
{
    return describe(handle, 2, descriptors, size);
}

int DescribeKydboxField(uint32_t handle, const void* descriptors, uint32_t size)
{
    return describe(handle, 3, descriptors, size);
}

// Replaces no argument by a default: a count of 0 sends a filter without entries, and handle 0 is
// passed on rather than refused as in the feeder calls. Checking count against 245 first also
// keeps count * 4 from overflowing.
int SetKydboxFilter(uint32_t handle, uint32_t filterType, uint32_t count, const uint32_t* entries)
{
    if (count > kMaxFilterEntries || (count > 0 && entries == nullptr))
        return -1;
    Request request;
    initializeRequest(request, kClassLogging, OpSetFilter);
    request.set32(16, handle);
    request.set32(20, filterType);
    request.set32(24, count);
    if (count > 0)
        request.put(28, entries, count * 4);
    return resultOf(request);
}

int LogKydboxData(uint32_t handle, const void* data, uint32_t size)
{
    return logData(OpLogData, handle, 0, 0, data, size);
}

// Logs the text with its terminating zero, so the longest accepted text has 975 characters. Longer
// text is refused, not cut, and the length is checked before it is narrowed to 32 bits.
int LogKydboxText(uint32_t handle, const char* text)
{
    if (text == nullptr)
        return -1;
    const size_t size = std::strlen(text) + 1;
    if (size > KYDBOX_MAX_DATA)
        return -1;
    return logData(OpLogData, handle, 0, 0, text, static_cast<uint32_t>(size));
}

int LogKydboxDataArray(uint32_t handle, const void* data, uint32_t size)
{
    return logData(OpLogArray, handle, 0, 0, data, size);
}

int LogKydboxDataField(uint32_t handle, uint32_t instance, uint32_t field, const void* data, uint32_t size)
{
    return logData(OpLogField, handle, instance, field, data, size);
}

int LogKydboxDataInstance(uint32_t handle, uint32_t instance, const void* data, uint32_t size)
{
    return logData(OpLogInstance, handle, instance, 0, data, size);
}

int LogKydboxDataStatic(uint32_t handle, const void* data, uint32_t size)
{
    return logData(OpLogStatic, handle, 0, 0, data, size);
}

// The name field keeps 31 characters and the mode field 7. Any non-zero result becomes -1;
// otherwise the file handle is taken from offset 20 of the reply.
int OpenKydboxFile(const char* name, const char* mode)
{
    if (name == nullptr || mode == nullptr)
        return -1;
    Request request;
    initializeRequest(request, kClassFileStore, OpOpenFile);
    request.name(24, 32, name);
    request.name(60, 8, mode);
    Reply reply;
    if (!executeRequest(request, reply) || reply.result() != 0)
        return -1;
    return static_cast<int>(reply.get32(20));
}

int CloseKydboxFile(int handle)
{
    return handleRequest(OpCloseFile, 20, handle, false);
}

// Returns the number of bytes read, which may be less than length. The data begins at offset 80 of
// the reply, so the 512-byte limit fills it exactly: 80 + 512 = 592.
int ReadKydboxFile(int handle, void* buffer, uint32_t length)
{
    if (handle == 0 || buffer == nullptr || length == 0 || length > KYDBOX_MAX_FILE_IO)
        return -1;
    Request request;
    initializeRequest(request, kClassFileStore, OpReadFile);
    request.set32(20, static_cast<uint32_t>(handle));
    request.set32(68, length);
    Reply reply;
    if (!executeRequest(request, reply))
        return -1;
    // Copy no more than was asked for and than arrived.
    const uint32_t count = reply.get32(16);
    // The packet length counts from the start of the reply, so the 80 bytes ahead of the data come
    // off; shorter replies give 0 instead of wrapping round. With a length of 100, 20 bytes
    // arrived, and a claimed count of 30 is refused before the copy.
    const uint32_t arrived = reply.packet()->Length > 80 ? reply.packet()->Length - 80u : 0u;
    if (count > length || count > arrived)
        return -1;
    std::memcpy(buffer, reply.bytes + 80, count);
    return static_cast<int>(count);
}

// Returns the count the reply reports at offset 16, not the length asked for, so callers should
// compare the two.
int WriteKydboxFile(int handle, const void* buffer, uint32_t length)
{
    if (handle == 0 || buffer == nullptr || length == 0 || length > KYDBOX_MAX_FILE_IO)
        return -1;
    Request request;
    initializeRequest(request, kClassFileStore, OpWriteFile);
    request.set32(20, static_cast<uint32_t>(handle));
    request.set32(68, length);
    request.put(80, buffer, length);
    Reply reply;
    if (!executeRequest(request, reply))
        return -1;
    return static_cast<int>(reply.get32(16));
}

// The origin must be 0, 1 or 2. A negative offset travels as its 32-bit two's complement pattern.
int SeekKydboxFile(int handle, int32_t offset, uint32_t origin)
{
    if (handle == 0 || origin > 2)
        return -1;
    Request request;
    initializeRequest(request, kClassFileStore, OpSeek);
    request.set32(20, static_cast<uint32_t>(handle));
    request.set32(72, static_cast<uint32_t>(offset));
    request.set32(76, origin);
    return resultOf(request);
}

int DeleteKydboxFile(const char* name)
{
    Reply reply;
    if (name == nullptr || !nameRequest(OpDeleteFile, 24, 32, name, reply))
        return -1;
    return reply.result();
}

// Directory names have their own field, at offset 16 with room for 39 characters, unlike file
// names at 24 with 31. The handle comes back at offset 80, where the other directory calls send
// it.
int OpenKydboxDir(const char* name)
{
    Reply reply;
    if (name == nullptr || !nameRequest(OpOpenDir, 16, 40, name, reply))
        return -1;
    return static_cast<int>(reply.get32(80));
}

int ReadKydboxDir(int handle, KYDBOX_DIR_ENTRY* entry)
{
    if (handle == 0 || entry == nullptr)
        return -1;
    Request request;
    initializeRequest(request, kClassFileStore, OpReadDir);
    request.set32(80, static_cast<uint32_t>(handle));
    Reply reply;
    if (!executeRequest(request, reply))
        return -1;
    // A zero here means the reply holds no entry. That gives -3, distinct from the -1 of a failed
    // call, and *entry stays as it was.
    if (reply.get32(84) == 0)
        return -3;
    std::memcpy(entry->bytes, reply.bytes + 88, sizeof entry->bytes);
    return reply.result();
}

int CloseKydboxDir(int handle)
{
    return handleRequest(OpCloseDir, 80, handle, true);
}

// Returns 0 as soon as the exchange went through; the reply's result is not passed on.
int ChangeKydboxDir(const char* name)
{
    Reply reply;
    if (name == nullptr || !nameRequest(OpChangeDir, 16, 40, name, reply))
        return -1;
    return 0;
}

// The size is read from offset 68, and only when the result is 0, so a refused request gives -1
// rather than a size.
int GetKydboxFileSize(const char* name)
{
    Reply reply;
    if (name == nullptr || !nameRequest(OpFileSize, 24, 32, name, reply) || reply.result() != 0)
        return -1;
    return static_cast<int>(reply.get32(68));
}

// Like CloseKydboxDir, answers 0 for any completed exchange and -1 for handle 0 or a failed one.
int RewindKydboxDir(int handle)
{
    return handleRequest(OpRewindDir, 80, handle, true);
}

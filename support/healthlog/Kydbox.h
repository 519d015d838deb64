// The client of the processor's embedded health log.
#ifndef KYDBOX_H
#define KYDBOX_H

#include <cstdint>

// Client of the processor's embedded health log: log classes, feeders with their
// codes and field descriptors, data records, and the log's file store. Each call is
// one 1008-byte request on service 0x11; calls answer the reply's field, or -1 for
// invalid arguments or a request that could not be exchanged.
//
// Every InitializeKydboxLibrary must be matched by TerminateKydboxLibrary, also when
// it answered 0: the count rises either way, and a channel is only tried for again
// once the count is back at 0. The channel module's last stop frees the channel
// too; the calls then answer -1 as without one, until the count is back at 0 and
// a new start finds the module running.

constexpr uint32_t KYDBOX_REQUEST_SIZE = 1008;
constexpr uint32_t KYDBOX_REPLY_SIZE = 592;
constexpr uint8_t KYDBOX_SERVICE_ID = 0x11;
constexpr uint32_t KYDBOX_DESCRIPTOR_SIZE = 96;
constexpr uint32_t KYDBOX_MAX_DESCRIPTORS = 10;
constexpr uint32_t KYDBOX_MAX_DATA = 976;
constexpr uint32_t KYDBOX_MAX_FILE_IO = 512;
constexpr uint32_t KYDBOX_FLAG_ARRAY = 1u << 27;

struct KYDBOX_DIR_ENTRY {
    uint8_t bytes[72];
};

struct DWEX_CHANNEL;
namespace DWEX {
struct PACKET;
}

// The channel calls under the library, replaceable so that reply handling can be
// driven without a device (fuzzing). Null entries restore the real ones.
struct KydboxTransport {
    int (*exchange)(DWEX_CHANNEL* channel, const DWEX::PACKET* request, DWEX::PACKET* reply, uint32_t capacity);
    int (*needsReset)(DWEX_CHANNEL* channel);
    int (*reset)(DWEX_CHANNEL* channel);
};
void SetKydboxTransport(const KydboxTransport* transport);

int InitializeKydboxLibrary();
void TerminateKydboxLibrary();

int AllocateKydboxClass(const char* className);
int RegisterKydboxFeeder(const char* name, uint32_t classNumber, uint32_t flags, uint32_t recordSize,
                         uint32_t* handle);
int RegisterKydboxArrayFeeder(const char* name, uint32_t classNumber, uint32_t flags, uint32_t recordSize,
                              uint32_t elementCount, uint32_t* handle);
int UnregisterKydboxFeeder(uint32_t handle);
int SetKydboxFeederCode(uint32_t handle, uint32_t code);
int DescribeKydboxClass(uint32_t handle, const void* descriptors, uint32_t size);
int DescribeKydboxCode(uint32_t handle, const void* descriptors, uint32_t size);
int DescribeKydboxField(uint32_t handle, const void* descriptors, uint32_t size);
int SetKydboxFilter(uint32_t handle, uint32_t filterType, uint32_t count, const uint32_t* entries);
int LogKydboxData(uint32_t handle, const void* data, uint32_t size);
int LogKydboxText(uint32_t handle, const char* text);
int LogKydboxDataArray(uint32_t handle, const void* data, uint32_t size);
int LogKydboxDataField(uint32_t handle, uint32_t instance, uint32_t field, const void* data, uint32_t size);
int LogKydboxDataInstance(uint32_t handle, uint32_t instance, const void* data, uint32_t size);
int LogKydboxDataStatic(uint32_t handle, const void* data, uint32_t size);

int OpenKydboxFile(const char* name, const char* mode);
int CloseKydboxFile(int handle);
int ReadKydboxFile(int handle, void* buffer, uint32_t length);
int WriteKydboxFile(int handle, const void* buffer, uint32_t length);
int SeekKydboxFile(int handle, int32_t offset, uint32_t origin);
int DeleteKydboxFile(const char* name);
int OpenKydboxDir(const char* name);
int ReadKydboxDir(int handle, KYDBOX_DIR_ENTRY* entry);
int CloseKydboxDir(int handle);
int ChangeKydboxDir(const char* name);
int GetKydboxFileSize(const char* name);
int RewindKydboxDir(int handle);

#endif

// The device access layer: the management processor's channel devices.
#ifndef KWOCI_H
#define KWOCI_H

#include <cstddef>
#include <cstdint>

// Device access layer: finds the management processor's channel devices, opens a free
// one exclusively and moves whole packets to and from it. Results are device statuses.

enum KwoCiStatus : int {
    KWOCI_OK = 0,
    KWOCI_NO_DEVICE = 1,
    KWOCI_NO_MEMORY = 3,
    KWOCI_NO_FREE_DEVICE = 12,
    KWOCI_BUSY = 20,
    KWOCI_TIMED_OUT = 21,
    KWOCI_ACCESS_DENIED = 24,
    KWOCI_NOT_IMPLEMENTED = 31,
    KWOCI_IO_ERROR = 38,
    KWOCI_INVALID = 39,
};

struct KWOCI_HANDLE {
    char marker[4];
    uint64_t sendBufferCount;
    uint64_t sendBufferSize;
    uint64_t recvBufferCount;
    uint64_t recvBufferSize;
    uint32_t priority;
    int32_t fd;
    int32_t channelNumber;
    int32_t isSocket; // the stand-in for the driver serves each device as a packet socket
    int32_t socketTimeoutMs; // receive time-out last set on such a socket, 0 while none is set
    int32_t verdictDue; // the stand-in has not yet said whether this open is granted
    int32_t silent; // nothing serves the device's socket: fd is one end of a pair, silentPeer the other
    int32_t silentPeer;
};

struct KWOCI_TIMEOUT {
    int32_t milliseconds;
};

constexpr int KWOCI_MAX_DEVICES = 24;
constexpr const char* KWOCI_DEVICE_PATH = "/vmfs/devices/char/vmkdriver/yxmox-d0ccb%d";

int KwoCiInitialize(void* reserved);
void KwoCiTerminate();
int KwoCiCreate(void* reserved, KWOCI_HANDLE** handle, uint64_t sendCount, uint64_t sendSize,
                uint64_t recvCount, uint64_t recvSize, uint32_t priority);
int KwoCiOpen(void* reserved, KWOCI_HANDLE** handle);
int KwoCiClose(KWOCI_HANDLE* handle);
size_t KwoCiSend(KWOCI_HANDLE* handle, const void* buffer, size_t length, int* status);
// Status 20 (busy) from a receive: the device refused the request written before
// it, which never reached the processor.
size_t KwoCiRecv(KWOCI_HANDLE* handle, void* buffer, size_t capacity, int* status,
                 const KWOCI_TIMEOUT* timeout);
int KwoCiGetChannelNumber(KWOCI_HANDLE* handle, int* status);

// Number of devices found by the first initialisation (0 when stopped).
int KwoCiDeviceCount();

#endif

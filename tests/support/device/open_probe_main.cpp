// device_open_probe N: opens a channel device N times, each closed before the next;
// prints each open's status and the number of the device it got, a line each.
#include "KwoCi.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const int opens = argc > 1 ? atoi(argv[1]) : 1;
    if (KwoCiInitialize(nullptr) != KWOCI_OK) {
        printf("no devices\n");
        return 1;
    }
    for (int i = 0; i < opens; ++i) {
        KWOCI_HANDLE* handle = nullptr;
        const int status = KwoCiCreate(nullptr, &handle, 2, 4096, 2, 4096, 0);
        printf("%d %d\n", status, status == KWOCI_OK ? KwoCiGetChannelNumber(handle, nullptr) : -1);
        if (handle != nullptr)
            KwoCiClose(handle);
    }
    KwoCiTerminate();
    return 0;
}

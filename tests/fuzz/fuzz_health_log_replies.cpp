// Arbitrary replies to the health-log client's requests: every function must
// answer without copying more than was asked for or than arrived.
#include "Dwex.h"
#include "Kydbox.h"

#include <cstdlib>
#include <cstring>

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_pos = 0;

// Each reply: a 16-bit size and that many bytes (cut to the capacity); 0xFFFF or
// the end of the input fails the exchange.
int scripted(DWEX_CHANNEL*, const DWEX::PACKET* request, DWEX::PACKET* reply, uint32_t capacity)
{
    if (g_pos + 2 > g_size)
        return 5;
    const uint16_t n = static_cast<uint16_t>(g_data[g_pos] | g_data[g_pos + 1] << 8);
    g_pos += 2;
    if (n == 0xFFFF)
        return 110;
    size_t take = n < g_size - g_pos ? n : g_size - g_pos;
    const size_t copy = take < capacity ? take : capacity;
    std::memcpy(reply, g_data + g_pos, copy);
    g_pos += take;
    reply->Sequence = request->Sequence;
    return reply->Length <= copy ? 0 : 71;
}

int needsReset(DWEX_CHANNEL*)
{
    return 1;
}

int resetOk(DWEX_CHANNEL*)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        DwexInitialize(nullptr);
        const KydboxTransport transport = {scripted, needsReset, resetOk};
        SetKydboxTransport(&transport);
        return InitializeKydboxLibrary() == 1;
    }();
    if (!started)
        return 0;
    g_data = data;
    g_size = size;
    g_pos = 0;
    uint32_t handle = 0;
    RegisterKydboxFeeder("VOB", 1, 0, 976, &handle);
    AllocateKydboxClass("VOB");
    uint8_t buffer[512 + 16];
    std::memset(buffer, 0xEE, sizeof buffer);
    const int n = ReadKydboxFile(3, buffer, 100);
    if (n > 100)
        abort();
    for (size_t i = 100; i < sizeof buffer; ++i)
        if (buffer[i] != 0xEE)
            abort();
    KYDBOX_DIR_ENTRY entry;
    ReadKydboxDir(1, &entry);
    OpenKydboxFile("f", "r");
    OpenKydboxDir("/");
    GetKydboxFileSize("f");
    WriteKydboxFile(3, buffer, 10);
    const uint8_t record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    LogKydboxData(handle == 0 ? 1 : handle, record, sizeof record);
    return 0;
}

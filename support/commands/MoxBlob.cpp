// Mox::BLOB: create, write, read, list, delete, finalize and Redfish exchanges of blobs.
#include "MoxBlob.h"

#include "DwexClock.h"
#include "QuibLegacyBlob.h"
#include "yxsrv_WaitReport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Mox {

namespace {

bool present(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

bool badTarget(DWEX::Channel* channel, const char* ns, const char* key)
{
    // Null and empty strings are refused alike, before a command object is built.
    return channel == nullptr || !present(ns) || !present(key);
}

} // namespace

// Statuses from 200 up lose 200, so 200 becomes 0 (success) and 205 becomes 5. 100 and 101 have
// codes of their own, and all other values below 200 pass unchanged.
uint32_t BLOB::MapStatus(uint32_t status)
{
    if (status == 100)
        return 1;
    if (status == 101)
        return 6;
    if (status >= 200)
        return status - 200;
    return status;
}

BLOB BLOB::FromCommand(const QUIB::COMMAND& command)
{
    // The exchange status is tested first because the command status counts only once the exchange
    // itself has succeeded.
    if (command.TransactionStatus() != 0)
        return BLOB(kExchangeFailed);
    return BLOB(MapStatus(command.CommandStatus()));
}

BLOB BLOB::Create(DWEX::Channel* channel, const char* ns, const char* key, const HEADER* header,
                  const char* ifNoneMatch)
{
    if (badTarget(channel, ns, key))
        return BLOB(kBadArgument);
    QUIB::CMD::BLOB command(channel);
    // The return value is not needed: FromCommand reads the outcome from the command object, so it
    // must run before that object is used again.
    command.Create(ns, key, header, ifNoneMatch);
    return FromCommand(command);
}

BLOB BLOB::Write(DWEX::Channel* channel, const char* ns, const char* key, const void* data, uint32_t length,
                 const char* ifMatch, const char* newETag)
{
    // Null data is refused even with a length of 0.
    if (badTarget(channel, ns, key) || data == nullptr)
        return BLOB(kBadArgument);
    QUIB::CMD::BLOB command(channel);
    command.Write(ns, key, data, length, ifMatch, newETag);
    return FromCommand(command);
}

BLOB BLOB::GetInfo(DWEX::Channel* channel, const char* ns, const char* key, HEADER* header, uint32_t* size)
{
    // Either output may be null, but not both, since the call would then have nothing to deliver.
    if (badTarget(channel, ns, key) || (header == nullptr && size == nullptr))
        return BLOB(kBadArgument);
    QUIB::CMD::BLOB command(channel);
    command.GetInfo(ns, key, header, size);
    return FromCommand(command);
}

BLOB BLOB::Read(DWEX::Channel* channel, const char* ns, const char* key, Bytes& data, HEADER* header,
                const char* ifMatch)
{
    if (badTarget(channel, ns, key))
        return BLOB(kBadArgument);
    QUIB::CMD::BLOB command(channel);
    command.Read(ns, key, data, header, ifMatch);
    return FromCommand(command);
}

BLOB BLOB::Delete(DWEX::Channel* channel, const char* ns, const char* key, const char* ifMatch)
{
    if (badTarget(channel, ns, key))
        return BLOB(kBadArgument);
    QUIB::CMD::BLOB command(channel);
    command.Delete(ns, key, ifMatch);
    return FromCommand(command);
}

BLOB BLOB::Finalize(DWEX::Channel* channel, const char* ns, const char* key, const char* ifMatch)
{
    if (badTarget(channel, ns, key))
        return BLOB(kBadArgument);
    QUIB::CMD::BLOB command(channel);
    command.Finalize(ns, key, ifMatch);
    return FromCommand(command);
}

// A name ends at a slash or at the end of the text, so "a/b" and "a/b/" both give a and b, while
// "a//b" gives an empty name in the middle. The length bounds the scan, so the text needs no NUL.
void BLOB::AppendNames(const char* text, uint32_t length, Names& names)
{
    uint32_t start = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] == '/') {
            names.push_back(ustl::better_string<char>(text + start, i - start));
            start = i + 1;
        }
    }
    if (start < length)
        names.push_back(ustl::better_string<char>(text + start, length - start));
}

BLOB BLOB::List(DWEX::Channel* channel, const char* ns, Names& names)
{
    // Clearing comes before the argument check, so a refused call also leaves an empty list. A
    // failure on a later page, however, keeps the names of the pages already read.
    names.clear();
    if (channel == nullptr || !present(ns))
        return BLOB(kBadArgument);
    QUIB::CMD::LegacyBLOB command(channel);
    uint32_t index = 0;
    // This covers the whole listing, not one page: after one wait, a busy answer on any page ends
    // the call.
    bool waited = false;
    for (;;) {
        command.SetListRequest(ns, index);
        command.ExecuteCommand();
        if (command.TransactionStatus() != 0)
            return BLOB(kExchangeFailed);
        const uint32_t status = command.CommandStatus();
        if (status == QUIB::CMD::LegacyBLOB::kBusy && !waited) {
            waited = true;
            YXSRV_WAIT_REPORT("Blob store busy listing namespace %s; asking once more in %d ms", ns,
                              static_cast<int>(kBusyWaitMs));
            DwexClock::sleepMs(kBusyWaitMs);
            continue;
        }
        // A second busy answer also lands here and is returned as a mapped status.
        if (status != QUIB::CMD::LegacyBLOB::kLastPage && status != QUIB::CMD::LegacyBLOB::kMorePages)
            return BLOB(MapStatus(status));
        uint32_t length = 0;
        const char* text = command.NamesText(&length);
        AppendNames(text, length, names);
        if (status == QUIB::CMD::LegacyBLOB::kLastPage)
            return BLOB(kSuccess);
        // A further page must move the index on, or the listing would never end.
        const uint32_t count = command.NameCount();
        // The second test catches a wrap of the 32-bit index: 0xFFFFFFF0 plus 0x20 gives 0x10,
        // which would send the listing back to an early page.
        if (count == 0 || index + count < index) {
            channel->SetLastStatus(EPROTO);
            return BLOB(kExchangeFailed);
        }
        index += count;
    }
}

void BLOB::GetRandomName(char* out)
{
    if (out == nullptr)
        return;
    // The caller's buffer must hold 32 bytes. The letters come from std::rand, so they follow the
    // process-wide seed.
    for (int i = 0; i < 31; ++i)
        out[i] = static_cast<char>('A' + std::rand() % 26);
    out[31] = '\0';
}

BLOB BLOB::Redfish(DWEX::Channel* channel, const void* request, uint32_t length, Bytes& reply)
{
    if (channel == nullptr || request == nullptr || length == 0)
        return BLOB(kBadArgument);
    // From here on, any failure leaves the reply empty; a refused argument above leaves it as it
    // was.
    reply.clear();

    char replyKey[32];
    GetRandomName(replyKey);
    QUIB::CMD::BLOB::ID replyId;
    // The reply blob's name is chosen here and sent with the request, so the same key serves later
    // to read and to delete it.
    QUIB::CMD::BLOB::FillId(&replyId, kVolatile, replyKey);
    char requestKey[32] = {};
    bool requestBlob = false;
    // Starts true so that early returns still try to delete the reply blob; it is cleared below
    // where that delete is not wanted.
    bool removeReply = true;
    QUIB::CMD::BLOB command(channel);

    // The steps run in a lambda so that each return inside it still passes through the cleanup
    // below.
    const BLOB result = [&]() -> BLOB {
        bool sent = false;
        // A request of exactly kMaxChunk bytes still travels in the packet; one byte more needs a
        // request blob.
        if (length <= QUIB::CMD::BLOB::kMaxChunk) {
            sent = command.RedfishInline(replyId, request, length);
        } else {
            GetRandomName(requestKey);
            if (!command.Create(kVolatile, requestKey, nullptr, nullptr))
                return FromCommand(command);
            // Set as soon as the blob exists and before the write, so a failed write still gets
            // the blob deleted.
            requestBlob = true;
            if (!command.Write(kVolatile, requestKey, request, length))
                return FromCommand(command);
            QUIB::CMD::BLOB::ID requestId;
            QUIB::CMD::BLOB::FillId(&requestId, kVolatile, requestKey);
            sent = command.RedfishFromBlob(replyId, requestId);
        }
        if (!sent) {
            // After a failed exchange no delete of the reply blob is tried. If the processor
            // answered with an error status, the delete still runs.
            if (command.TransactionStatus() != 0)
                removeReply = false;
            return FromCommand(command);
        }
        if (command.ReplyInBlob()) {
            // Whatever a failed read has already stored is dropped, so the caller never sees part
            // of a reply.
            if (!command.Read(kVolatile, replyKey, reply)) {
                reply.clear();
                return FromCommand(command);
            }
            return BLOB(kSuccess);
        }
        // The reply came in the packet itself, so there is no reply blob to delete.
        removeReply = false;
        const uint8_t* data = nullptr;
        uint32_t inlineLength = 0;
        if (!command.InlineReply(&data, &inlineLength)) {
            channel->SetLastStatus(EPROTO);
            return BLOB(kExchangeFailed);
        }
        // An empty inline reply is a success and leaves the reply vector empty.
        if (inlineLength > 0) {
            reply.resize(inlineLength);
            std::memcpy(reply.data(), data, inlineLength);
        }
        return BLOB(kSuccess);
    }();

    // The deletes below use the same channel and could replace its last status. It is saved here
    // and put back afterwards, so the caller sees the status of the request, not that of the
    // cleanup.
    const int lastStatus = channel->LastStatus();
    // The result is already computed, and the outcome of the deletes is ignored: a failed cleanup
    // does not turn a good reply into an error.
    QUIB::CMD::BLOB cleanup(channel);
    if (requestBlob)
        cleanup.Delete(kVolatile, requestKey);
    if (removeReply)
        cleanup.Delete(kVolatile, replyKey);
    channel->SetLastStatus(lastStatus);
    return result;
}

} // namespace Mox

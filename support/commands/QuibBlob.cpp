// QUIB::CMD::BLOB: building blob-store requests and reading their replies.
#include "QuibBlob.h"

#include <cerrno>
#include <cstring>

namespace QUIB {
namespace CMD {

namespace {

// Builds blob-store requests at fixed byte offsets in one buffer, sends them, and checks lengths
// claimed in replies against what arrived. Operations on a named blob start in Begin, which clears
// the last request and writes the operation and id; the method then adds its own fields and calls
// ExecuteCommand. The Redfish pair lays out its requests without Begin. The whole-blob Write and
// Read loop over the one-chunk overloads. An object reuses its two buffers, so take results before
// its next command.
constexpr uint32_t kIdOffset = 12;
// The 48-byte id fills bytes 12 to 59, so an operation's own fields start at 60.
constexpr uint32_t kFieldsOffset = 60;
// Write's fields end here: tag at 60, offset at 124, length at 128, new tag from 132 to 195. A
// full chunk ends at 196 + 3820 = 4016, exactly kRequestSize, so neither this offset nor kMaxChunk
// can grow alone.
constexpr uint32_t kWriteDataOffset = 196;
constexpr uint32_t kReadDataOffset = 16;

bool present(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

// The field ends in NUL whatever the text: at most size - 1 bytes are copied over zeroes, and
// longer text is cut silently. A 20-character namespace keeps its first 15 characters. Null text
// leaves the field empty; size must be at least 1.
void copyText(char* field, size_t size, const char* text)
{
    std::memset(field, 0, size);
    if (text != nullptr)
        std::strncpy(field, text, size - 1);
}

} // namespace

BLOB::HEADER BLOB::HEADER::Default()
{
    HEADER h;
    std::memset(&h, 0, sizeof h);
    h.Version = 2;
    copyText(h.ContentType, sizeof h.ContentType, "application/json");
    copyText(h.ContentEncoding, sizeof h.ContentEncoding, "identity");
    copyText(h.ETag, sizeof h.ETag, "00000000");
    copyText(h.Creator, sizeof h.Creator, "libyxsrv");
    copyText(h.Extra, sizeof h.Extra, "none");
    return h;
}

// The base constructor runs before the two arrays are initialised, so it may only store their
// addresses. InitRequest has to wait for the body, since zeroing the arrays would wipe the header
// it writes.
BLOB::BLOB(DWEX::Channel* channel)
    : COMMAND(channel, reinterpret_cast<DWEX::PACKET*>(m_requestBytes), reinterpret_cast<DWEX::PACKET*>(m_replyBytes),
              kReplySize, kTimeout, true),
      m_requestBytes(), m_replyBytes()
{
    InitRequest(kRequestSize, kCommand);
}

void BLOB::FillId(ID* id, const char* ns, const char* key)
{
    copyText(id->Namespace, sizeof id->Namespace, ns);
    copyText(id->Key, sizeof id->Key, key);
}

void BLOB::PutTag(uint8_t* field, const char* tag)
{
    copyText(reinterpret_cast<char*>(field), kTagSize, tag);
}

bool BLOB::Begin(Operation op, const char* ns, const char* key)
{
    // Puts back the normal limit after a Redfish request raised it, which also overrides an
    // earlier SetTimeout.
    m_timeout = kTimeout;
    if (!present(ns) || !present(key))
        return Refuse(EINVAL);
    // Operations use the same bytes for different fields, so leftovers of the last request must go
    // first.
    m_request->ClearPayload();
    m_requestBytes[8] = op;
    ID id;
    FillId(&id, ns, key);
    std::memcpy(m_requestBytes + kIdOffset, &id, sizeof id);
    return true;
}

bool BLOB::Create(const char* ns, const char* key, const HEADER* header, const char* ifNoneMatch)
{
    if (!Begin(OpCreate, ns, key))
        return false;
    const HEADER h = header != nullptr ? *header : HEADER::Default();
    std::memcpy(m_requestBytes + kFieldsOffset, &h, sizeof h);
    // The tag follows the header directly: 60 + 368 = 428.
    PutTag(m_requestBytes + 428, ifNoneMatch);
    return ExecuteCommand();
}

bool BLOB::Write(const char* ns, const char* key, uint32_t offset, const void* data, uint32_t length,
                 const char* ifMatch, const char* newETag)
{
    if (data == nullptr || length > kMaxChunk)
        return Refuse(EINVAL);
    if (!Begin(OpWrite, ns, key))
        return false;
    PutTag(m_requestBytes + kFieldsOffset, ifMatch);
    m_request->Set32(124, offset);
    m_request->Set32(128, length);
    if (newETag != nullptr) {
        PutTag(m_requestBytes + 132, newETag);
    } else {
        // Without a new tag the field carries 63 bytes of 0xFF and a NUL, which keeps null
        // distinct from an empty string, sent as all zeroes.
        std::memset(m_requestBytes + 132, 0xFF, kTagSize - 1);
        m_requestBytes[132 + kTagSize - 1] = 0;
    }
    std::memcpy(m_requestBytes + kWriteDataOffset, data, length);
    return ExecuteCommand();
}

bool BLOB::Write(const char* ns, const char* key, const void* data, uint32_t length, const char* ifMatch,
                 const char* newETag)
{
    if (data == nullptr)
        return Refuse(EINVAL);
    if (!present(ns) || !present(key))
        return Refuse(EINVAL);
    if (length == 0) {
        // No command runs here, so both statuses are cleared by hand; otherwise those of an
        // earlier command would stand beside a true result.
        m_transactionStatus = 0;
        m_commandStatus = 0;
        return true;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t offset = 0; offset < length;) {
        // 8000 bytes go out as 3820 at offset 0, 3820 at 3820 and 360 at 7640. A failure part way
        // returns at once and leaves the earlier chunks sent.
        const uint32_t chunk = length - offset < kMaxChunk ? length - offset : kMaxChunk;
        if (!Write(ns, key, offset, bytes + offset, chunk, ifMatch, newETag))
            return false;
        offset += chunk;
    }
    return true;
}

bool BLOB::GetInfo(const char* ns, const char* key, HEADER* header, uint32_t* size)
{
    if (header == nullptr && size == nullptr)
        return Refuse(EINVAL);
    if (!Begin(OpGetInfo, ns, key) || !ExecuteCommand())
        return false;
    // The buffer was zeroed before the exchange: header bytes that did not arrive read as 0.
    if (ReplyLength() < kReadDataOffset)
        return Refuse(EPROTO, true);
    if (size != nullptr)
        *size = m_reply->Get32(12);
    if (header != nullptr) {
        std::memcpy(header, m_replyBytes + kReadDataOffset, sizeof *header);
        // Text from the reply may fill its field completely, so the last byte is forced to NUL
        // before callers treat it as a string.
        header->ContentType[sizeof header->ContentType - 1] = 0;
        header->ContentEncoding[sizeof header->ContentEncoding - 1] = 0;
        header->ETag[sizeof header->ETag - 1] = 0;
        header->Creator[sizeof header->Creator - 1] = 0;
        header->Extra[sizeof header->Extra - 1] = 0;
    }
    return true;
}

bool BLOB::Read(const char* ns, const char* key, uint32_t offset, void* buffer, uint32_t length, uint32_t* bytesRead,
                const char* ifMatch)
{
    if (buffer == nullptr || bytesRead == nullptr || length > kMaxChunk)
        return Refuse(EINVAL);
    *bytesRead = 0;
    if (!Begin(OpRead, ns, key))
        return false;
    m_request->Set32(60, offset);
    m_request->Set32(64, length);
    PutTag(m_requestBytes + 68, ifMatch);
    if (!ExecuteCommand())
        return false;
    // Never copy more than was asked for or more than arrived.
    const uint32_t count = m_reply->Get32(12);
    // The comparison keeps the subtraction from wrapping on a short reply. With 116 bytes arrived,
    // at most 100 can be data, and a count of 101 is refused.
    const uint32_t arrived = ReplyLength() > kReadDataOffset ? ReplyLength() - kReadDataOffset : 0;
    if (count > length || count > arrived)
        return Refuse(EPROTO, true);
    std::memcpy(buffer, m_replyBytes + kReadDataOffset, count);
    *bytesRead = count;
    return true;
}

bool BLOB::Read(const char* ns, const char* key, ustl::vector<uint8_t>& data, HEADER* header, const char* ifMatch)
{
    data.clear();
    uint32_t size = 0;
    if (!GetInfo(ns, key, header != nullptr ? header : nullptr, &size))
        return false;
    if (size == 0)
        return true;
    // Checked before the resize, so a size reported by the processor cannot force an allocation
    // above kMaxBlobSize.
    if (size > kMaxBlobSize)
        return Refuse(EINVAL, true);
    data.resize(size);
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t want = size - offset < kMaxChunk ? size - offset : kMaxChunk;
        uint32_t got = 0;
        bool ok = Read(ns, key, offset, data.data() + offset, want, &got, ifMatch);
        // A chunk with no data before the end would make the read go round for ever.
        if (ok && got == 0)
            ok = Refuse(EPROTO, true);
        if (!ok) {
            data.clear();
            return false;
        }
        // Advances by what came, not by what was asked, so a short chunk is followed by a request
        // for the rest.
        offset += got;
    }
    return true;
}

bool BLOB::Delete(const char* ns, const char* key, const char* ifMatch)
{
    if (!Begin(OpDelete, ns, key))
        return false;
    PutTag(m_requestBytes + kFieldsOffset, ifMatch);
    return ExecuteCommand();
}

bool BLOB::Finalize(const char* ns, const char* key, const char* ifMatch)
{
    if (!Begin(OpFinalize, ns, key))
        return false;
    PutTag(m_requestBytes + kFieldsOffset, ifMatch);
    return ExecuteCommand();
}

bool BLOB::RedfishInline(const ID& replyBlob, const void* request, uint32_t length)
{
    // A full inline request ends at 68 + 3820 = 3888, within the request buffer.
    if (request == nullptr || length == 0 || length > kMaxChunk)
        return Refuse(EINVAL);
    m_request->ClearPayload();
    m_requestBytes[8] = OpRedfish;
    m_request->Set32(12, 0);
    std::memcpy(m_requestBytes + 16, &replyBlob, sizeof replyBlob);
    m_request->Set32(64, length);
    std::memcpy(m_requestBytes + 68, request, length);
    m_timeout = kRedfishTimeout;
    return ExecuteCommand();
}

bool BLOB::RedfishFromBlob(const ID& replyBlob, const ID& requestBlob)
{
    m_request->ClearPayload();
    m_requestBytes[8] = OpRedfish;
    // This word is 1 when the request is in a blob and 0 when it is inline; the request blob's id
    // then takes the place of the inline bytes at 68.
    m_request->Set32(12, 1);
    std::memcpy(m_requestBytes + 16, &replyBlob, sizeof replyBlob);
    std::memcpy(m_requestBytes + 68, &requestBlob, sizeof requestBlob);
    m_timeout = kRedfishTimeout;
    return ExecuteCommand();
}

bool BLOB::ReplyInBlob() const
{
    return m_reply->Get32(12) != 0;
}

bool BLOB::InlineReply(const uint8_t** data, uint32_t* length) const
{
    const uint32_t claimed = m_reply->Get32(16);
    // Inline data starts after the length word at 16, so a reply of 120 bytes has room for 100. A
    // larger claim leaves the length at 0.
    const uint32_t arrived = ReplyLength() > 20 ? ReplyLength() - 20 : 0;
    *data = m_replyBytes + 20;
    *length = 0;
    if (claimed > arrived)
        return false;
    *length = claimed;
    return true;
}

} // namespace CMD
} // namespace QUIB

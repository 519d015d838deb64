// QUIB::CMD::BLOB: the blob-store command and its request and reply layout.
#ifndef QUIBBLOB_H
#define QUIBBLOB_H

#include "QuibCommand.h"
#include "ustl_vector.h"

namespace QUIB {
namespace CMD {

// The blob-store command: named byte objects in the processor, addressed by a
// namespace and a key, with a header record and an entity tag.
class BLOB : public COMMAND
{
public:
    static constexpr uint16_t kCommand = 0x011C;
    static constexpr uint32_t kRequestSize = 4016;
    static constexpr uint32_t kReplySize = 4096;
    static constexpr int32_t kTimeout = 30000;
    static constexpr int32_t kRedfishTimeout = 60000;
    static constexpr uint32_t kMaxChunk = 3820;
    static constexpr uint32_t kMaxBlobSize = 0x2000000;
    static constexpr uint32_t kNamespaceSize = 16;
    static constexpr uint32_t kKeySize = 32;
    static constexpr uint32_t kTagSize = 64;

    enum Operation : uint8_t {
        OpCreate = 1,
        OpWrite = 2,
        OpGetInfo = 3,
        OpRead = 4,
        OpDelete = 5,
        OpFinalize = 6,
        OpRedfish = 7,
    };

#pragma pack(push, 1)
    struct ID {
        char Namespace[kNamespaceSize];
        char Key[kKeySize];
    };
    struct HEADER {
        uint8_t Version;
        uint8_t Reserved[3];
        char ContentType[64];
        char ContentEncoding[32];
        char ETag[64];
        char Creator[64];
        char Extra[140];

        // The header Create writes when the caller gives none.
        static HEADER Default();
    };
#pragma pack(pop)
    static_assert(sizeof(ID) == 48, "blob id is 48 bytes on the wire");
    static_assert(sizeof(HEADER) == 368, "blob header is 368 bytes on the wire");

    explicit BLOB(DWEX::Channel* channel = nullptr);

    bool Create(const char* ns, const char* key, const HEADER* header = nullptr, const char* ifNoneMatch = nullptr);
    // One chunk of at most kMaxChunk bytes at offset.
    bool Write(const char* ns, const char* key, uint32_t offset, const void* data, uint32_t length,
               const char* ifMatch, const char* newETag);
    // The whole buffer in chunks at running offsets; a length of 0 sends nothing.
    bool Write(const char* ns, const char* key, const void* data, uint32_t length, const char* ifMatch = nullptr,
               const char* newETag = nullptr);
    bool GetInfo(const char* ns, const char* key, HEADER* header, uint32_t* size);
    // One chunk of at most kMaxChunk bytes at offset into buffer.
    bool Read(const char* ns, const char* key, uint32_t offset, void* buffer, uint32_t length, uint32_t* bytesRead,
              const char* ifMatch);
    // The whole blob, up to kMaxBlobSize bytes.
    bool Read(const char* ns, const char* key, ustl::vector<uint8_t>& data, HEADER* header = nullptr,
              const char* ifMatch = nullptr);
    bool Delete(const char* ns, const char* key, const char* ifMatch = nullptr);
    bool Finalize(const char* ns, const char* key, const char* ifMatch = nullptr);

    // One HTTP request, inline (at most kMaxChunk bytes) or from a request blob; the
    // reply comes inline or in the reply blob.
    bool RedfishInline(const ID& replyBlob, const void* request, uint32_t length);
    bool RedfishFromBlob(const ID& replyBlob, const ID& requestBlob);
    // After a successful Redfish request: whether the reply is in the reply blob, and
    // the inline reply (false when its length exceeds what arrived).
    bool ReplyInBlob() const;
    bool InlineReply(const uint8_t** data, uint32_t* length) const;

    static void FillId(ID* id, const char* ns, const char* key);

private:
    // Starts a request for an operation on a blob; false (status 22) for a missing
    // namespace or key.
    bool Begin(Operation op, const char* ns, const char* key);
    static void PutTag(uint8_t* field, const char* tag);

    uint8_t m_requestBytes[kRequestSize];
    uint8_t m_replyBytes[kReplySize];
};

} // namespace CMD
} // namespace QUIB

#endif

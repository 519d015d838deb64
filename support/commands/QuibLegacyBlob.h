// QUIB::LegacyBLOB: the older blob command, for paged key listings.
#ifndef QUIBLEGACYBLOB_H
#define QUIBLEGACYBLOB_H

#include "QuibCommand.h"

namespace QUIB {
namespace CMD {

// The older blob command; used for the paged listing of a namespace's keys.
class LegacyBLOB : public COMMAND
{
public:
    static constexpr uint16_t kCommand = 0x0108;
    static constexpr uint32_t kRequestSize = 80;
    static constexpr uint32_t kReplySize = 4096;
    static constexpr int32_t kTimeout = 30000;
    static constexpr uint32_t kNamespaceSize = 12;
    static constexpr uint32_t kNamesOffset = 44;

    // Reply status words of the listing.
    static constexpr uint32_t kLastPage = 0;
    static constexpr uint32_t kMorePages = 1;
    static constexpr uint32_t kBusy = 101;

    explicit LegacyBLOB(DWEX::Channel* channel = nullptr);

    void SetListRequest(const char* ns, uint32_t index);

    // Of the last reply: the names in this page, and their text ("/"-separated),
    // bounded by what arrived.
    uint32_t NameCount() const;
    const char* NamesText(uint32_t* length) const;

private:
    uint8_t m_requestBytes[kRequestSize];
    uint8_t m_replyBytes[kReplySize];
};

} // namespace CMD
} // namespace QUIB

#endif

// Queries of the management processor: security state, firmware version, repository files.
#ifndef MOXCOMMANDS_H
#define MOXCOMMANDS_H

#include "DwexChannel.h"
#include "QuibGetStatus.h"
#include "ustl_better_string.h"

#include <atomic>

namespace yxsrv {

struct FwVersion {
    int32_t generation;
    int32_t major;
    int32_t minor;
    int32_t year;
    int32_t month;
    int32_t day;
};

} // namespace yxsrv

// Queries of the management processor. A null channel makes each one start the
// channel module, open a purpose-0 channel of its own and undo both afterwards.
namespace Mox {

// The first generation seen by a status query, 0 until then.
extern std::atomic<uint32_t> s_Generation;

// Security state (3 production, 4 high security, 5 FIPS, 6 CNSA); 0 on failure.
int GetSecurityState(DWEX::Channel* channel);

// "Mox <generation> version <major>.<minor>[ (mm/dd/yyyy)]"; empty on failure.
ustl::better_string<char> GetFirmwareVersionString(DWEX::Channel* channel);

// What made a repository download fail; all zero when nothing is known.
struct RepoFailure {
    int fileError = 0;              // errno of creating, writing or closing the local file
    int32_t transactionStatus = 0;  // the failed command's exchange status (errno-style)
    uint32_t commandStatus = 0;     // the failed command's reply status word
    bool badReply = false;          // a reply without a chunk that can be read
};

// Downloads one repository file into localPath. False when the file arrived whole,
// true when the transfer failed; then why, when given, tells the cause.
bool GetFileFromRepo(DWEX::Channel* channel, const char* repositoryName, const char* localPath,
                     RepoFailure* why = nullptr);

bool GetFirmwareVersion(DWEX::Channel* channel, int* major, int* minor, int* generation, QUIB::DATE* date);
bool GetFirmwareVersion(DWEX::Channel* channel, yxsrv::FwVersion* version);
uint32_t GetPackedFirmwareVersion(DWEX::Channel* channel);
// Answers from the cached generation once one is known.
uint32_t GetGeneration(DWEX::Channel* channel);
ustl::better_string<char> GetPassString(DWEX::Channel* channel);

// Empty chunks at offset 0 asked for before a repository file counts as empty.
constexpr int kRepoEmptyAttempts = 5;

} // namespace Mox

#endif

// Queries of the management processor on a given channel or one of their own.
#include "MoxCommands.h"

#include "QuibGetOEM.h"
#include "QuibLegacyFlash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Mox {

// Shared by all channels of the process. Only the change from 0 to a first value is made here, so
// later queries do not replace it.
std::atomic<uint32_t> s_Generation{0};

namespace {

// Buffer of the local file a repository download writes.
constexpr size_t kRepoFileBufferSize = 1 << 20;

// Runs fn on the caller's channel, or on a channel of its own when none is given.
template <typename Fn>
auto onChannel(DWEX::Channel* channel, Fn fn) -> decltype(fn(channel))
{
    // The caller's channel is used as it is: the module is neither started nor stopped, and the
    // channel stays open.
    if (channel != nullptr)
        return fn(channel);
    DwexInitialize(nullptr);
    // The inner lambda ends the life of the channel before DwexTerminate runs. The last
    // DwexTerminate frees channels still open, so a handle living past it could close a freed
    // record.
    auto result = [&] {
        DWEX::Channel own(0);
        auto r = fn(&own);
        // Close() empties the handle, so the destructor that follows has nothing left to do.
        own.Close();
        return r;
    }();
    DwexTerminate();
    return result;
}

bool runStatus(DWEX::Channel* channel, QUIB::CMD::GetStatus& status)
{
    if (!status.ExecuteCommand(channel))
        return false;
    uint32_t none = 0;
    // The exchange stores the generation only while the cache holds 0, so among threads racing
    // here the first one wins. A reported generation of 0 leaves the cache unset, and the next
    // GetGeneration asks again.
    s_Generation.compare_exchange_strong(none, status.GetGeneration());
    return true;
}

} // namespace

int GetSecurityState(DWEX::Channel* channel)
{
    return onChannel(channel, [](DWEX::Channel* ch) {
        QUIB::CMD::GetStatus status(ch);
        return runStatus(ch, status) ? status.SecurityState() : 0;
    });
}

ustl::better_string<char> GetFirmwareVersionString(DWEX::Channel* channel)
{
    return onChannel(channel, [](DWEX::Channel* ch) {
        QUIB::CMD::GetStatus status(ch);
        if (!runStatus(ch, status))
            return ustl::better_string<char>();
        ustl::better_string<char> suffix;
        // A date of 0 means none is known and leaves the suffix empty. Otherwise month 3, day 9 of
        // 2021 gives " (03/09/2021)".
        if (status.Date() != 0)
            suffix = ustl::better_string<char>::Format(" (%02d/%02d/%04d)", status.Month(), status.Day(),
                                                       status.Year());
        // The minor number is padded to two digits, so major 2 and minor 7 print as 2.07.
        return ustl::better_string<char>::Format("Mox %d version %d.%02d%s", static_cast<int>(status.GetGeneration()),
                                                 status.MajorVersion(), status.MinorVersion(), suffix.c_str());
    });
}

bool GetFirmwareVersion(DWEX::Channel* channel, int* major, int* minor, int* generation, QUIB::DATE* date)
{
    return onChannel(channel, [&](DWEX::Channel* ch) {
        QUIB::CMD::GetStatus status(ch);
        // On failure none of the outputs is written, so callers must test the result before using
        // them. Each output may be null.
        if (!runStatus(ch, status))
            return false;
        if (major != nullptr)
            *major = status.MajorVersion();
        if (minor != nullptr)
            *minor = status.MinorVersion();
        if (generation != nullptr)
            *generation = static_cast<int>(status.GetGeneration());
        if (date != nullptr)
            *date = status.Date();
        return true;
    });
}

bool GetFirmwareVersion(DWEX::Channel* channel, yxsrv::FwVersion* version)
{
    return onChannel(channel, [&](DWEX::Channel* ch) {
        QUIB::CMD::GetStatus status(ch);
        if (!runStatus(ch, status))
            return false;
        // With a null version the call only tells whether the status query works, and still fills
        // the generation cache.
        if (version != nullptr) {
            version->generation = static_cast<int32_t>(status.GetGeneration());
            version->major = status.MajorVersion();
            version->minor = status.MinorVersion();
            // Without a date all three fields become 0 rather than whatever the accessors would
            // make of a zero date.
            const bool dated = status.Date() != 0;
            version->year = dated ? status.Year() : 0;
            version->month = dated ? status.Month() : 0;
            version->day = dated ? status.Day() : 0;
        }
        return true;
    });
}

uint32_t GetPackedFirmwareVersion(DWEX::Channel* channel)
{
    return onChannel(channel, [](DWEX::Channel* ch) {
        QUIB::CMD::GetStatus status(ch);
        // A result of 0 stands for failure.
        return runStatus(ch, status) ? status.PackedVersion() : 0u;
    });
}

uint32_t GetGeneration(DWEX::Channel* channel)
{
    // A cached value is returned without touching the channel, so it is the first generation the
    // process saw, whichever channel is passed.
    const uint32_t cached = s_Generation.load();
    if (cached != 0)
        return cached;
    return onChannel(channel, [](DWEX::Channel* ch) {
        QUIB::CMD::GetStatus status(ch);
        return runStatus(ch, status) ? status.GetGeneration() : 0u;
    });
}

ustl::better_string<char> GetPassString(DWEX::Channel* channel)
{
    return onChannel(channel, [](DWEX::Channel* ch) {
        QUIB::CMD::LegacyFlash flash(ch);
        flash.SetSubCommand(QUIB::CMD::LegacyFlash::kSubPassString);
        // A failed command gives an empty string.
        if (!flash.ExecuteCommand())
            return ustl::better_string<char>();
        return ustl::better_string<char>(flash.PassString(), std::strlen(flash.PassString()));
    });
}

bool GetFileFromRepo(DWEX::Channel* channel, const char* repositoryName, const char* localPath, RepoFailure* why)
{
    RepoFailure cause;
    // The lambda returns true for failure, matching the function's own inverted result.
    const bool failed = onChannel(channel, [&](DWEX::Channel* ch) {
        QUIB::CMD::GetOEM oem(ch);
        // Chunks are small: a large buffer writes the file in few system calls.
        std::vector<char> buffer;
        FILE* file = nullptr;
        uint32_t offset = 0;
        int emptyAtStart = 0;
        // Ends a failed transfer: a request with offset 0 and an empty name goes out, then the
        // file is closed if open. The request reuses oem, so callers must save its statuses in
        // cause first. The local file is not removed and may hold part of the data.
        const auto fail = [&] {
            oem.SetRepositoryRequest(0, "");
            oem.ExecuteCommand();
            if (file != nullptr)
                std::fclose(file);
            return true;
        };
        // Taken before the reset request, which may change errno.
        const auto fileFailed = [&] {
            cause.fileError = errno;
            return fail();
        };
        for (;;) {
            oem.SetRepositoryRequest(offset, repositoryName != nullptr ? repositoryName : "");
            if (!oem.ExecuteCommand()) {
                // Both statuses are read before fail() runs another command on the same object.
                cause.transactionStatus = oem.TransactionStatus();
                cause.commandStatus = oem.CommandStatus();
                return fail();
            }
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            if (!oem.Chunk(&data, &length)) {
                cause.badReply = true;
                return fail();
            }
            // The file is opened only after a first readable chunk, so a request that fails at the
            // start leaves an existing local file untouched.
            if (file == nullptr) {
                // Preset for a null localPath, where fopen is not called; a failing fopen sets its
                // own errno.
                errno = EINVAL;
                file = localPath != nullptr ? std::fopen(localPath, "wb") : nullptr;
                if (file == nullptr)
                    return fileFailed();
                buffer.resize(kRepoFileBufferSize);
                // setvbuf must come before the first write, and the buffer must outlive the
                // stream. Each path closes the file before the lambda returns and the vector is
                // destroyed.
                std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
            }
            if (length > 0 && std::fwrite(data, 1, length, file) != length)
                return fileFailed();
            offset += length;
            // The first four empty answers lead to another request; the fifth falls through to the
            // close below and leaves an empty file, reported as success.
            if (offset == 0) {
                // Nothing yet: ask again, but not without end; a file that stays
                // empty is an empty file.
                if (++emptyAtStart < kRepoEmptyAttempts)
                    continue;
            } else if (length == QUIB::CMD::GetOEM::kChunkSize) {
                // A full chunk means more may follow, while a shorter one ends the file. A file of
                // exactly two full chunks therefore takes a third request, whose length of 0 ends
                // the loop because offset is no longer 0.
                continue;
            }
            // The buffered bytes reach the disk here: a full disk may show only now.
            const bool closed = std::fclose(file) == 0;
            // Cleared even when the close failed, because the stream is gone either way and fail()
            // would otherwise close it a second time.
            file = nullptr;
            return closed ? false : fileFailed();
        }
    });
    // On success the caller's record is reset, so no cause from an earlier call remains in it.
    if (why != nullptr)
        *why = failed ? cause : RepoFailure();
    return failed;
}

} // namespace Mox

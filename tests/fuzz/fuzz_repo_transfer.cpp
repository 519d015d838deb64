// Arbitrary replies to the repository download: the transfer must end, write no
// more than the replies carried, never read past a chunk, and name a cause
// exactly when it failed.
#include "MoxCommands.h"
#include "ScriptedReplies.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static char path[] = "/tmp/fuzz_repo_XXXXXX";
    static int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    ScriptedReplies replies(data, size);
    Mox::RepoFailure why;
    const bool failed = Mox::GetFileFromRepo(&replies.fake.channel(), "fw/file.bin", path, &why);
    const bool known = why.fileError != 0 || why.transactionStatus != 0 || why.commandStatus != 0 || why.badReply;
    if (known != failed)
        abort();
    FILE* f = std::fopen(path, "rb");
    long written = 0;
    if (f != nullptr) {
        std::fseek(f, 0, SEEK_END);
        written = std::ftell(f);
        std::fclose(f);
    }
    if (!failed && static_cast<size_t>(written) > size)
        abort();
    return 0;
}

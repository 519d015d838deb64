// Arbitrary Providers collections and provider documents through the link
// discovery and the deregistration built on it. Input: replies separated by
// "\n--\n"; the first byte of each picks its status (200, 200, 204, 404, 500),
// the rest is its body. The first reply answers the collection, the next ones
// the providers (and the agent root's read of the deregistration) in order.
#include "../src/ScriptedRedfish.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "FuzzWorkingFolder.h"
#include "FuzzQuietStdout.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void load(ScriptedRedfish& script, const std::string& input)
{
    static const int statuses[] = {200, 200, 204, 404, 500};
    std::size_t start = 0;
    for (int n = 0; n < 64 && start <= input.size(); ++n) {
        std::size_t end = input.find("\n--\n", start);
        if (end == std::string::npos)
            end = input.size();
        const std::string piece = input.substr(start, end - start);
        const int status = piece.empty() ? 200 : statuses[static_cast<unsigned char>(piece[0]) % 5];
        // Each reply is repeated for the request path's attempts.
        for (int i = 0; i < 3; ++i)
            script.reply(status, piece.empty() ? piece : piece.substr(1));
        start = end + 4;
    }
}

bool endsWith(const QString& text, const char* end)
{
    return text.endsWith(QLatin1String(end), Qt::CaseInsensitive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzWorkingFolder setup;
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        ScriptedRedfish script;
        load(script, input);
        CHOXAdapter adapter(setup.dir.path(), false, true);
        QString provider, agent, type, os;
        adapter.getHOXLinksForYXToolsAndOSSettings(provider, agent, type, os);
        if (!agent.isEmpty() && (!endsWith(agent, "/yxvob/") || provider.isEmpty()))
            std::abort();
        if (agent.isEmpty() && (!provider.isEmpty() || !type.isEmpty()))
            std::abort();
        if (!os.isEmpty() && !endsWith(os, "/yxserversettings/"))
            std::abort();
    }
    {
        // No provider document beside the program: only the type the agent
        // root publishes can match, and at most one provider is deleted.
        ScriptedRedfish script;
        load(script, input);
        CHOXAdapter adapter(setup.dir.path(), false, true);
        const RetCode result = adapter.deregisterYXToolsNS();
        int deletes = 0;
        for (const auto& s : script.sent)
            deletes += s.method == "DELETE";
        if (deletes > 3 || (result == 71 && deletes > 0 && deletes < 3))
            std::abort();
    }
    return 0;
}

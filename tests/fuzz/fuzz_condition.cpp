// Condition texts: the parser must never throw, and what it accepts must be
// a token text the query builder can split.
#include "CConditionParser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every refused text prints one line; keep the fuzzer's output readable.
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString tokens = CConditionParser(text).start();
    if (!tokens.isEmpty()) {
        // Accepted texts hold at least one comparison and balanced parentheses.
        if (!tokens.contains(QLatin1String("|$|")))
            abort();
        if (tokens.count(QLatin1String("( ")) != tokens.count(QLatin1String(" )")))
            abort();
    }
    return 0;
}

#ifndef FUZZQUIETSTDOUT_H
#define FUZZQUIETSTDOUT_H

#include <cstdio>

// Readers print a line for every refused input; keep the fuzzer's output readable.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

#endif

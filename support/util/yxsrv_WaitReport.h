// Reports of the support library's retries and long waits.
#pragma once
// The support library writes no log of its own. Where it retries or waits for
// more than a moment it hands a short text to a sink, which a program installs to
// put the text into its log; without a sink the texts are dropped.

namespace yxsrv {

class WaitReport
{
public:
    using Sink = void (*)(const char* sourceFile, int line, const char* text);

    // Null removes the sink.
    static void setSink(Sink sink);
    static void write(const char* sourceFile, int line, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
};

} // namespace yxsrv

#define YXSRV_WAIT_REPORT(...) yxsrv::WaitReport::write(__FILE__, __LINE__, __VA_ARGS__)

// The sink of the support library's retry and wait reports.
#include "yxsrv_WaitReport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace yxsrv {

namespace {
std::atomic<WaitReport::Sink> g_sink{nullptr};
} // namespace

void WaitReport::setSink(Sink sink)
{
    g_sink.store(sink);
}

void WaitReport::write(const char* sourceFile, int line, const char* format, ...)
{
    const Sink sink = g_sink.load();
    if (sink == nullptr)
        return;
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    sink(sourceFile, line, text);
}

} // namespace yxsrv

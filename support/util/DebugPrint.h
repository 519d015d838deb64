// Diagnostic output of the support library.
#pragma once
// Diagnostic output of the support library. Off until a program calls
// _DebugPrintInitialize; a level carries the level in bits 0-3 and the
// category in bits 8-13.
#include <cstdarg>
#include <cstddef>

void _DebugPrintInitialize(const char* appId, const char* logFile, const char* heading);
void _DebugPrintTerminate();
bool _DebugPrintEnabled(int level);
int _DebugPrintSetMaxLevel(int category, int max);
void _DebugPrintDisableDebuggerOutput();
void _DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void _DebugPrintV(const char* format, va_list arguments);
void _DebugPrintHexDump(const void* data, std::size_t length);

namespace yxsrv {
namespace detail {
// The log file written to, or empty before the first record.
const char* DebugPrintOpenFileName();
} // namespace detail
} // namespace yxsrv

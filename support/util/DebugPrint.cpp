// Diagnostic output: settings from the environment, levels, the log file and hex dumps.
#include "DebugPrint.h"

#include "TextUtil.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Writes timestamped diagnostic records to a log file chosen through environment variables. The
// settings live in one global state, guarded by a lock and read from the environment on first use.
// Output starts disabled and is turned on by _DebugPrintInitialize; the file itself is opened by
// the first record. _DebugPrintEnabled tells whether a level passes, while the printing calls
// check only the enabled flag. _DebugPrintTerminate closes the file and puts everything back to
// its defaults.
const char kDefaultAppId[] = "ZAM";
const char kDefaultLogFile[] = "/tmp/server.debug.log";
const char kDefaultHeading[] = "Debug Log";

struct DebugState {
    bool needsInit = true;
    std::string appId = kDefaultAppId;
    std::string defaultLogFile = kDefaultLogFile;
    std::string heading = kDefaultHeading;
    bool sendToDebugger = true;
    bool enabled = false;
    // Highest level let through for each of the 64 categories, 0 to 15.
    unsigned char maxLevel[64] = {};
    std::string logFile;         // name in use, at most 4095 characters
    std::string openedName;      // file actually opened
    std::FILE* file = nullptr;
};

// Recursive because the public calls nest: the hex dump prints through _DebugPrint, and
// initialising calls _DebugPrintTerminate.
std::recursive_mutex g_lock;
DebugState g_state;

// The default file is shared by several programs.
bool UsesSharedFile()
{
    return g_state.logFile == kDefaultLogFile;
}

// Does its work once until the next reset. The variable names begin with the application id, so
// the default id reads ZAMDEBUGLOG and ZAMDEBUGLEVEL.
void ReadEnvironment()
{
    DebugState& s = g_state;
    if (!s.needsInit)
        return;
    s.needsInit = false;
    std::string var = s.appId + "DEBUGLOG";
    const char* log = std::getenv(var.c_str());
    if (log) {
        if (!strcasecmp(log, "none") || !strcasecmp(log, "nul") || !strcasecmp(log, "null") ||
            !strcasecmp(log, "/dev/null")) {
            s.logFile.clear();
            s.enabled = false;
        } else {
            s.logFile.assign(log, std::min<std::size_t>(std::strlen(log), 4095));
        }
    } else {
        s.logFile = s.defaultLogFile.substr(0, 4095);
    }

    var = s.appId + "DEBUGLEVEL";
    const char* lv = std::getenv(var.c_str());
    // 15 lets every level through and stays in force when the variable is missing or not
    // recognised.
    int level = 15;
    if (lv && std::isdigit(static_cast<unsigned char>(lv[0]))) {
        level = int(std::strtol(lv, nullptr, 10));
    } else if (lv) {
        if (!strcasecmp(lv, "E"))
            level = 2;
        else if (!strcasecmp(lv, "W"))
            level = 4;
        else if (!strcasecmp(lv, "T"))
            level = 6;
        else if (!strcasecmp(lv, "I"))
            level = 8;
        else if (!strcasecmp(lv, "S"))
            level = 10;
    }
    // Only the low four bits count, so 15 stays 15 and 16 becomes 0.
    std::memset(s.maxLevel, level & 0xF, sizeof s.maxLevel);
}

// The shared default name lies in /tmp; a predictable name there could be
// planted by anyone, so the file goes to a fresh private folder instead.
int OpenPrivateDefault(std::string& name)
{
    char dir[] = "/tmp/zamdebug.XXXXXX";
    if (!mkdtemp(dir))
        return -1;
    std::string base = std::strrchr(kDefaultLogFile, '/') + 1;
    std::string tmpl = std::string(dir) + "/" + base.substr(0, base.size() - 4) + ".XXXXXX.log";
    // The 4 is the length of .log, which mkostemps leaves alone while it replaces the X's before
    // it. base has lost its own .log by then, so the pattern ends in server.debug.XXXXXX.log.
    int fd = mkostemps(&tmpl[0], 4, O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        rmdir(dir);
        return -1;
    }
    name = tmpl;
    return fd;
}

bool OpenLogFile()
{
    DebugState& s = g_state;
    std::string name = s.logFile;
    int fd;
    // A configured file is appended to, created for its owner only, and refused if the last part
    // of its path is a symbolic link.
    if (UsesSharedFile())
        fd = OpenPrivateDefault(name);
    else
        fd = open(s.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    s.file = fdopen(fd, "a");
    if (!s.file) {
        close(fd);
        return false;
    }
    // logFile keeps the default name, so UsesSharedFile still answers true once the private file
    // is open.
    s.openedName = name;
    const std::string rule(79, '-');
    std::time_t now = std::time(nullptr);
    char when[64] = "\n";
    if (ctime_r(&now, when) == nullptr)
        std::strcpy(when, "\n");
    std::fprintf(s.file, "%s\n\n\t\t%s\n\n\t\t%s\n%s\n\n", rule.c_str(), s.heading.c_str(), when, rule.c_str());
    return true;
}

void WriteRecord(const char* format, va_list arguments)
{
    DebugState& s = g_state;
    char text[1024];
    std::size_t used = 0;
    // In the default file, records of another application id carry it as a tag. Tag and message
    // share the 1024 bytes, and what does not fit is cut off.
    if (s.appId != kDefaultAppId && UsesSharedFile()) {
        int n = std::snprintf(text, sizeof text, "<%s> ", s.appId.c_str());
        used = n < 0 ? 0 : std::min<std::size_t>(std::size_t(n), sizeof text - 1);
    }
    va_list copy;
    // vsnprintf uses up the list it reads; the copy leaves the caller's list intact.
    va_copy(copy, arguments);
    if (std::vsnprintf(text + used, sizeof text - used, format ? format : "", copy) < 0)
        text[used] = '\0';
    va_end(copy);

    if (!s.file && !s.logFile.empty()) {
        if (!OpenLogFile()) {
            std::fprintf(stderr, "Failed to open log file: %s\n", s.logFile.c_str());
            // With the name cleared, later records do not try again and the message is not
            // repeated until a new initialisation.
            s.logFile.clear();
        }
    }
    if (!s.file)
        return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm utc;
    time_t secs = tv.tv_sec;
    gmtime_r(&secs, &utc);
    std::fprintf(s.file, "%04d/%02d/%02d %02d:%02d:%02d.%03d %s", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                 utc.tm_hour, utc.tm_min, utc.tm_sec, int(tv.tv_usec / 1000), text);
    // Flushed for each record, so that it has left the program's buffer if the program crashes
    // next.
    std::fflush(s.file);
}

} // namespace

void _DebugPrintInitialize(const char* appId, const char* logFile, const char* heading)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Comes first, because the reset would wipe the values set below.
    _DebugPrintTerminate();
    DebugState& s = g_state;
    s.enabled = true;
    if (appId)
        s.appId = appId;
    if (logFile)
        s.defaultLogFile = logFile;
    if (heading)
        s.heading = heading;
    // Read last: the id forms the variable names, and a log name of none must be able to switch
    // enabled off again.
    ReadEnvironment();
}

void _DebugPrintTerminate()
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    DebugState& s = g_state;
    if (s.file) {
        std::fputc('\n', s.file);
        std::fclose(s.file);
    }
    // The file has to be closed before this, since the assignment drops its pointer. needsInit
    // becomes true again, so the environment is read anew.
    s = DebugState();
}

bool _DebugPrintEnabled(int level)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    ReadEnvironment();
    const DebugState& s = g_state;
    // Bits 8 to 13 pick the category and the low four bits are the level: 0x0304 asks whether
    // level 4 passes in category 3.
    return s.enabled && (level & 0xF) <= s.maxLevel[(level >> 8) & 0x3F];
}

int _DebugPrintSetMaxLevel(int category, int max)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    ReadEnvironment();
    DebugState& s = g_state;
    // -1 sets all categories at once and returns 0, as there is no single old value to report.
    if (category == -1) {
        std::memset(s.maxLevel, max & 0xF, sizeof s.maxLevel);
        return 0;
    }
    unsigned char& slot = s.maxLevel[(category >> 8) & 0x3F];
    int old = slot;
    slot = static_cast<unsigned char>(max & 0xF);
    return old;
}

void _DebugPrintDisableDebuggerOutput()
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    g_state.sendToDebugger = false;
}

void _DebugPrintV(const char* format, va_list arguments)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    ReadEnvironment();
    if (g_state.enabled)
        WriteRecord(format, arguments);
}

void _DebugPrint(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    _DebugPrintV(format, arguments);
    va_end(arguments);
}

void _DebugPrintHexDump(const void* data, std::size_t length)
{
    // Held over the whole dump, so records of other threads do not fall between its lines.
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    ReadEnvironment();
    if (!g_state.enabled)
        return;
    ustl::vector<ustl::better_string<char> > lines = yxsrv::HexDump(data, length, 0, "%04llX: ");
    for (const auto& line : lines)
        _DebugPrint("%s\n", line.c_str());
}

namespace yxsrv {
namespace detail {
const char* DebugPrintOpenFileName()
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Empty until a file has been opened. The pointer refers to the state's own string, so use it
    // only until the next open or reset.
    return g_state.openedName.c_str();
}
} // namespace detail
} // namespace yxsrv

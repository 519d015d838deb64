#include <cstdlib>

// Time stamps use the system locale's month and am/pm texts; the tests expect
// the C locale's, whatever the caller's environment says.
namespace {
const bool g_cLocale = [] {
    setenv("LC_ALL", "C", 1);
    return true;
}();
}

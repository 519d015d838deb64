// Reply bytes through the REST request path: the status mapping, the library's
// login-and-repeat, the error capture of a failed request and the GET into a
// document. Input: two bytes of status (taken modulo 900, plus 100), the rest
// the reply body; every exchange of the run gets that same reply.
#include "../src/ScriptedRedfish.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "FuzzWorkingFolder.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool known(RetCode rc)
{
    switch (rc) {
    case 0: case 1: case 16: case 17: case 19: case 20: case 21: case 22: case 31: case 71: case 96:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzWorkingFolder setup;
    if (size < 2)
        return 0;
    const int status = 100 + (data[0] | data[1] << 8) % 900;
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);

    ScriptedRedfish script;
    for (int i = 0; i < 40; ++i)
        script.reply(status, body);
    CHOXAdapter adapter(setup.dir.path(), false, true);
    const QString before = CHOXAdapter::Moxmsgid;

    QSharedPointer<CHIntent> out(new CHIntent());
    const QSharedPointer<CHIntent> old = out;
    const RetCode get = adapter.funcHOXGet("/redfish/v1/systems/1/yxvob/Settings/", out, false);
    if (!known(get))
        std::abort();
    if (get == 0 && out.isNull())
        std::abort();
    if (get != 0 && get != 1 && out != old)
        std::abort(); // a failed request leaves the caller's document alone

    // The appliance's settings: a failed GET is never examined.
    CHOXAdapter::Moxmsgid = before;
    QByteArray reply;
    if (!known(adapter.performHOXcalls("rawget", "/redfish/v1/systems/1/yxserversettings/x/", reply, CHIntent())))
        std::abort();
    if (CHOXAdapter::Moxmsgid != before)
        std::abort();
    const RetCode patch = adapter.performHOXcalls("rawpatch", "/redfish/v1/systems/1/yxvob/Settings/", reply,
                                                  CHIntent());
    if (!known(patch))
        std::abort();
    if (patch == 0 && CHOXAdapter::Moxmsgid != before)
        std::abort(); // success captures nothing
    return 0;
}

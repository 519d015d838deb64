// An install-details report of any content through the deploy-results steps,
// on both inventory paths: the result is the exit-code table's, the reboot
// flag follows it, and every inventory record keeps its file name member.
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CRyxRestAccess.h"
#include "CYXRYXAdapter.h"
#include "CYXToolsSystemInventoryNS.h"
#include "FuzzQuietStdout.h"
#include "FuzzScratchFile.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The answer directDeploy gives. It is set before each adapter is built, so one input covers both
// inventory paths.
bool g_direct = false;

bool directDeploy(CHOXInterface&, const QString&, const QString&)
{
    return g_direct;
}

// "b.exe" is the middle record of stagedInventory, so the named component has a neighbour on
// either side. Every other member reads as "Self".
QString agentMember(CHOXInterface&, const QString&, const QString& member)
{
    return member == QLatin1String("VOBCompName") ? QStringLiteral("b.exe") : QStringLiteral("Self");
}

// Built anew for each pass, because applyInstallDetails works on the inventory it is given and the
// second pass must not start from the first one's changes.
CYXToolsSystemInventoryNS stagedInventory()
{
    CYXToolsSystemInventoryNS doc;
    HIntentList records;
    for (const char* name : {"a.exe", "b.exe", "c.exe"}) {
        HSharedPtr record(new CHIntent());
        record->amm(QStringLiteral("ComponentFileName"), QString::fromLatin1(name));
        record->amm(QStringLiteral("typeofcomponent"), QStringLiteral("Firmware"));
        records << record;
    }
    doc.amm(QStringLiteral("ComponentInventory"), records, true);
    doc.amm(QStringLiteral("FirmwareComponentCount"), 2);
    doc.amm(QStringLiteral("SoftwareAndDriverComponentCount"), 1);
    return doc;
}

} // namespace

// Parses the input as an XML report, stopping early if that yields nothing, and applies the one
// report twice, with direct deploy off and then on. Each pass has its own adapter and inventory.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CHOXAdapter adapter(QString(), false, true);
    static CHOXInterface interface(adapter, false);
    static bool hooked = false;
    if (!hooked) {
        // The hooks are installed once per process. Later runs change the answer through g_direct,
        // not by setting hooks again.
        CRyxRestAccess::Hooks hooks{};
        hooks.getBool = directDeploy;
        hooks.getString = agentMember;
        CRyxRestAccess::setHooks(hooks);
        hooked = true;
    }
    const std::string& path = WriteFuzzScratchFile(data, size);
    const HSharedPtr report = CHIntent::toHIntentFromNormalXMLFile(QString::fromStdString(path));
    if (!report)
        return 0;
    for (bool direct : {false, true}) {
        g_direct = direct;
        CYXRYXAdapter ryx(QStringLiteral("/nonexistent"), QString(), interface, adapter, false, true);
        CYXToolsSystemInventoryNS inventory = stagedInventory();
        const RetCode result = ryx.applyInstallDetails(report, QString::fromStdString(path), inventory);
        // Zero is outside the range too, so a report of any content must map to one of 1 to 7.
        if (result < 1 || result > 7)
            std::abort();
        bool ok = false;
        // The flag must be true for result 3 and false for the others: 3 with false aborts, and so
        // does 4 with true.
        if (inventory.gb(QStringLiteral("RebootRequiredAfterDeploy"), ok) != (result == 3))
            std::abort();
        for (const HSharedPtr& record : inventory.ghl(QStringLiteral("ComponentInventory"), ok)) {
            if (!record || !record->hasMember(QStringLiteral("ComponentFileName")))
                std::abort();
        }
    }
    return 0;
}

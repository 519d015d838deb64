// A combined report of any content read in staging and in verify mode: the
// reader answers 0 or 1, the inventory it gives counts no more components by
// type than it holds, and 79 comes only with a signature failure recorded.
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CYXRYXAdapter.h"
#include "CYXToolsSystemInventoryNS.h"
#include "FuzzQuietStdout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

// Stores the input as a report file in a temporary directory and has a new CYXRYXAdapter read it
// twice, with verify mode off and then on. Only the first pass goes on to ask that same adapter
// for an inventory, whose result is judged against the adapter's own list of signature failures.
// The directory, the CHOXAdapter and the CHOXInterface are static and shared by all runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir staging;
    static CHOXAdapter adapter(QString(), false, true);
    static CHOXInterface interface(adapter, false);
    if (!staging.isValid())
        std::abort();
    {
        // The scope closes the file, so its buffer is flushed before the adapter reads it.
        // Truncate drops the tail of a longer earlier input.
        QFile f(QDir(staging.path()).filePath(QStringLiteral("RYX_Combined_Report_1.xml")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    for (bool verifyMode : {false, true}) {
        CYXRYXAdapter ryx(staging.path(), QStringLiteral("/mnt/src"), interface, adapter, false, true);
        HIntentList components;
        bool agentFound = false;
        QString agentFile;
        bool absent = false;
        const int read = ryx.readComponentsfromXML(components, agentFound, agentFile, absent, verifyMode);
        if (read != 0 && read != 1)
            std::abort();
        // Only the sizes are compared: there may not be more signature failures than failed
        // dependencies.
        if (ryx.signatureFailedComponents.size() > ryx.failedDependencyComponents.size())
            std::abort();
        if (verifyMode)
            continue;
        CYXToolsSystemInventoryNS inventory;
        const RetCode result = ryx.getInventoryResults(inventory);
        if (result != 0 && (result != 79 || ryx.signatureFailedComponents.isEmpty()))
            std::abort();
        bool ok = false;
        const int count = inventory.gi(QStringLiteral("ComponentCount"), ok);
        // The sum may stay below the count: 1 software and 1 firmware of 3 pass, while 2 and 2 of
        // 3 abort.
        if (ok && inventory.hasMember(QStringLiteral("ComponentInventory"))) {
            bool a = false;
            bool b = false;
            const int software = inventory.gi(QStringLiteral("SoftwareAndDriverComponentCount"), a);
            const int firmware = inventory.gi(QStringLiteral("FirmwareComponentCount"), b);
            if (software < 0 || firmware < 0 || software + firmware > count)
                std::abort();
        }
    }
    return 0;
}

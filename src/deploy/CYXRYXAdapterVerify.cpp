// CYXRYXAdapter: the verify run after the activating reboot, and marking the activated components.
#include "CYXRYXAdapter.h"

#include "CGlobal.h"
#include "CYXToolsSystemInventoryNS.h"
#include "VOBConstants.h"

#include <QDir>

namespace {

void info(int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, __FILE__, line, text);
}

// Two wordings of the result are accepted, in any letter case, but the whole text must match.
bool rebootPending(const HSharedPtr& record)
{
    bool ok = false;
    const QString result = record->gs(QStringLiteral("DeploymentResult"), ok);
    return result.compare(QLatin1String("SuccessRebootRequired"), Qt::CaseInsensitive) == 0
           || result.compare(QLatin1String("Success, reboot required to activate new version"), Qt::CaseInsensitive)
                  == 0;
}

} // namespace

// Clears old reports, makes the verify run and turns its report into a code: 0 when nothing is
// left, 73 when something is, 5 when the report cannot be read. So a run ending in 3 returns 0 if
// needs_install is absent, and 73 if it lists two ordinary packages.
RetCode CYXRYXAdapter::verify(HIntentList& remaining)
{
    logEntry(__FILE__, __LINE__, "verify");
    const QDir staging(stagingDirectory);
    if (!CGlobal::deleteFile(staging.absoluteFilePath(YXRYX_INPUT_FILENAME_VERIFY)))
        info(__LINE__, QStringLiteral(" Unable to remove inputfile "));
    // The report read afterwards must be this run's own.
    const QStringList old = staging.entryList({QStringLiteral("*RYX_Combined_Report*")},
                                              QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : old) {
        info(__LINE__, QStringLiteral(" combined report files : %1 ").arg(name));
        const QString path = staging.absoluteFilePath(name);
        // The name alone decides: an entry with neither xml nor csv in it is removed as a folder.
        // Failures are only logged, though an old report left beside a new one makes
        // readComponentsfromXML find two and the result 5.
        if (name.contains(QLatin1String("xml"), Qt::CaseInsensitive)
            || name.contains(QLatin1String("csv"), Qt::CaseInsensitive)) {
            info(__LINE__, CGlobal::deleteFile(path) ? QStringLiteral("combinedreport file is removed")
                                                     : QStringLiteral(" not able to remove combinedreport"));
        } else {
            info(__LINE__, CGlobal::removeFolder(path) ? QStringLiteral("combinedreport folder is removed")
                                                       : QStringLiteral(" not able to remove combinedreport folder"));
        }
    }

    QStringList arguments;
    QString inputText;
    updateTPMFlag(arguments, inputText);
    inputText += prepareInputFileContents(QStringLiteral("Verify"));
    RetCode result = runWithInputFile(arguments, inputText, YXRYX_INPUT_FILENAME_VERIFY, QStringLiteral("Verify"),
                                      kVerifyTimeoutMs, QString());
    HIntentList components;
    // Any other code is returned as it is, and remaining is then emptied.
    if (result == 0 || result == 2 || result == 3 || result == 4) {
        bool agentFound = false;
        QString agentFileName;
        bool nothingLeft = false;
        if (readComponentsfromXML(components, agentFound, agentFileName, nothingLeft, true) == 1)
            result = 5;
        else
            result = nothingLeft ? 0 : 73;
    }
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("RYX return code while verify is : %1").arg(result), 7);
    remaining = components;
    return result;
}

// Turns reboot-pending results into Success. Without markAll it belongs after verify(), whose
// report reading fills pendingActivationFiles. An empty inventory list returns 1, after NodeStatus
// has already been set.
RetCode CYXRYXAdapter::updateActivationResults(CYXToolsSystemInventoryNS& inventory, bool markAll)
{
    logEntry(__FILE__, __LINE__, "updateActivationResults");
    inventory.amm(QStringLiteral("NodeStatus"), QStringLiteral("Success"));
    bool ok = false;
    const HIntentList records = inventory.ghl(QStringLiteral("ComponentInventory"), ok);
    if (records.isEmpty()) {
        info(__LINE__, QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }
    info(__LINE__, QStringLiteral("Component Inventory is getting updated after activation\n"));
    // Only an online call without markAll spares the listed files. If a.bin and b.bin are pending
    // and b.bin is listed, only a.bin changes; offline, both do.
    const bool spareListed = !offline && !markAll;
    int changed = 0;
    for (const HSharedPtr& record : records) {
        if (!record || !rebootPending(record))
            continue;
        if (spareListed && pendingActivationFiles.contains(record->gs(QStringLiteral("ComponentFileName"), ok)))
            continue;
        record->amm(QStringLiteral("DeploymentResult"), QStringLiteral("Success"));
        ++changed;
    }
    const bool written = inventory.amm(QStringLiteral("ComponentInventory"), records, true);
    // Sparing may rightly leave nothing to change, so here the write decides the return value.
    // Otherwise at least one record must have changed.
    if (spareListed)
        return written ? 0 : 1;
    return changed > 0 ? 0 : 1;
}

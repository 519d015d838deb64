// The status report's inventory section: the system inventory in staging or deployment form.
#include "CYXToolsReport.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

namespace {
// Builds the inventory section in two passes that meet in m_inventory. readInventoryReport copies
// the members it finds in the system inventory namespace into a fresh record, and
// displayInventoryReport prints from that record, so the read has to come first. The format
// decides whether the deployment members are read and shown. Unless DirectDeploy is set,
// createTypeList sorts the components into software/driver and firmware lists before
// displayComponentList prints them. Failed dependencies close the section.
QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}
} // namespace

// The record is rebuilt on each call, so nothing from an earlier staging or deployment survives in
// it. The result tells whether one of the flags, NodeStatus or ComponentCount existed; false
// leaves an empty record.
bool CYXToolsReport::readInventoryReport(FormatType format)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString& inv = YXTOOLS_SYSTEM_INVENTORY_NS;
    m_inventory.reset(new CHIntent());
    bool found = false;
    // An absent member is a normal case: it is logged at INFO and left out of the record, and the
    // display pass later skips what the record lacks.
    const auto present = [&](const char* member) {
        if (ns.hasMember(m_iface, inv, QString::fromUtf8(member)))
            return true;
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                     QStringLiteral("Field %1 does not exist in %2 namespace").arg(QString::fromUtf8(member), inv));
        return false;
    };
    // Leaves value untouched when the member is absent, so the caller's initial value acts as the
    // default. The flag goes into the record as "Yes" or "No", which the display pass prints as
    // plain text.
    const auto readFlag = [&](const char* member, bool& value) {
        if (!present(member))
            return false;
        value = ns.getBool(m_iface, inv, QString::fromUtf8(member));
        m_inventory->amm(QString::fromUtf8(member), yesNo(value));
        found = true;
        return true;
    };
    bool value = false;
    if (format == DeploymentFormat) {
        readFlag("IsInstallerSuccess", value);
        if (present("NodeStatus")) {
            m_inventory->amm(QStringLiteral("NodeStatus"), ns.getString(m_iface, inv, QStringLiteral("NodeStatus")));
            found = true;
        }
    }
    // Has its own variable, unlike the other flags that share the throwaway value, because it
    // decides further down whether the list of failed dependencies is fetched. It starts false, so
    // an absent flag means no list.
    bool hasFailedDependencies = false;
    readFlag("HasFailedDependencies", hasFailedDependencies);
    readFlag("HasOmittedComponents", value);
    readFlag("RebootRequiredAfterDeploy", value);
    if (present("ComponentCount")) {
        const int count = ns.getInteger(m_iface, inv, QStringLiteral("ComponentCount"));
        m_inventory->amm(QStringLiteral("ComponentCount"), count);
        found = true;
        // With a count of 0 the two partial counts and the component list are not looked up at
        // all. found is already true here, so these members need not set it.
        if (count >= 1) {
            for (const char* member : {"SoftwareAndDriverComponentCount", "FirmwareComponentCount"})
                if (present(member))
                    m_inventory->amm(QString::fromUtf8(member),
                                     ns.getInteger(m_iface, inv, QString::fromUtf8(member)));
            if (present("ComponentInventory"))
                m_inventory->amm(QStringLiteral("ComponentInventory"),
                                 ns.getHIntentList(m_iface, inv, QStringLiteral("ComponentInventory")));
        }
    }
    // The list depends on the flag, not on ComponentCount: a list present in the namespace is
    // ignored while HasFailedDependencies is false or absent.
    if (hasFailedDependencies && present("FailedDependencyComponents"))
        m_inventory->amm(QStringLiteral("FailedDependencyComponents"),
                         ns.getHIntentList(m_iface, inv, QStringLiteral("FailedDependencyComponents")));
    return found;
}

// Dereferences m_inventory without a test, so readInventoryReport must have run before, with the
// same format if the deployment members are to appear.
void CYXToolsReport::displayInventoryReport(FormatType format)
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    // The title follows the namespace itself, not the format argument: as long as
    // IsInstallerSuccess does not exist there, the report is marked as based on staging alone.
    const QString title =
        ns.hasMember(m_iface, YXTOOLS_SYSTEM_INVENTORY_NS, QStringLiteral("IsInstallerSuccess"))
            ? QStringLiteral("[ INVENTORY REPORT ]")
            : QStringLiteral("[ INVENTORY REPORT ] <The report is based on the staging results alone>");
    // The rule is as long as the chosen title; the short title gives 20 dashes.
    const QString dashes(title.size(), QLatin1Char('-'));
    printReportMessage(QStringLiteral("\n%1").arg(dashes));
    printReportMessage(title);
    printReportMessage(QStringLiteral("%1\n").arg(dashes));

    bool ok = false;
    const auto line = [&](const char* member) {
        const QString name = QString::fromUtf8(member);
        if (m_inventory->hasMember(name))
            displayOneLine(name, m_inventory->gs(name, ok), false);
    };
    const int count = m_inventory->hasMember(QStringLiteral("ComponentCount"))
                          ? m_inventory->gi(QStringLiteral("ComponentCount"), ok)
                          : 0;
    line("ComponentCount");
    line("HasFailedDependencies");
    line("HasOmittedComponents");
    if (format == DeploymentFormat) {
        line("IsInstallerSuccess");
        line("NodeStatus");
    }
    line("RebootRequiredAfterDeploy");
    // Ends the whole section, the failed dependency list included, when the count is absent or 0.
    if (count <= 0)
        return;

    const bool directDeploy = ns.getBool(m_iface, YXTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"));
    int swCount = 0;
    int fwCount = 0;
    // In direct deployment both counts stay 0 and are not printed, since the components are then
    // shown as one undivided list.
    if (!directDeploy) {
        line("SoftwareAndDriverComponentCount");
        line("FirmwareComponentCount");
        if (m_inventory->hasMember(QStringLiteral("SoftwareAndDriverComponentCount")))
            swCount = m_inventory->gi(QStringLiteral("SoftwareAndDriverComponentCount"), ok);
        if (m_inventory->hasMember(QStringLiteral("FirmwareComponentCount")))
            fwCount = m_inventory->gi(QStringLiteral("FirmwareComponentCount"), ok);
    }
    if (m_inventory->hasMember(QStringLiteral("ComponentInventory"))) {
        QList<QSharedPointer<CHIntent>> all = m_inventory->ghl(QStringLiteral("ComponentInventory"), ok);
        if (directDeploy) {
            displayComponentList(QStringLiteral("Components"), all, format);
        } else {
            QList<QSharedPointer<CHIntent>> softwareAndDrivers;
            QList<QSharedPointer<CHIntent>> firmware;
            createTypeList(all, softwareAndDrivers, firmware);
            // The stored counts open the sections, not the sizes of the sorted lists. With counts
            // of 3 and 0 only the software and driver section appears, whatever createTypeList put
            // into firmware.
            if (swCount > 0)
                displayComponentList(QStringLiteral("SOFTWARE AND DRIVER COMPONENTS"), softwareAndDrivers, format);
            if (fwCount > 0)
                displayComponentList(QStringLiteral("FIRMWARE COMPONENTS"), firmware, format);
        }
    }
    const QList<QSharedPointer<CHIntent>> failed = m_inventory->ghl(QStringLiteral("FailedDependencyComponents"), ok);
    if (failed.isEmpty())
        return;
    printReportMessage(QStringLiteral("\n%1\n").arg(QStringLiteral("FAILED DEPENDENCY COMPONENTS")));
    int n = 0;
    for (const auto& element : failed) {
        printReportMessage(QStringLiteral("Component %1)\n").arg(++n));
        for (const char* member : {"ComponentFileName", "ComponentName", "VersionInBaseline"}) {
            const QString name = QString::fromUtf8(member);
            if (element->hasMember(name))
                displayOneLine(name, element->gs(name, ok), false);
        }
        if (element->hasMember(QStringLiteral("ReasonForFailedDependency"))) {
            // The reason is a comma-separated list. "libA,libB" gives the introductory line under
            // the member's name, then one line for libA and one for libB, each with a label of 30
            // blanks in place of a name.
            const QStringList parts =
                element->gs(QStringLiteral("ReasonForFailedDependency"), ok).split(QLatin1Char(','));
            displayOneLine(QStringLiteral("ReasonForFailedDependency"),
                           QStringLiteral("Following components or libraries are not installed on the system"), false);
            for (const QString& part : parts)
                displayOneLine(QString(30, QLatin1Char(' ')), part, false);
        }
    }
}

// Sorts by ComponentType, ignoring case, and appends to the two output lists without clearing
// them, so the caller passes them in empty. The entries are new records; the source components
// stay unchanged.
void CYXToolsReport::createTypeList(QList<QSharedPointer<CHIntent>> components,
                                    QList<QSharedPointer<CHIntent>>& softwareAndDrivers,
                                    QList<QSharedPointer<CHIntent>>& firmware)
{
    static const char* const kCopied[] = {"ComponentFileName", "ComponentName",   "DeploymentResult",
                                          "InstalledVersion",  "PreviousInstalledVersion", "RebootRequired",
                                          "VersionInBaseline"};
    bool ok = false;
    for (const auto& element : components) {
        if (!element)
            continue;
        const QString type = element->gs(QStringLiteral("ComponentType"), ok);
        const bool isSoftware = type.compare(QLatin1String("software"), Qt::CaseInsensitive) == 0 ||
                                type.compare(QLatin1String("driver"), Qt::CaseInsensitive) == 0;
        const bool isFirmware = type.compare(QLatin1String("firmware"), Qt::CaseInsensitive) == 0;
        // A component of another type lands in neither list and leaves only a log line, though
        // ComponentCount is printed as it was read. "Driver" goes to the software list, while
        // "bundle" is dropped here.
        if (!isSoftware && !isFirmware) {
            CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                         QStringLiteral("Component %1 is not Software or Driver or Firmware")
                             .arg(element->gs(QStringLiteral("ComponentFileName"), ok)));
            continue;
        }
        QSharedPointer<CHIntent> typed(new CHIntent());
        for (const char* member : kCopied) {
            const QString name = QString::fromUtf8(member);
            // Each copied record gets all seven members, with an empty text for those the source
            // lacks. hasMember is therefore true for them later, and their lines are printed even
            // without a value.
            typed->amm(name, element->hasMember(name) ? element->gs(name, ok) : QString());
        }
        (isSoftware ? softwareAndDrivers : firmware).append(typed);
    }
}

// Serves both the sorted copies and, in direct deployment, the components as they were read.
// Numbering starts again at 1 for each list.
void CYXToolsReport::displayComponentList(QString title, QList<QSharedPointer<CHIntent>>& components,
                                          FormatType format)
{
    printReportMessage(QStringLiteral("\n%1").arg(title));
    bool ok = false;
    int n = 0;
    for (const auto& element : components) {
        printReportMessage(QStringLiteral("\nComponent %1)\n").arg(++n));
        const auto line = [&](const char* member) {
            const QString name = QString::fromUtf8(member);
            if (element->hasMember(name))
                displayOneLine(name, element->gs(name, ok), false);
        };
        line("ComponentFileName");
        line("ComponentName");
        // The result and the previous version are printed only in the deployment format, although
        // createTypeList copies them in either case.
        if (format == DeploymentFormat)
            line("DeploymentResult");
        line("InstalledVersion");
        if (format == DeploymentFormat)
            line("PreviousInstalledVersion");
        // Presence alone is not enough here: the sorted copies carry an empty VersionInBaseline
        // when the source had none, and that line is to be left out.
        if (element->hasMember(QStringLiteral("VersionInBaseline")) &&
            !element->gs(QStringLiteral("VersionInBaseline"), ok).isEmpty())
            line("VersionInBaseline");
        line("RebootRequired");
    }
}

// The export's entries: what is read for each setting, in file order, and the listing.
#include "CExportConfigCommandExecutor.h"

#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

namespace {
// Given to the log as the source name in place of __FILE__, so it does not depend on the path the
// file is built from.
const char kSource[] = "src/exportconfigcommandexecutor";

// Lower case is enough for reading the file back, because the SET rules compare true and false
// without regard to case.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The words of the object's members that read true, in table order; "None"
// when none does, empty when the object cannot be read.
QString wordsOf(CHOXInterface& hox, const QString& member, const QList<QPair<QString, QString>>& words)
{
    // The object is fetched once and all its members are tested on that one copy, so the words
    // belong to the same state.
    const QSharedPointer<CHIntent> object = CNamespaceAccess::current().getHIntent(hox, YXTOOLS_SETTINGS_NS, member);
    if (!object) {
        CGlobal::log(CLogger::ERROR, kSource, __LINE__, QStringLiteral("Unable to read %1").arg(member));
        return QString();
    }
    QString text;
    for (const auto& word : words) {
        bool ok = false;
        // gb sets ok while the left side is evaluated, so ok has to be tested after it. A member
        // that cannot be read counts as false and does not stop the loop.
        if (object->gb(word.first, ok) && ok) {
            // The comma goes in front of every word but the first. Rewrite and FirmwareOnly set to
            // true give "REWRITE,FIRMWARE", the form that validateForceValues splits again.
            if (!text.isEmpty())
                text += QLatin1Char(',');
            text += word.second;
        }
    }
    return text.isEmpty() ? QStringLiteral("None") : text;
}
} // namespace

CExportConfigCommandExecutor::CExportConfigCommandExecutor(bool serviceMode, bool quiet, bool settingsBackup,
                                                           CHOXInterface& hox,
                                                           QList<QSharedPointer<CHIntent>> parameters,
                                                           bool exportEverything)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_settingsBackup(settingsBackup),
      m_exportEverything(exportEverything),
      m_parameters(std::move(parameters)),
      m_interface(hox)
{
}

CExportConfigCommandExecutor::~CExportConfigCommandExecutor() = default;

bool CExportConfigCommandExecutor::isCommandAllowed()
{
    return true;
}

// leftJustified pads but does not cut: "SaveLogs" has 8 characters and gets 42 dots, while a label
// or value longer than 50 is shown whole and pushes its row out of line.
QString CExportConfigCommandExecutor::listingRow(const QString& label, const QString& value)
{
    return label.leftJustified(50, QLatin1Char('.')) + QStringLiteral(":  ") + value.leftJustified(50, QLatin1Char(' '))
           + QLatin1Char('\n');
}

// Adds one setting as two lines, the bracketed name and then the value. The same call adds the
// listing row, so what the user sees and what the file holds come from one value.
void CExportConfigCommandExecutor::appendEntry(QString& fileText, QString& listing, const QString& name,
                                               const QString& value, const QString& label)
{
    // A reader takes every line that begins with "[<" for a name and every
    // line break for the end of a value.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) || value.startsWith(QStringLiteral("[<"))) {
        // The log names the setting but does not repeat its value.
        CGlobal::log(CLogger::ERROR, kSource, __LINE__,
                     QStringLiteral("The value of %1 is left out of the configuration file: it holds a line break or "
                                    "begins with \"[<\"")
                         .arg(name));
        // Leaves before either text is touched, so a dropped setting is missing from the file and
        // from the listing alike.
        return;
    }
    fileText += QStringLiteral("[<") + name + QStringLiteral(">]\n") + value + QLatin1Char('\n');
    // An empty label keeps an entry out of the listing while it still goes into the file.
    if (!label.isEmpty())
        listing += listingRow(label, value);
}

// The order of the pairs is the order of the words in the file. With all four members true the
// result is "REWRITE,DOWNGRADE,FIRMWARE,SOFTWARE"; it is not shortened to ALL. Each word is one
// that the SET rule for FORCE accepts.
QString CExportConfigCommandExecutor::formForceOptions()
{
    return wordsOf(m_interface, QStringLiteral("InstallationOptions"),
                   {{QStringLiteral("Rewrite"), QStringLiteral("REWRITE")},
                    {QStringLiteral("Downgrade"), QStringLiteral("DOWNGRADE")},
                    {QStringLiteral("FirmwareOnly"), QStringLiteral("FIRMWARE")},
                    {QStringLiteral("SoftwareOnly"), QStringLiteral("SOFTWARE")}});
}

// Each component's name serves both as the member to read and as the word to write, so the entries
// follow the order of OPTIONAL_COMPONENTS.
QString CExportConfigCommandExecutor::formOptionalComponents()
{
    QList<QPair<QString, QString>> words;
    for (const QString& component : OPTIONAL_COMPONENTS)
        words.append({component, component});
    return wordsOf(m_interface, QStringLiteral("OptionalComponents"), words);
}

// Reads the object once for its three settings. If it cannot be read, all three are left out of
// the file and the listing, and the export goes on with the rest.
void CExportConfigCommandExecutor::fillRebootOptions(QString& fileText, QString& listing)
{
    const QSharedPointer<CHIntent> options =
        CNamespaceAccess::current().getHIntent(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"));
    if (!options) {
        CGlobal::log(CLogger::ERROR, kSource, __LINE__, QStringLiteral("Unable to read RebootOptions"));
        return;
    }
    // A failed read contributes the getter's failure value.
    bool ok = false;
    appendEntry(fileText, listing, QStringLiteral("ACTION"), options->gs(QStringLiteral("Action"), ok),
                QStringLiteral("RebootAction"));
    appendEntry(fileText, listing, QStringLiteral("REBOOTMESSAGE"), options->gs(QStringLiteral("RebootMessage"), ok),
                QStringLiteral("RebootMessage"));
    // The member holds seconds, the unit of REBOOTDELAY, so the number is written without
    // conversion.
    appendEntry(fileText, listing, QStringLiteral("REBOOTDELAY"),
                QString::number(options->gi(QStringLiteral("DelaySeconds"), ok)), QStringLiteral("RebootDelay"));
}

// Collects the whole file text and the listing in memory, writes the file in one call, reports,
// and last exports the inventory when a full export is due. The result is 1 when the command is
// not allowed or the file cannot be written, and 0 otherwise.
int CExportConfigCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString path = targetPath();
    // Read on each run because it helps to decide the extent of the export; a full export also
    // writes it as ISSELFUPDATE.
    const bool selfUpdate = ns.getBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    // exportEverything forces the full form by itself. Otherwise a self-update gives the full form
    // unless this is a settings backup: self-update true with backup true gives the short form.
    const bool full = m_exportEverything || (selfUpdate && !m_settingsBackup);

    // The three helpers differ in the namespace they read: agentText goes to YXTOOLS_NS, the other
    // two to YXTOOLS_SETTINGS_NS. Picking the wrong one would ask for the member in the wrong
    // document.
    auto agentText = [&](const char* member) { return ns.getString(m_interface, YXTOOLS_NS, QLatin1String(member)); };
    auto settingsText = [&](const char* member) {
        return ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QLatin1String(member));
    };
    auto settingsBool = [&](const char* member) {
        return boolText(ns.getBool(m_interface, YXTOOLS_SETTINGS_NS, QLatin1String(member)));
    };

    // Every read comes before the file is opened, so a member that cannot be
    // read leaves an earlier file as it was.
    QString text;
    QString listing;
    // Fills the listing parameter for the entries of the full block. They all have an empty label,
    // so appendEntry adds no row and this string stays empty.
    QString none;
    if (full) {
        appendEntry(text, none, QStringLiteral("ISSELFUPDATE"), boolText(selfUpdate), QString());
        appendEntry(text, none, QStringLiteral("VOBCOMPNAME"), agentText("VOBCompName"), QString());
        appendEntry(text, none, QStringLiteral("SELFUPDATESTATUS"), agentText("SelfUpdateStatus"), QString());
        appendEntry(text, none, QStringLiteral("OPERATIONREQUESTOR"), agentText("OperationRequestor"), QString());
        appendEntry(text, none, QStringLiteral("YXRYXPID"),
                    QString::number(ns.getInteger(m_interface, YXTOOLS_NS, QStringLiteral("YXRYXPID"))), QString());
        appendEntry(text, none, QStringLiteral("REQUESTSTATUS"), settingsText("RequestStatus"), QString());
        appendEntry(text, none, QStringLiteral("BASELINEVERSION"), settingsText("UriBaselineVersion"), QString());
        // Taken into a variable so that it can be masked before appendEntry copies it into the
        // file text; in the reverse order the unmasked text would be written.
        QString uri = settingsText("UriBaseline");
        CGlobal::maskUsernameAndPassword(uri);
        appendEntry(text, none, QStringLiteral("BASELINEURI"), uri, QString());
        appendEntry(text, none, QStringLiteral("INSTALLSTAGEOCCURREDMODE"), settingsText("InstallOrStageOccurredViaMode"),
                    QString());
        appendEntry(text, none, QStringLiteral("VERIFY"), agentText("Verify"), QString());
        appendEntry(text, none, QStringLiteral("DirectDeploy"), settingsBool("DirectDeploy"), QString());
    }

    // An assignment, not an addition: it sets the heading and would wipe out rows added earlier,
    // so it has to come before the first labelled entry.
    listing = QStringLiteral("Exporting configuration setting to %1\n").arg(path);
    appendEntry(text, listing, QStringLiteral("FORCE"), formForceOptions(), QStringLiteral("ForceOptions"));
    fillRebootOptions(text, listing);
    if (!agentText("ServiceVersion").contains(QStringLiteral("2.3.5"), Qt::CaseInsensitive))
        appendEntry(text, listing, QStringLiteral("STAGINGDIRECTORY"), agentText("StagingDirectory"),
                    QStringLiteral("StagingDirectory"));
    appendEntry(text, listing, QStringLiteral("SAVELOGS"), settingsBool("SaveLogs"), QStringLiteral("SaveLogs"));
    appendEntry(text, listing, QStringLiteral("TPMBYPASSFLAG"), settingsBool("TpmByPassFlag"),
                QStringLiteral("TpmByPassFlag"));
    appendEntry(text, listing, QStringLiteral("POLLINGINTERVALINMINUTES"),
                QString::number(ns.getInteger(m_interface, YXTOOLS_NS, QStringLiteral("PollingIntervalInMinutes"))),
                QStringLiteral("PollingIntervalInMinutes"));
    appendEntry(text, listing, QStringLiteral("IGNOREWARNINGS"), settingsBool("IgnoreWarnings"),
                QStringLiteral("IgnoreWarnings"));
    appendEntry(text, listing, QStringLiteral("OPTIONALCOMPONENTS"), formOptionalComponents(),
                QStringLiteral("OptionalComponents"));
    appendEntry(text, listing, QStringLiteral("MODE"), agentText("Mode"), QStringLiteral("Mode"));
    appendEntry(text, listing, QStringLiteral("STAGERETRYCOUNT"),
                QString::number(ns.getInteger(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("StageRetryCount"))),
                QStringLiteral("StageRetryCount"));
    appendEntry(text, listing, QStringLiteral("ENABLEMOXQUEUEDUPDATES"), settingsBool("EnableMoxQueuedUpdates"),
                QStringLiteral("EnableMoxQueuedUpdates"));
    appendEntry(text, listing, QStringLiteral("REBOOTALLOWED"), settingsBool("RebootAllowed"),
                QStringLiteral("RebootAllowed"));

    int result = 0;
    // A failed write sets the result but does not return, so the inventory step below still gets
    // its turn. The listing is shown only after the file has been written.
    if (!writeConfigFile(path, text)) {
        printUserMessage(QStringLiteral("Failed to export: Unable to create %1 file").arg(path), true, true, error, 0);
        result = 1;
    } else {
        // The listing ends with its own line break.
        printUserMessage(listing, false, false, information, 0);
        printUserMessage(QStringLiteral("Exported to %1 successfully").arg(path), true, true, information, 0);
    }

    // The inventory's outcome goes to the log alone. A result of 0 therefore means that the
    // settings file was written, not that the inventory was exported as well.
    if (full) {
        CGlobal::log(CLogger::INFO, kSource, __LINE__, QStringLiteral("Exporting system inventory content"));
        if (exportSystemInventoryNS() == 0)
            CGlobal::log(CLogger::INFO, kSource, __LINE__, QStringLiteral("Successfully exported system inventory content"));
        else
            CGlobal::log(CLogger::ERROR, kSource, __LINE__, QStringLiteral("Failed to export system inventory content"));
    }
    return result;
}

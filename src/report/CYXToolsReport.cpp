// The status report's frame: output target, line format, content and registry lookups.
#include "CYXToolsReport.h"

#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QDir>

// Provides the frame of the status report: where lines go, how they look, the values kept by
// label, and the lookup of message texts in a registry file. Construction fills m_content with
// defaults and, for a file report, opens the target, replacing its old content. The display
// methods format label and value and pass the line to printReportMessage, which alone decides
// between console and file. If the file can't be opened, that is logged and the report's lines are
// dropped.
CYXToolsReport::CYXToolsReport(CHOXInterface& iface, CHOXAdapter& adapter, QString filePath, bool toFile)
    : m_iface(iface), m_adapter(adapter), m_filePath(std::move(filePath)), m_toFile(toFile)
{
    initializeReportContent();
    if (m_toFile) {
        m_file.setFileName(m_filePath);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                         QStringLiteral("Failed to open %1 for writing").arg(m_filePath));
    }
}

CYXToolsReport::~CYXToolsReport()
{
    if (m_toFile && m_file.isOpen())
        m_file.close();
}

void CYXToolsReport::printReportMessage(QString line)
{
    if (!m_toFile) {
        CGlobal::printOnConsole(line, true);
        return;
    }
    // A file that did not open takes nothing, not even a console fallback.
    if (m_file.isOpen()) {
        // Written as UTF-8; the file was opened in text mode, so the newline takes the platform's
        // form.
        m_file.write(line.toUtf8());
        m_file.write("\n");
    }
}

QString CYXToolsReport::formatLine(const QString& label, const QString& value)
{
    // The negative widths align to the left and fill up to 40 characters: "Mode of Operation" has
    // 17, so 23 dots follow before the colon. Longer texts are not cut and push the rest to the
    // right.
    return QStringLiteral("%1: %2").arg(label, -40, QLatin1Char('.')).arg(value, -40, QLatin1Char(' '));
}

void CYXToolsReport::displayOneLine(QString label, QString value, bool separator)
{
    if (separator)
        printReportMessage(QString(20, QLatin1Char('-')));
    printReportMessage(formatLine(label, value));
}

void CYXToolsReport::displayOneLineComponentReport(QString label)
{
    bool ok = false;
    // The label is also the key into m_content, so it has to be spelled just as it was when the
    // value was stored.
    displayOneLine(label, m_content->gs(label, ok), false);
}

void CYXToolsReport::initializeReportContent()
{
    // Drops all values held so far, so a second call starts the report anew.
    m_content.reset(new CHIntent());
    static const char* const kEmpty[] = {"System Update Manager", "Update Manager URL", "Task Status",
                                         "Baseline URI",          "Baseline Version",   "Mode of Operation"};
    for (const char* label : kEmpty)
        m_content->amm(QString::fromUtf8(label), QString());
    // The one label that starts with an answer; the others stay empty until a value is set.
    m_content->amm(QStringLiteral("Force Deploy"), QStringLiteral("No"));
    m_content->amm(QStringLiteral("Optional Components"), QString());
    m_content->amm(QStringLiteral("Scheduled Status"), QString());
    m_content->amm(QStringLiteral("Current Mox Time in UTC"), QString());
}

// Returns an empty text on each failure, with the cause in the log. The name is the last part of a
// message id, as splitMessageId delivers it, because the registry's entries are looked up without
// prefix or version.
QString CYXToolsReport::getResolutionForMessageID(QString messageName, bool withMessage, bool fromStaging)
{
    QString result;
    QString path;
    if (fromStaging) {
        const QString staging =
            CNamespaceAccess::current().getString(m_iface, YXTOOLS_NS, QStringLiteral("StagingDirectory"));
        path = QDir(staging).filePath(QStringLiteral("RYXRegistryEN.json"));
    } else {
        // Resolved against the program's directory and not the working directory: /opt/agent/bin
        // leads to /opt/agent/schemas/VOBRegistryEN_Redfish.json.
        path = QDir::cleanPath(QDir(m_adapter.appDirectory())
                                   .absoluteFilePath(QStringLiteral("../schemas/VOBRegistryEN_Redfish.json")));
    }
    QString text;
    if (!CGlobal::readFromFile(text, path)) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Reading Contents from file %1 failed").arg(path));
        return result;
    }
    const QSharedPointer<CHIntent> registry = CHIntent::toHIntentFromJson(text);
    if (!registry) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("Could not convert JSON content from %1 to HIntent").arg(path));
        return result;
    }
    bool ok = false;
    // The registry is walked in steps, from "Messages" to the entry's name to its texts, and each
    // step checks both ok and the pointer before going on.
    const QSharedPointer<CHIntent> messages = registry->gh(QStringLiteral("Messages"), ok);
    if (!ok || !messages) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("File %1 does not contain 'Messages' section").arg(path));
        return result;
    }
    const QSharedPointer<CHIntent> entry = messages->gh(messageName, ok);
    if (!ok || !entry) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                     QStringLiteral("File %1 does not contain %2 code").arg(path, messageName));
        return result;
    }
    result = entry->gs(QStringLiteral("Resolution"), ok);
    if (withMessage) {
        const QString message = entry->gs(QStringLiteral("Message"), ok);
        // A resolution of "None", in any case, is no advice, so the message stands alone;
        // otherwise the two are joined with nothing added between them. Without withMessage,
        // "None" is returned as it stands.
        result = result.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0 ? message : message + result;
    }
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Resolution message is%1").arg(result));
    return result;
}

QStringList CYXToolsReport::additionalMessageIds()
{
    QStringList ids;
    bool ok = false;
    for (const auto& entry : CNamespaceAccess::current().getHIntentList(m_iface, YXTOOLS_SETTINGS_NS,
                                                                         QStringLiteral("AdditionalMessageIDs")))
        if (entry)
            ids << entry->gs(QStringLiteral("MessageID"), ok);
    return ids;
}

void CYXToolsReport::splitMessageId(const QString& id, QString& prefix, QString& name)
{
    // "YXVOB.1.0.Success" gives "YXVOB" and "Success", and the version between them is dropped. An
    // id without a dot becomes both prefix and name. The split of an empty id still has one empty
    // part, so first() and last() are valid.
    const QStringList parts = id.split(QLatin1Char('.'));
    prefix = parts.first();
    name = parts.last();
}

bool CYXToolsReport::isOwnRegistry(const QString& prefix)
{
    // The whole prefix has to match, ignoring case: "yxvob" is accepted, "VOBX" is not.
    return prefix.compare(QLatin1String("YXVOB"), Qt::CaseInsensitive) == 0 ||
           prefix.compare(QLatin1String("VOB"), Qt::CaseInsensitive) == 0;
}

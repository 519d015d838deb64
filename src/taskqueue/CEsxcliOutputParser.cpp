// Reading esxcli's console output into a result code and a message key.
#include "CEsxcliOutputParser.h"

#include "CGlobal.h"
#include "VOBConstants.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// The first line of the output must equal one of these four texts, including upper and lower case.
// Both result forms, with and without the colon, are handled alike.
const QString kResultHeaderColon = QStringLiteral("Installation Result:");
const QString kResultHeader = QStringLiteral("Installation Result");
const QString kInstallationErrorHeader = QStringLiteral("[InstallationError]");
const QString kDependencyErrorHeader = QStringLiteral("[DependencyError]");

// The values stored in m_headerTable, by which calculateDeployResults() picks its branch.
enum HeaderKind { RESULT_COLON = 0, RESULT = 1, INSTALLATION_ERROR = 2, DEPENDENCY_ERROR = 3 };

bool containsText(const QString& text, const QString& phrase)
{
    return text.contains(phrase, Qt::CaseInsensitive);
}

} // namespace

// Until a text is processed the code is 100, and getDeployResults() gives nothing out because
// m_processed is false.
CEsxcliOutputParser::CEsxcliOutputParser()
    : m_resultCode(100), m_processed(false)
{
    m_headerTable.insert(kResultHeaderColon, RESULT_COLON);
    m_headerTable.insert(kResultHeader, RESULT);
    m_headerTable.insert(kInstallationErrorHeader, INSTALLATION_ERROR);
    m_headerTable.insert(kDependencyErrorHeader, DEPENDENCY_ERROR);
}

CEsxcliOutputParser::~CEsxcliOutputParser() = default;

void CEsxcliOutputParser::logFailure(const QString& message)
{
    CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, message);
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("ESXCLI console output is : %1").arg(m_output));
}

void CEsxcliOutputParser::unrecognised(const QString& message)
{
    m_resultCode = 7;
    m_messageKey = UpdateFailed;
    logFailure(message);
}

// A bundle text goes through three steps that build on each other: the header, the lines below it,
// then the result. A step that returns non-zero stops the rest, so no result is worked out from an
// unknown header. An exit status text needs only the single pattern search.
int CEsxcliOutputParser::process(QString output, componentType type)
{
    m_processed = true;
    // Reset on each call, so a result from an earlier text cannot pass for this one's.
    m_resultCode = 100;
    m_messageKey = UpdateFailed;
    // Blank lines before the output would otherwise make the first line, which is taken as the
    // header, empty.
    m_output = output.trimmed();

    switch (type) {
    case ESXCLI_SOFTWARE_BUNDLE: {
        int step = extractHeaderString();
        if (step == 0)
            step = extractAttributes();
        if (step == 0)
            calculateDeployResults();
        return step;
    }
    case EXIT_STATUS_TEXT:
        extractExitStatusAndCalculateMessageId();
        return 0;
    }
    // Reached only with a value outside the enum. The text counts as processed all the same, so
    // getDeployResults() then gives 100 and UpdateFailed.
    CGlobal::log(CLogger::ERROR, __FILE__, __LINE__,
                 QStringLiteral("ESXCLI console output from an unknown component type is provided"));
    return 1;
}

int CEsxcliOutputParser::getDeployResults(int& code, QString& messageKey)
{
    if (!m_processed)
        return 1;
    code = m_resultCode;
    messageKey = m_messageKey;
    return 0;
}

// Codes 2 and 3 share one key. Codes without a case, such as 4, 7, 93 or a negative one, end up as
// UpdateFailed, so an unexpected status is not read as success.
void CEsxcliOutputParser::calculateMessageId()
{
    switch (m_resultCode) {
    case 0:
        m_messageKey = UpdateSuccessOnly;
        break;
    case 1:
        m_messageKey = UpdateRebootRequired;
        break;
    case 2:
    case 3:
        m_messageKey = UpToDate;
        break;
    case 5:
        m_messageKey = UpdateCancelled;
        break;
    case 6:
        m_messageKey = UpdateDependencyFailure;
        break;
    case 100:
        m_messageKey = UpdateInternalError;
        break;
    default:
        m_messageKey = UpdateFailed;
        break;
    }
}

// Also changes the stored result, so a later getDeployResults() would give out this code if a text
// has been processed.
void CEsxcliOutputParser::calculateMessageId(int code, QString& messageKey)
{
    m_resultCode = code;
    calculateMessageId();
    messageKey = m_messageKey;
}

void CEsxcliOutputParser::clearResults()
{
    m_header.clear();
    m_attributes.clear();
    m_errorText.clear();
    m_processed = false;
}

int CEsxcliOutputParser::extractHeaderString()
{
    // Runs of white space, including a carriage return at the line end, are reduced before the
    // lookup: "Installation  Result:" with two blanks still matches.
    m_header = m_output.section(QLatin1Char('\n'), 0, 0).simplified();
    if (m_headerTable.contains(m_header))
        return 0;
    unrecognised(QStringLiteral("ESXCLI console output has an unknown header string = [%1]").arg(m_header));
    return 1;
}

int CEsxcliOutputParser::extractAttributes()
{
    QStringList lines = m_output.split(QLatin1Char('\n'));
    // The header line was dealt with already. split() yields at least one element even for an
    // empty text, so there is one to remove.
    lines.removeFirst();
    if (m_header.compare(kResultHeaderColon, Qt::CaseInsensitive) == 0
        || m_header.compare(kResultHeader, Qt::CaseInsensitive) == 0) {
        for (const QString& line : lines) {
            const QString simple = line.simplified();
            // Only the first colon separates, so "Message: Done: ok" gives the name "Message" and
            // the value "Done: ok". If a name occurs twice, the later line replaces the earlier
            // one.
            const int colon = simple.indexOf(QLatin1Char(':'));
            if (colon < 0) {
                CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Ignoring line [%1]").arg(simple));
                continue;
            }
            m_attributes.insert(simple.left(colon).simplified(), simple.mid(colon + 1).simplified());
        }
        // Of the attributes and the error text, only the one that fits the header is kept; the
        // other is emptied so that nothing from an earlier text remains.
        m_errorText.clear();
        return 0;
    }
    // The lines are joined and their white space reduced, so a phrase that was wrapped over two
    // lines is still found by the search later.
    m_errorText = lines.join(QLatin1Char('\n')).simplified();
    m_attributes.clear();
    return 0;
}

void CEsxcliOutputParser::calculateDeployResults()
{
    const int kind = m_headerTable.value(m_header);
    if (kind == RESULT_COLON || kind == RESULT) {
        // A missing Message line gives an empty text, which matches no phrase and ends as
        // unrecognised output.
        const QString message = m_attributes.value(QStringLiteral("Message"));
        const bool reboot =
            m_attributes.value(QStringLiteral("Reboot Required")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        // The first phrase found decides; the reboot flag only then.
        if (containsText(message, QStringLiteral("Host is not changed"))) {
            // Code and key are set side by side here and not through calculateMessageId(), which
            // pairs 2 with UpToDate. An unchanged host with a pending reboot gives 1.
            m_resultCode = reboot ? 1 : 2;
            m_messageKey = reboot ? UpdateRebootRequired : UpdateSuccessOnly;
        } else if (containsText(message, QStringLiteral("Operation finished successfully"))
                   || containsText(message, QStringLiteral("update completed successfully"))) {
            m_resultCode = reboot ? 1 : 0;
            m_messageKey = reboot ? UpdateRebootRequired : UpdateSuccessOnly;
        } else {
            unrecognised(QStringLiteral("ESXCLI console output Message string [%1] does not match known values").arg(message));
        }
        return;
    }
    const bool installation = kind == INSTALLATION_ERROR;
    // Each error header has one known phrase. Anything else under that header is treated as
    // unrecognised.
    const QString phrase =
        installation ? QStringLiteral("Could not find a trusted signer") : QStringLiteral("change the host acceptance level");
    if (containsText(m_errorText, phrase)) {
        // An untrusted signer gives 100, the value CInstall::installBundle() looks for to return
        // 93; an acceptance level problem gives 6.
        m_resultCode = installation ? 100 : 6;
        m_messageKey = installation ? UpdateInvalidFile : UpdateDependencyFailure;
    } else {
        unrecognised(QStringLiteral("ESXCLI console output has an unknown %1 error")
                         .arg(installation ? QStringLiteral("installation") : QStringLiteral("dependency")));
    }
}

void CEsxcliOutputParser::extractExitStatusAndCalculateMessageId()
{
    static const QRegularExpression exitStatus(QStringLiteral("Exit Status: ([0-9])"));
    const QRegularExpressionMatch match = exitStatus.match(m_output);
    if (match.hasMatch()) {
        // The pattern captures a single digit, so the conversion cannot fail. "Exit Status: 2"
        // gives code 2 and, through calculateMessageId(), the key UpToDate.
        m_resultCode = match.captured(1).toInt();
        calculateMessageId();
    } else {
        unrecognised(QStringLiteral("ESXCLI console output does not have exit status"));
    }
}

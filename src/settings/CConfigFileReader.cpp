// The configuration file reader: names, values and the records they make.
#include "CConfigFileReader.h"

#include "CCommand.h"
#include "CCommandExecutor.h"
#include "CGlobal.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QFile>
#include <QTextStream>

namespace {
const char kSource[] = "src/configfilereader";
// What the export writes in place of a secret; never a value to apply.
const QString kMask = QStringLiteral("<********>");

void info(int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, kSource, line, message);
}
} // namespace

CConfigFileReader::CConfigFileReader(CHOXInterface& hox, bool userNamesOnly, bool quietRules)
    : m_hox(hox), m_userNamesOnly(userNamesOnly), m_quietRules(quietRules)
{
    CCommand::initSetCommandParamHash(m_userParams, m_internalParams);
}

bool CConfigFileReader::isConfigParameterNameValid(QString name, int& id)
{
    const auto user = m_userParams.constFind(name);
    if (user != m_userParams.constEnd()) {
        id = user.value();
        return true;
    }
    if (m_userNamesOnly)
        return false;
    const auto internal = m_internalParams.constFind(name);
    if (internal == m_internalParams.constEnd())
        return false;
    id = internal.value();
    return true;
}

bool CConfigFileReader::isConfigParameterValueValid(int id, QString value)
{
    const bool selfUpdate = CNamespaceAccess::current().getBool(m_hox, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    if (id == -1)
        return false;
    QString copy = value;
    if (CCommand::validateValuesSetCommandParam(id, copy, m_quietRules))
        return true;
    return CCommand::validateValuesSpecialSetCommandParam(id, value, selfUpdate, m_quietRules);
}

bool CConfigFileReader::readConfigFileContents(QString path, QList<QSharedPointer<CHIntent>>& records)
{
    QFile file(path);
    // Not in text mode: that would drop a carriage return inside a value
    // unseen, where SET must see it to refuse it.
    if (!file.open(QIODevice::ReadOnly)) {
        info(__LINE__, QStringLiteral("File read operation failed"));
        return false;
    }
    records.clear();
    // The export writes UTF-8; reading it so keeps non-ASCII values intact.
    QTextStream stream(&file);
    stream.setCodec("UTF-8");

    QSharedPointer<CHIntent> open;
    QString openName;
    int openId = -1;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//")))
            continue;
        if (line.startsWith(QLatin1String("[<")) && line.endsWith(QLatin1String(">]"))) {
            const int from = line.indexOf(QLatin1String("[<")) + 2;
            const int to = line.lastIndexOf(QLatin1String(">]"));
            const QString name = (to > from ? line.mid(from, to - from) : QString()).trimmed().toUpper();
            if (name.isEmpty()) {
                info(__LINE__, QStringLiteral("Parameter name is an empty string; config file incorrect"));
                return false;
            }
            int id = -1;
            if (!isConfigParameterNameValid(name, id)) {
                info(__LINE__, QStringLiteral("Parameter name %1 is invalid").arg(name));
                return false;
            }
            // A name still waiting for its value is dropped without a word.
            open.reset(new CHIntent());
            open->amm(QStringLiteral("parameter_name"), name);
            open->amm(QStringLiteral("parameter_index"), static_cast<qlonglong>(id));
            openName = name;
            openId = id;
            continue;
        }
        if (!open) {
            info(__LINE__, QStringLiteral("Parameter followed by multiple values"));
            return false;
        }
        if (line.contains(kMask)) {
            // A masked secret from a full export: the stored value stays.
            CGlobal::log(CLogger::WARN, kSource, __LINE__,
                         QStringLiteral("Parameter %1 holds a masked value and is left as it is").arg(openName));
            open.reset();
            continue;
        }
        // The stored documents would cut a value at a NUL: refused, not shortened.
        if (line.contains(QChar(0)) || !isConfigParameterValueValid(openId, line)) {
            info(__LINE__, QStringLiteral("Parameter value %1 for parameter %2 is invalid").arg(line, openName));
            return false;
        }
        open->amm(QStringLiteral("parameter_value"), line);
        records.append(open);
        open.reset();
    }
    return true;
}

int CConfigFileReader::applyThroughSet(CCommandExecutor& importer, CCommandExecutor& set,
                                       const QList<QSharedPointer<CHIntent>>& records)
{
    set.setParameterList(records);
    const int result = set.execute();
    if (result == 0)
        importer.printUserMessage(QStringLiteral("Configuration settings imported successfully and will take effect "
                                                 "during stage/deploy operation"),
                                  true, true, CCommandExecutor::information, 0);
    else
        importer.printUserMessage(QStringLiteral("Failed to import configuration settings"), true, true,
                                  CCommandExecutor::error, 0);
    return result;
}

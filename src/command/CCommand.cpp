// The command record: construction, the dispatch to each command's check, the parameter records.
#include "CCommand.h"

#include "CGlobal.h"

#include <QDir>
#include <QFileInfo>

// Turns one command id and its parameter text into a command record. initialize() sets up empty
// records, then validateParameterAndValues() picks the check for the id. The checks add each
// accepted parameter through createAndAppendParameters() and, on success, finish with
// addParamToCommand(), which names the command and attaches the parameters. A refused command may
// leave some parameters behind in m_parameters, so the result of the check decides whether the
// record counts.
CCommand::CCommand(int id, QString word, QString parameterText, CHOXInterface& hox)
    : m_commandId(0), m_parameterIndex(-1), m_hox(hox)
{
    initialize(id, std::move(word), std::move(parameterText));
}

CCommand::~CCommand() = default;

void CCommand::initialize(int id, QString word, QString parameterText)
{
    m_commandId = id;
    m_commandWord = std::move(word);
    m_parameterText = std::move(parameterText);
    m_parameterIndex = -1;
    // New objects rather than emptied ones: whoever still holds the record of the previous command
    // keeps it unchanged.
    m_parameters = QSharedPointer<CHIntent>::create();
    m_command = QSharedPointer<CHIntent>::create();
    // Only the SET check looks names up in these tables, so the other ids skip the filling.
    if (m_commandId == 6)
        initSetCommandParamHash(m_userSetParams, m_internalSetParams);
}

bool CCommand::validateParameterAndValues()
{
    // Ids 18, 21 and 24 have no check and end in the default, as does any id above 26.
    switch (m_commandId) {
    case 1: return validateParametersHelpCommand();
    case 2:
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Inside the validate parameter check for status"));
        return validateParametersStatusCommand();
    case 3: return validateParametersStageCommand();
    case 4: return validateParametersInstallCommand();
    case 5: return validateParametersInstallrebootCommand();
    case 6: return validateParametersSetCommand();
    case 7: return validateParametersImportConfigCommand();
    case 8: return validateParametersExportConfigCommand();
    case 9: return validateParametersRegisterCommand();
    case 10: return validateParametersDeregisterCommand();
    case 11: return validateParametersClearStagingCommand();
    case 12: return validateParametersActivateCommand();
    case 13: return validateParametersStopCommand();
    case 14: return validateParametersStartCommand();
    case 15: return validateParametersVersionCommand();
    case 16: return validateParametersInstallFinishCommand();
    case 17: return validateParametersVerifyCommand();
    case 19: return validateParametersIsSelfUpdateCommand();
    case 20: return validateParametersConfigureCommand();
    case 22: return validateParametersImportKeysCommand();
    case 23: return validateParametersImportConfigFromWYNCommand();
    case 25: return validateParametersMoxQueuedUpdateCommand();
    case 26: return validateParametersClearMOXCredsCommand();
    default: return false;
    }
}

void CCommand::createAndAppendParameters(QString name, QString value)
{
    bool ok = false;
    // The list is created with the first parameter, so a command without parameters gets no
    // "parameter" member.
    if (m_parameters->ghl(QStringLiteral("parameter"), ok).isEmpty())
        m_parameters->amm(QStringLiteral("parameter"), QList<QSharedPointer<CHIntent>>());
    QSharedPointer<CHIntent> record = QSharedPointer<CHIntent>::create();
    record->amm(QStringLiteral("parameter_name"), name);
    record->amm(QStringLiteral("parameter_value"), value);
    // For SET this is the id of the parameter just looked up, such as 2 for SET_MODE; the other
    // checks leave it at -1.
    record->amm(QStringLiteral("parameter_index"), m_parameterIndex);
    m_parameters->append(QStringLiteral("parameter"), record);
}

void CCommand::addParamToCommand()
{
    m_command->amm(QStringLiteral("command_name"), m_commandWord);
    m_command->amm(QStringLiteral("command_index"), m_commandId);
    m_command->amm(QStringLiteral("parameters"), m_parameters);
    m_command->setName(QStringLiteral("command"));
}

QSharedPointer<CHIntent> CCommand::commandHIntent() const
{
    return m_command;
}

bool CCommand::checkFileExists(QString path)
{
    // A directory counts as existing too, which the key import relies on for its "dir" value.
    return QFileInfo::exists(path);
}

bool CCommand::checkDirExists(QString path)
{
    // Tests the folder that holds the path, not the path itself: for /data/out/config.xml it asks
    // for /data/out.
    return QFileInfo(path).absoluteDir().exists();
}

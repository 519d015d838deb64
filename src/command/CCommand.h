// CCommand: the command record, its checks and the SET parameter tables.
#ifndef CCOMMAND_H
#define CCOMMAND_H

#include "CHIntent.h"

#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHOXInterface;

// One parsed on-demand command with its command record, and the SET
// parameter tables and value rules that the SET command, the namespace
// checks and the configuration import share. The rules are static: they
// need no command object.
class CCommand
{
public:
    // SET parameter ids, also the "parameter_index" of SET parameter records.
    enum SetParameterId {
        SET_POLLING_INTERVAL = 1,
        SET_MODE = 2,
        SET_STAGING_DIRECTORY = 3,
        SET_FORCE = 4,
        SET_IGNORE_WARNINGS = 5,
        SET_OPTIONAL_COMPONENTS = 6,
        SET_ACTION = 7,
        SET_REBOOT_MESSAGE = 8,
        SET_REBOOT_DELAY = 9,
        SET_BASELINE_URI = 10,
        SET_SAVE_LOGS = 11,
        SET_STAGE_RETRY_COUNT = 12,
        SET_TPM_BYPASS_FLAG = 13,
        SET_OPERATION_REQUESTOR = 14,
        SET_IS_SELF_UPDATE = 15,
        SET_SELF_UPDATE_STATUS = 16,
        SET_VOB_COMP_NAME = 17,
        SET_YXRYX_PID = 18,
        SET_REQUEST_STATUS = 19,
        SET_BASELINE_VERSION = 20,
        SET_INSTALL_STAGE_OCCURRED_MODE = 21,
        SET_VERIFY = 22,
        SET_REBOOT_ALLOWED = 23,
        SET_ENABLE_MOX_QUEUED_UPDATES = 24,
        SET_MOX_USERNAME = 25,
        SET_MOX_PASSWORD = 26,
        SET_DIRECT_DEPLOY = 27,
    };

    // ==== The command record and the checks of each command's parameters ====

    CCommand(int id, QString word, QString parameterText, CHOXInterface& hox);
    ~CCommand();

    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

    // Starts over: new id, word and text, fresh documents, index -1.
    void initialize(int id, QString word, QString parameterText);
    // Runs the check of the command id; false for an id without one.
    bool validateParameterAndValues();
    void createAndAppendParameters(QString name, QString value);
    // Completes the command record; only then does it hold "command_name".
    void addParamToCommand();
    // The command record, complete or not; shared with the command.
    QSharedPointer<CHIntent> commandHIntent() const;

    bool validateParametersNoParam();
    bool validateParametersFromList(QStringList allowedNames);
    bool checkFileExists(QString path);
    bool checkDirExists(QString path);

    bool validateParametersHelpCommand();
    bool validateParametersStatusCommand();
    bool validateParametersStageCommand();
    bool validateParametersInstallCommand();
    bool validateParametersInstallrebootCommand();
    bool validateParametersSetCommand();
    bool validateParametersImportConfigCommand();
    bool validateParametersExportConfigCommand();
    bool validateParametersRegisterCommand();
    bool validateParametersDeregisterCommand();
    bool validateParametersClearStagingCommand();
    bool validateParametersActivateCommand();
    bool validateParametersStopCommand();
    bool validateParametersStartCommand();
    bool validateParametersVersionCommand();
    bool validateParametersInstallFinishCommand();
    bool validateParametersVerifyCommand();
    bool validateParametersIsSelfUpdateCommand();
    bool validateParametersConfigureCommand();
    bool validateParametersImportKeysCommand();
    bool validateParametersImportConfigFromWYNCommand();
    bool validateParametersMoxQueuedUpdateCommand();
    bool validateParametersClearMOXCredsCommand();

    // ==== SET parameter tables and value rules ====

    // Empties the user table, then fills it with the names SET accepts and
    // the internal table with the names kept for the agent's own use.
    static void initSetCommandParamHash(QHash<QString, int>& userTable, QHash<QString, int>& internalTable);
    // Applies the rule of the id; may bring the value to its normal form. A
    // refusal is reported (on the console unless quiet) and gives false.
    static bool validateValuesSetCommandParam(int id, QString& value, bool quiet);
    // The internal names a configuration import may set, and only when allowed.
    static bool validateValuesSpecialSetCommandParam(int id, QString& value, bool allowed, bool quiet);
    // One console line unless quiet; always an INFO record.
    static void printAndLogMessage(QString message, bool quiet);
    static bool validateForceValues(QString& value);
    static bool validateOptionalComponents(QString& value);

private:
    // The word-list family: an empty text is accepted without parameters.
    bool validateParametersWordList(const QStringList& allowedNames);
    // DEPLOYFINISH and the task-queue run after it; validatorName goes into the log.
    bool validateReturnCodeParameters(const char* validatorName);

    int m_commandId;
    int m_parameterIndex;
    CHOXInterface& m_hox;
    QString m_commandWord;
    QString m_parameterText;
    QHash<QString, int> m_userSetParams;
    QHash<QString, int> m_internalSetParams;
    QSharedPointer<CHIntent> m_parameters;
    QSharedPointer<CHIntent> m_command;
};

#endif

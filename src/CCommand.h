#ifndef CCOMMAND_H
#define CCOMMAND_H

#include <QHash>
#include <QString>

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
};

#endif

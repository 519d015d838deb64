// CAuditLog: the agent's audit trail.
#ifndef CAUDITLOG_H
#define CAUDITLOG_H

#include "CAuditLogInterface.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// The agent's audit trail: events to the system log (ident "auditLog",
// facility LOCAL1) and, with the logger's buffered text, to the management
// processor's health log. Created and owned by the logger's writer.
class CAuditLog : public CAuditLogInterface
{
public:
    enum LogMode : int { SYSTEM_LOG = 1, KYD_LOG = 2, ALL_LOGS = 3 };
    enum LogTo : int { LOG_TO_DEFAULT = 1 };
    enum CodeType : int {
        COMPONENT_INSTALLATION = 1,
        INFORMATION = 2,
        WARNING_EVENT = 3,
        CRITICAL_EVENT = 4,
        ONDEMAND_LOGS = 6,
        SERVICE_LOGS = 7,
        INSTALLER_LOGS = 8,
    };

    struct BbInitData
    {
        int severity;
        QString name;
        int code;
        bool registered = false;
    };

    struct YxryxField
    {
        int type;
        int size;
        const char* name;
    };

    // The nine calls of the health-log client the audit trail makes. Tests
    // put a recording stand-in in place of the real client.
    struct HealthLogClient
    {
        int (*initialize)();
        void (*terminate)();
        int (*allocateClass)(const char* name);
        int (*registerFeeder)(const char* name, uint32_t classNumber, uint32_t flags, uint32_t recordSize,
                              uint32_t* handle);
        int (*unregisterFeeder)(uint32_t handle);
        int (*setFeederCode)(uint32_t handle, uint32_t code);
        int (*describeCode)(uint32_t handle, const void* descriptors, uint32_t size);
        int (*describeField)(uint32_t handle, const void* descriptors, uint32_t size);
        int (*logData)(uint32_t handle, const void* data, uint32_t size);
    };
    // Null restores the real client.
    static void setHealthLogClient(const HealthLogClient* client);

    static const char* const BB_CLASS_YXVOB;
    static const uint32_t FEEDER_FLAGS = 0x2000000;
    static const int RECORD_SIZE = 976;
    static const int DESCRIPTOR_SIZE = 96;
    static const int KYDBOX_INVALID_HANDLE = 5;

    CAuditLog();
    ~CAuditLog() override;

    // CAuditLogInterface; destinations are LogMode bits, logTo is not consulted.
    bool isReady() const override { return m_ready; }
    bool writeLogger(QString text, int codeType) override;
    bool write(QString message, int resultCode, const QString& prefix, bool withResult, int destinations,
               int logTo) override;

    bool writeInstallLog(QString message, int resultCode, const QString& prefix, bool withResult);
    bool retryWriteToKydbox(QString message, int resultCode, const QString& prefix, bool withResult);
    bool writeToSystemLog(QString message, int resultCode, LogTo logTo, QString prefix, bool withResult);
    bool writeToKydbox(int codeKind, QString text, QString guid, bool withResult, const QString& prefix,
                       bool isEvent);
    int logToKydbox(int codeKind, const QString& piece, const QString& guid, int index, int count, bool isEvent);

    // Set-up and tear-down steps; 0 (or true) is success.
    int checkPreReqs();
    int kydboxInit();
    int initializeKydboxLib();
    int allocateClass();
    int registerWithFeeder();
    bool registerCodeType(BbInitData* data);
    int describeCode(const BbInitData* data);
    int describeFieldDescriptor(const BbInitData* data, int index, const YxryxField& field);
    int uploadFieldDescriptors(const BbInitData* data);
    int uploadSingleFieldDescriptor(const BbInitData* data, int index, const YxryxField& field);
    int setYxvobCode(const BbInitData* data);
    void cleanup();
    int unregisterWithFeeder();
    void terminateKydboxLib();

    static BbInitData* generateBbInitData(int code);
    static int getFlagValue(int index, int count);
    // Text shown for a result: prefix and the result's suffix.
    static QString resultText(const QString& prefix, int resultCode);
    // The fields a code's records carry.
    static const std::vector<YxryxField>& fieldsFor(int code);

    // Wire forms.
    static QByteArray codeDescriptor(uint32_t classNumber, const BbInitData& data);
    static QByteArray fieldDescriptor(uint32_t classNumber, const BbInitData& data, int index,
                                      const YxryxField& field);
    static QByteArray record(const QString& piece, const QString& guid, int flag, bool isEvent);
    // Pieces of at most maxBytes UTF-8 bytes, cut between characters; an
    // empty text is one empty piece.
    static QStringList splitUtf8(const QString& text, int maxBytes);
    static int pieceSize(const QString& guid);

    BbInitData* codeTypeData(int code) const;
    uint32_t classNumber() const { return m_classNumber; }
    uint32_t feederHandle() const { return m_feederHandle; }
    QString currentGuid() const { return m_guid; }

private:
    void buildCodeTypes();
    void releaseCodeTypes();

    int m_enabled = ALL_LOGS;
    bool m_ready = false;
    BbInitData* m_criticalEvent = nullptr;
    BbInitData* m_warningEvent = nullptr;
    BbInitData* m_information = nullptr;
    BbInitData* m_componentLogs = nullptr;
    BbInitData* m_onDemandLogs = nullptr;
    BbInitData* m_serviceLogs = nullptr;
    BbInitData* m_installerLogs = nullptr;
    QString m_guid;
    uint32_t m_classNumber = 0;
    uint32_t m_feederHandle = 0;
    // Every start of the health-log client is given back exactly once.
    bool m_libraryStarted = false;
};

#endif

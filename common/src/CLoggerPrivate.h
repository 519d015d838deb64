// CLoggerPrivate: the logger's writer, its files, record layouts and health-log buffers.
#ifndef CLOGGERPRIVATE_H
#define CLOGGERPRIVATE_H

#include "CAuditLogInterface.h"
#include "CLogger.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// The logger's writer: registered files, record layouts and the health-log
// buffers. Its operations run in the caller's thread, under the front's lock.
class CLoggerPrivate : public QObject
{
public:
    // Build version text shown in banners and health-log headers.
    static const QString BUILD_VERSION;
    static const QString TIME_STAMP_FORMAT;
    static const int HEALTH_LOG_HEADER_WIDTH = 122;

    CLoggerPrivate();
    ~CLoggerPrivate() override;

    void setColumnLength(int index, int width);
    void setLogFormat(CLogger::LogFormat format);

    bool isRegistered(const QString& path) const;

    void slot_addFile(const QString& path, const QString& title, QFile* file);
    void slot_removeFile(const QString& path);
    void slot_logMessage(const QString& path, const QString& typeText, const QDateTime& time,
                         const QString& location, const QString& extra, const QString& message,
                         int category);
    void slot_close();

    void writeLogType1(QFile* file, const QString& typeText, const QDateTime& time,
                       const QString& location, const QString& extra, const QString& message,
                       int category);
    void writeLogType2(QFile* file, const QString& typeText, const QDateTime& time,
                       const QString& location, const QString& extra, const QString& message,
                       int category);
    void writeLogType3(QFile* file, const QString& typeText, const QDateTime& time,
                       const QString& location, const QString& extra, const QString& message,
                       int category);

    QStringList columnize(const QString& text, int width, bool boxed) const;

    static QString formatTime(const QDateTime& time);

    // Makes the audit trail the first time the writer needs one; without a
    // maker (programs that carry no audit trail) buffers only collect.
    using AuditLogFactory = CAuditLogInterface* (*)();
    static void setAuditLogFactory(AuditLogFactory factory);
    static AuditLogFactory auditLogFactory();

    // A buffer is offered to the health log once it holds this many bytes.
    static const int HEALTH_LOG_SEND_THRESHOLD = 1025;

    // Health-log buffers. A record of positive category joins the buffer its
    // category selects; full buffers go to the audit trail.
    static QString healthLogHeader();
    void writetoBuffer(const QString& record, int category);
    void checkWriteToKydbox(int category);
    void logToKydBox();
    void initializeAuditLogger();
    // Buffer for a category (1 component, 6/7 service, 8 installer); another
    // category gives null.
    QByteArray* bufferFor(int category);
    const QByteArray& componentBuffer() const { return m_componentBuffer; }
    const QByteArray& serviceBuffer() const { return m_serviceBuffer; }
    const QByteArray& installerBuffer() const { return m_installerBuffer; }
    CAuditLogInterface* auditLog() const { return m_auditLog.get(); }
    // An audit event through the audit trail, made when missing.
    void postEventLog(const QString& message, int resultCode, const QString& prefix, bool withResult,
                      int destinations, int logTo);

private:
    // writetoBuffer for a record already in UTF-8.
    void appendToBuffer(const QByteArray& record, int category);
    // Sends one buffer when the audit trail takes it; true when it was taken.
    bool sendBuffer(QByteArray& buffer, int codeType);

    QHash<QString, QFile*> m_files;
    std::unique_ptr<CAuditLogInterface> m_auditLog;
    QString m_healthLogHeader;
    QByteArray m_componentBuffer;
    QByteArray m_serviceBuffer;
    QByteArray m_installerBuffer;
    int m_columnLength[2] = {33, 90};
    CLogger::LogFormat m_format = CLogger::FORMAT_LINE;
    bool m_sending = false;
};

#endif

// CLogger: the front of the agent's text log.
#ifndef CLOGGER_H
#define CLOGGER_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>

class CLoggerPrivate;

// Front of the agent's text log. Records are formatted and written at once, in
// the caller's thread; the writer (CLoggerPrivate) owns the files.
class CLogger
{
public:
    enum LogType : int { INFO = 0, WARN = 1, ERROR = 2, DEBUG = 3 };
    enum LogFormat : int { FORMAT_COLUMNS = 1, FORMAT_BLOCK = 2, FORMAT_LINE = 3 };
    enum LogMode : int { MODE_DEFAULT = 0, MODE_FILE = 1 };

    // Where the current time comes from; null means the system clock.
    using ClockFunction = QDateTime (*)();

    CLogger();
    CLogger(QString name, LogMode mode, bool showLocation, bool flag, LogFormat format);
    // A copy takes the settings only; it has no writer until initialised.
    CLogger(const CLogger& other);
    CLogger& operator=(const CLogger& other);
    ~CLogger();

    bool initialize();

    void setDebugMode(bool on);
    bool getDebugMode() const;
    void setColumnLength(int index, int width);
    int getColumnLength(int index) const;
    void setLogFormat(LogFormat format);
    LogFormat getLogFormat() const;

    QString getName() const;
    LogMode getLogMode() const;

    static QString typeToString(LogType type);

    bool registerLogFile(const QString& path, const QString& title);
    void unregisterLogFile(const QString& path);

    void postLog(const QString& logFilePath, LogType type, const QByteArray& sourceFile, int line,
                 const QString& message, int category, int);

    // One audit event through the audit trail (destinations 1 system log, 2 health log).
    void postEventLog(const QString& message, int resultCode, const QString& prefix, bool withResult,
                      int destinations, int logTo);
    // Sends every non-empty health-log buffer.
    void postLogsToKYD();

    // The writer, for the health-log hand-off; null before initialize().
    CLoggerPrivate* writer() const;

    static void setClock(ClockFunction clock);
    static QDateTime currentTime();

private:
    void copySettings(const CLogger& other);

    std::unique_ptr<CLoggerPrivate> m_writer;
    QString m_name;
    LogMode m_mode;
    LogFormat m_format;
    int m_columnLength[2];
    bool m_debugMode;
    bool m_showLocation;
    bool m_flag;
    // The main thread and the progress-watching thread both log: every entry
    // point holds this so that each record stays whole in its file.
    mutable std::recursive_mutex m_lock;
};

#endif

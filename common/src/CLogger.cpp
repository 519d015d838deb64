// CLogger: settings, record posting to files and the health log, and the clock seam.
#include "CLogger.h"

#include "CLoggerPrivate.h"

#include <QFile>

#include <atomic>

namespace {
// Keeps the log settings and passes records to a CLoggerPrivate writer, which formats them and
// owns the open files. The order is initialize(), then registerLogFile() for each path, then
// postLog() with the same path; without a writer, registering fails and records are dropped. The
// instance's recursive lock guards settings and writer, and it must be recursive because sending
// the health log can log again on the same thread. The clock is shared by all loggers and is held
// apart from that lock in an atomic.
std::atomic<CLogger::ClockFunction> g_clock{nullptr};
}

CLogger::CLogger()
    : CLogger(QStringLiteral("General"), MODE_DEFAULT, true, false, FORMAT_LINE)
{
}

CLogger::CLogger(QString name, LogMode mode, bool showLocation, bool flag, LogFormat format)
    : m_name(std::move(name)),
      m_mode(mode),
      m_format(format),
      m_columnLength{33, 90},
      m_debugMode(false),
      m_showLocation(showLocation),
      m_flag(flag)
{
}

CLogger::CLogger(const CLogger& other)
{
    copySettings(other);
}

CLogger& CLogger::operator=(const CLogger& other)
{
    if (this != &other) {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Only settings are taken over. A writer already present here keeps its files, and also
        // its old widths and format until initialize() runs again.
        copySettings(other);
    }
    return *this;
}

void CLogger::copySettings(const CLogger& other)
{
    std::lock_guard<std::recursive_mutex> guard(other.m_lock);
    m_name = other.m_name;
    m_mode = other.m_mode;
    m_format = other.m_format;
    m_columnLength[0] = other.m_columnLength[0];
    m_columnLength[1] = other.m_columnLength[1];
    m_debugMode = other.m_debugMode;
    m_showLocation = other.m_showLocation;
    m_flag = other.m_flag;
}

CLogger::~CLogger()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_writer) {
        m_writer->slot_close();
        m_writer.reset();
    }
}

bool CLogger::initialize()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A second call closes the files of the earlier writer and drops their registrations, so each
    // path has to be registered again.
    if (m_writer)
        m_writer->slot_close();
    m_writer = std::make_unique<CLoggerPrivate>();
    // The widths must reach the writer before a file is added, since the banner is drawn from
    // them: the default 33 and 90 give a frame 123 characters wide. Later changes to the settings
    // do not reach this writer.
    m_writer->setColumnLength(0, m_columnLength[0]);
    m_writer->setColumnLength(1, m_columnLength[1]);
    m_writer->setLogFormat(m_format);
    return true;
}

void CLogger::setDebugMode(bool on)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_debugMode = on;
}

bool CLogger::getDebugMode() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_debugMode;
}

void CLogger::setColumnLength(int index, int width)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (index == 0 || index == 1)
        m_columnLength[index] = width;
}

int CLogger::getColumnLength(int index) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (index == 0 || index == 1)
        return m_columnLength[index];
    return 0;
}

void CLogger::setLogFormat(LogFormat format)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_format = format;
}

CLogger::LogFormat CLogger::getLogFormat() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_format;
}

QString CLogger::getName() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_name;
}

CLogger::LogMode CLogger::getLogMode() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_mode;
}

QString CLogger::typeToString(LogType type)
{
    switch (type) {
    case INFO:
        return QStringLiteral("[INFO]");
    case WARN:
        return QStringLiteral("[WARN]");
    case ERROR:
        return QStringLiteral("[ERROR]");
    case DEBUG:
        return QStringLiteral("[DEBUG]");
    }
    return QStringLiteral("UNKNOWN");
}

bool CLogger::registerLogFile(const QString& path, const QString& title)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Refusing a registered path keeps a second QFile from being opened on it and leaves the
    // existing one in use.
    if (path.isEmpty() || !m_writer || m_writer->isRegistered(path))
        return false;
    auto* file = new QFile(path);
    if (!file->open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        delete file;
        return false;
    }
    // The writer owns the QFile from here on and deletes it when the path is removed or the writer
    // closes. It also writes the banner at once, after whatever the appended file already held.
    m_writer->slot_addFile(path, title, file);
    return true;
}

void CLogger::unregisterLogFile(const QString& path)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_writer)
        m_writer->slot_removeFile(path);
}

void CLogger::postLog(const QString& logFilePath, LogType type, const QByteArray& sourceFile, int line,
                      const QString& message, int category, int)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (type == DEBUG && !m_debugMode)
        return;
    // Warnings and errors without a category go to the service buffer of the health log as well as
    // to the file. An INFO record with category 0 stays in the file only.
    if (category == 0 && (type == WARN || type == ERROR))
        category = 7;
    if (!m_writer)
        return;

    QString location;
    if (m_showLocation) {
        // The text may carry a NUL; only what precedes it names the file.
        QString file = QString::fromUtf8(sourceFile.constData());
        file = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
        location = QStringLiteral("%1:%2").arg(file).arg(line);
    }
    m_writer->slot_logMessage(logFilePath, typeToString(type), currentTime(), location, QString(),
                              message, category);
}

void CLogger::postEventLog(const QString& message, int resultCode, const QString& prefix, bool withResult,
                           int destinations, int logTo)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_writer)
        m_writer->postEventLog(message, resultCode, prefix, withResult, destinations, logTo);
}

void CLogger::postLogsToKYD()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_writer)
        return;
    // Must come before the send, which does nothing while there is no audit log. It keeps one that
    // already exists.
    m_writer->initializeAuditLogger();
    m_writer->logToKydBox();
}

CLoggerPrivate* CLogger::writer() const
{
    // The logger keeps ownership; the pointer ends with the next initialize() or with the logger,
    // so it should not be stored.
    return m_writer.get();
}

void CLogger::setClock(ClockFunction clock)
{
    g_clock.store(clock);
}

QDateTime CLogger::currentTime()
{
    // Loaded once, so that a setClock(nullptr) on another thread cannot come between the test and
    // the call.
    ClockFunction clock = g_clock.load();
    return clock ? clock() : QDateTime::currentDateTime();
}

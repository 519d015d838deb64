/*
 * Puts a CLogger that writes to a private file in place as the global logger, and reads that file
 * back for the tests. The constructor notes how long the file is once the banner is written;
 * records() cuts off that many bytes, and the other readers work on its result. Each call reads
 * the file again, so it sees what was logged up to then.
 */
#include "LogCapture.h"

#include "CGlobal.h"

#include <QFile>
#include <QRegularExpression>

namespace {
QByteArray readAll(const QString& path)
{
    QFile f(path);
    // An unreadable file counts as empty, so the readers return nothing instead of failing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}

// The members are initialised in the order of their declaration: the folder must exist before the
// path is built from it, and being declared first it also outlives the logger.
LogCapture::LogCapture()
    : m_path(m_dir.filePath(QStringLiteral("capture.log"))),
      m_logger(std::make_unique<CLogger>(QStringLiteral("Global"), CLogger::MODE_FILE, true, false,
                                         CLogger::FORMAT_LINE))
{
    m_logger->initialize();
    m_logger->registerLogFile(m_path, QStringLiteral("VOB Log"));
    // Measured in bytes, which is why records() cuts before it decodes the UTF-8.
    m_bannerSize = readAll(m_path).size();
    CGlobal::gp_logger = m_logger.get();
    CGlobal::g_gLogFilepath = m_path;
}

LogCapture::~LogCapture()
{
    // The globals are cleared only while they still point to this logger, so a capture installed
    // later is not disconnected.
    if (CGlobal::gp_logger == m_logger.get()) {
        CGlobal::gp_logger = nullptr;
        CGlobal::g_gLogFilepath.clear();
    }
}

QString LogCapture::records() const
{
    return QString::fromUtf8(readAll(m_path).mid(m_bannerSize));
}

bool LogCapture::mentions(const QString& text, Qt::CaseSensitivity cs) const
{
    const QString all = records();
    // The second search joins the lines, so a text that the logger broke in two is still found.
    return all.contains(text, cs) || QString(all).remove(QLatin1Char('\n')).contains(text, cs);
}

QStringList LogCapture::messages() const
{
    // Each record: type :: time :: [location] :: message lines, then a blank line.
    static const QRegularExpression prefix(QStringLiteral("^\\[[A-Z]+\\] :: [^\\n]*? :: \\[[^\\]\\n]*\\] :: "),
                                           QRegularExpression::MultilineOption);
    const QString text = records();
    QList<QRegularExpressionMatch> starts;
    auto it = prefix.globalMatch(text);
    while (it.hasNext())
        starts << it.next();
    QStringList result;
    for (int i = 0; i < starts.size(); ++i) {
        const int from = starts[i].capturedEnd();
        // A message reaches to the next record's prefix, or to the end of the text for the last
        // record.
        const int to = i + 1 < starts.size() ? starts[i + 1].capturedStart() : text.size();
        QString body = text.mid(from, to - from);
        // Drops the line feed and the blank line that close a record, but no line feeds inside the
        // message.
        if (body.endsWith(QStringLiteral("\n\n")))
            body.chop(2);
        result << body;
    }
    return result;
}

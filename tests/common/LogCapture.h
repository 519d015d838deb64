#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include "CLogger.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

// Readable test failure output for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{';
    for (const QString& text : list)
        *os << " \"" << text.toStdString() << '"';
    *os << " }";
}

// Installs a global logger writing to a private file for the life of the
// object, so a test can read what the code under test logged.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    // Records written since construction (the banner left out).
    QString records() const;
    // Only the messages, in order, one per record.
    QStringList messages() const;
    // Whether text appears anywhere in the records, across the logger's line
    // cuts too: what a check for a secret has to look at.
    bool mentions(const QString& text, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<CLogger> m_logger;
    int m_bannerSize = 0;
};

#endif

// The component log the firmware executables write into, and the
// per-component log files kept for the agent's log collection.
#include "CInstall.h"

#include "CGlobal.h"
#include "VOBConstants.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace {

// Control characters other than backspace, tab, line feed, vertical tab and
// carriage return.
bool isDroppedControl(QChar c)
{
    const ushort code = c.unicode();
    return (code <= 7) || code == 12 || (code >= 14 && code <= 31) || code == 127;
}

} // namespace

int CInstall::configureComponentLog(QString source)
{
    bool failed = false;
    const QString folder = QFileInfo(KWO_LOG_FILE).path();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Unable to create directory path %1.").arg(folder));
        failed = true;
    }
    QFile file(KWO_LOG_FILE);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Unable to open/create file %1.").arg(KWO_LOG_FILE));
        return 1;
    }
    QString entry = LOG_ENTRY_TAG;
    if (source.endsWith(QLatin1String(".rpm"), Qt::CaseInsensitive))
        entry += QStringLiteral("\n\nSource:   %1\nLog Date: %2\n\n")
                     .arg(source, QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
    const QByteArray bytes = entry.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        failed = true;
    return failed ? 1 : 0;
}

QString CInstall::getCompUpdateLog()
{
    QString text;
    QFile file(KWO_LOG_FILE);
    // Read untranslated: carriage returns are part of what the component wrote.
    if (!file.open(QIODevice::ReadOnly)) {
        text = NO_LOG_TAG;
    } else {
        // Sized, so that a NUL the component wrote does not end the text.
        const QByteArray bytes = file.readAll();
        text = QString::fromUtf8(bytes.constData(), bytes.size());
        const int last = text.lastIndexOf(LOG_ENTRY_TAG);
        if (last >= 0)
            text = text.mid(last + LOG_ENTRY_TAG.size());
        text.prepend(LOG_ENTRY_TAG);
    }
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : qAsConst(text))
        if (!isDroppedControl(c))
            kept.append(c);
    return kept;
}

int CInstall::generateComponentLogFile(QString name, QString text)
{
    QString folder = CGlobal::g_engineTmpDir.absolutePath() + QStringLiteral("/localhost");
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        folder = CGlobal::g_engineTmpDir.absolutePath();
    // Named by what comes before the first ".zip": "a.zip.zip" keeps "a.log".
    const int zip = name.indexOf(QLatin1String(".zip"));
    const QString path = folder + QLatin1Char('/') + (zip < 0 ? name : name.left(zip)) + QStringLiteral(".log");
    // The file is named after the component and must stay in that folder.
    const bool ownName = !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String(".") && name != QLatin1String("..");
    QFile file(path);
    if (!ownName || !file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                     QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    file.write(text.toLocal8Bit());
    return 0;
}

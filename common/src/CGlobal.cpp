// CGlobal's set-up (working folders, run flags, console, database), log files, message ids, masking.
#include "CGlobal.h"

#include "CDBConnectionPool.h"
#include "CHIntent.h"
#include "CLogger.h"
#include "VOBConstants.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTextCodec>
#include <QTime>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// ==== Working folders, run flags, console and database set-up ====
QDir CGlobal::g_engineTmpDir;
QDir CGlobal::g_tmpDir;
QDir CGlobal::g_oldYXVOBDir;
bool CGlobal::isAuto = false;
bool CGlobal::g_vobRewriteFlag = false;
bool CGlobal::g_vobRewriteCalculated = false;

namespace {

// setDatabase() turns this into the folder name 2_4_0_0, so another version gets a database of its
// own. isVOBSameVersion() and getRedfishMessageID() spell out 2.4.0 themselves and have to change
// together with it.
const char kVersionText[] = "2.4.0.0";
const char kWorkingFolderName[] = "vob";

// Creates base/vob (and any missing parent of base) for root alone, or checks
// the one already there. Prints why a folder is refused.
bool prepareWorkingFolder(const QString& base)
{
    // Succeeds as well when base is already there.
    if (!QDir().mkpath(base))
        return false;
    const QString path = base + QLatin1Char('/') + QLatin1String(kWorkingFolderName);
    const QByteArray native = QFile::encodeName(path);
    // Created with its final mode in one call, so there is no moment at which others could enter
    // it.
    if (::mkdir(native.constData(), 0700) == 0) {
        // The umask can take bits away from the mode given to mkdir; chmod is not subject to it.
        if (::chmod(native.constData(), 0700) != 0)
            return false;
    } else if (errno != EEXIST) {
        // An entry that already has this name is no failure yet, be it a folder, a file or a link;
        // the check below judges it.
        return false;
    }
    // Runs for a folder just created too: when the process is not root, its new folder belongs to
    // another user and is refused.
    const QString why = CGlobal::checkWorkingFolder(path);
    if (!why.isEmpty()) {
        CGlobal::printOnConsole(QStringLiteral("ERROR :: The VOB directory %1 is refused: %2").arg(path, why),
                                true);
        return false;
    }
    return true;
}

} // namespace

QString CGlobal::checkWorkingFolder(const QString& path)
{
    // lstat looks at the entry itself; stat would follow a symbolic link and report on its target,
    // and the link test could never match.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("it cannot be examined (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
    return folderStatusProblem(st);
}

// Returns the first reason to refuse, or an empty string when the folder is acceptable. Root's
// folder with mode 0755 passes, with 0775 it is refused for its group write bit. A link is only
// recognised if the status was taken without following links.
QString CGlobal::folderStatusProblem(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a folder");
    if (st.st_uid != 0)
        return QStringLiteral("it is not owned by root");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("it is writable by group or others");
    return QString();
}

// Tries base first and falls back to /var/tmp when base is empty or refused. True covers both
// cases, so the folder really in use has to be read from g_engineTmpDir. It must run before
// setDatabase(), which builds its paths on that folder.
bool CGlobal::setTempDir(QString base)
{
    if (!base.isEmpty()) {
        g_engineTmpDir.setPath(base);
        if (prepareWorkingFolder(base)) {
            g_engineTmpDir.setPath(base + QLatin1Char('/') + QLatin1String(kWorkingFolderName));
            return true;
        }
        printOnConsole(QStringLiteral("ERROR :: Not able to create the VOB directory in %1\n")
                           .arg(QDir(base).canonicalPath()),
                       true);
    }
    const QString varTmp = QStringLiteral("/var/tmp");
    g_engineTmpDir.setPath(varTmp);
    if (prepareWorkingFolder(varTmp)) {
        getOldYXVOBDir();
        g_engineTmpDir.setPath(QStringLiteral("/var/tmp/vob"));
        QString unused;
        getTempDir(unused);
        return true;
    }
    printOnConsole(QStringLiteral("ERROR :: Not able to create the VOB directory in %1\n")
                       .arg(QDir(varTmp).canonicalPath()),
                   true);
    // Left at the folder that failed, never at /var/tmp itself, so nothing
    // later puts files straight into a shared folder.
    g_engineTmpDir.setPath(QStringLiteral("/var/tmp/vob"));
    return false;
}

// The answer goes into g_tmpDir; the argument is left as it was.
bool CGlobal::getTempDir(QString&)
{
    g_tmpDir.setPath(QStringLiteral("/var/tmp/vob"));
    return true;
}

bool CGlobal::getYXRYXTempDir(QString& folder)
{
    folder = QStringLiteral("/tmp");
    return true;
}

bool CGlobal::getTempPath(QString& folder)
{
    folder = QStringLiteral("/tmp");
    return true;
}

bool CGlobal::getOldYXVOBDir()
{
    g_oldYXVOBDir.setPath(QStringLiteral("/opt/yx"));
    // filePath() joins onto the folder set one line above, giving /opt/yx/yxvob.
    g_oldYXVOBDir.setPath(g_oldYXVOBDir.filePath(QStringLiteral("yxvob")));
    return true;
}

bool CGlobal::getAppDataStagingDirPath(QString&)
{
    return false;
}

bool CGlobal::isAutoMode()
{
    return isAuto;
}

bool CGlobal::isVOBSameVersion(QString version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    auto number = [&parts](int i) {
        if (i >= parts.size())
            return 0;
        QString part = parts.at(i);
        // Only the third part may carry a build suffix: "0-15" is cut to "0", which toInt() can
        // read.
        if (i == 2)
            part = part.section(QLatin1Char('-'), 0, 0);
        bool ok = false;
        const int value = part.toInt(&ok);
        return ok ? value : 0;
    };
    return number(0) == 2 && number(1) == 4 && number(2) == 0;
}

bool CGlobal::isVOBRewriteRequested(QString)
{
    g_vobRewriteFlag = false;
    return false;
}

void CGlobal::resetVOBRewriteFlag()
{
    g_vobRewriteFlag = false;
    g_vobRewriteCalculated = false;
}

bool CGlobal::getVOBVersionStr(QString, QString&)
{
    return false;
}

void CGlobal::printOnConsole(const QString& text, bool newline)
{
    const QByteArray bytes = text.toUtf8();
    // Written by length and not as a format, so a percent sign in the text comes out unchanged.
    fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    if (newline)
        fputc('\n', stdout);
    // Acts on the whole process: from here on QString::fromLocal8Bit() and toLocal8Bit() use
    // UTF-8, whatever the locale says.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void CGlobal::printOnConsoleT(const QString& text)
{
    // Puts the time with milliseconds in front, as in "14:03:27:512::text".
    printOnConsole(QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz::")) + text, true);
}

// Waits for one byte and returns it as 0 to 255, or -1 at the end of input or on an error.
int CGlobal::getch()
{
    // Only a terminal has modes to switch; other input is read as it comes.
    termios saved;
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        // Without ICANON a byte arrives before Enter is pressed; without ECHO the terminal does
        // not show it, which leaves that choice to the caller. ISIG stays set, so Ctrl-C still
        // works.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // VMIN 1 with VTIME 0 makes read() wait without limit for a single byte.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char c = 0;
    ssize_t n;
    do {
        // A signal that interrupts the wait is not the end of input, so the read is tried again.
        n = ::read(STDIN_FILENO, &c, 1);
    } while (n < 0 && errno == EINTR);
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // c is unsigned, so a byte such as 0xE9 comes back as 233 and cannot be mistaken for the -1.
    return n == 1 ? c : -1;
}

QString CGlobal::getContentFromConsole(const QString& prompt, bool echo)
{
    printOnConsole(prompt, true);
    // The prompt may still sit in the stdout buffer, and the next step blocks on the keyboard.
    fflush(stdout);
    QByteArray entry;
    for (;;) {
        const int c = getch();
        // The end of input closes the entry just as Enter does; what was typed so far is returned.
        if (c < 0 || c == '\n')
            break;
        // 127 is what the backspace key usually sends on a terminal. On an empty entry it does
        // nothing, so the prompt is not eaten away.
        if (c == 127) {
            if (!entry.isEmpty()) {
                entry.chop(1);
                // Steps back, overwrites the character with a blank and steps back again.
                if (echo)
                    fputs("\b \b", stdout);
            }
        } else {
            entry.append(static_cast<char>(c));
            if (echo)
                fputc(c, stdout);
        }
        if (echo)
            fflush(stdout);
    }
    // getch() keeps the Enter key from showing, so the line is ended here.
    fputc('\n', stdout);
    fflush(stdout);
    return QString::fromLatin1(entry);
}

QString CGlobal::getPassword(const QString& prompt)
{
    // Nothing typed is echoed, and blanks at either end of the entry are dropped.
    return getContentFromConsole(prompt.isEmpty() ? QStringLiteral("Password: ") : prompt, false).trimmed();
}

void CGlobal::hexDump(const unsigned char* data, int length)
{
    QString text;
    // Bytes are written without a leading zero: 0x0a appears as "a".
    for (int i = 0; i < length; ++i)
        text += QString::number(data[i], 16) + QLatin1Char(' ');
    log(CLogger::INFO, __FILE__, __LINE__, text);
}

void CGlobal::sleep(int milliseconds)
{
    // Loaded once, so the pointer tested is the one called even if another thread changes the hook
    // in between. The hook gets zero and negative times too, as it comes before the check below.
    if (const SleepHook hook = g_sleepHook.load())
        return hook(milliseconds);
    if (milliseconds <= 0)
        return;
    timespec wait;
    // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
    wait.tv_sec = milliseconds / 1000;
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    ::nanosleep(&wait, nullptr);
}

namespace {
// The text between the first start marker and the last end marker; null when
// either marker is missing.
QString betweenMarkers(const QString& text, const QString& start, const QString& end)
{
    QString copy = text;
    const int endAt = copy.lastIndexOf(end);
    if (endAt < 0)
        return QString();
    // The end marker is cut out before the start is searched. When both markers are the same text,
    // this makes the search find the other occurrence, and a single one counts as missing.
    copy.remove(endAt, end.size());
    const int startAt = copy.indexOf(start);
    if (startAt < 0)
        return QString();
    copy.remove(startAt, start.size());
    return copy.trimmed();
}
} // namespace

bool CGlobal::checkStringWithinSubstrings(QString text, QString start, QString end)
{
    // Also false when both markers are there but nothing except white space is left without them.
    return !betweenMarkers(text, start, end).isEmpty();
}

QString CGlobal::extractStringWithinSubstrings(QString text, QString start, QString end)
{
    return betweenMarkers(text, start, end);
}

bool CGlobal::closeStandardFds()
{
    log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("YXTools: closeStandardFds\n"));
    return true;
}

void CGlobal::initiateShutDown()
{
    // Posted, not sent: the caller finishes first and the event loop handles it later. Qt owns the
    // event from here and deletes it. Without an application object nothing happens.
    if (QCoreApplication* app = QCoreApplication::instance())
        QCoreApplication::postEvent(app, new QEvent(static_cast<QEvent::Type>(192)));
}

void CGlobal::unInitializeVOBLogger()
{
    delete gp_logger;
    // log() and setDatabase() test this pointer, so messages after this point are dropped instead
    // of reaching a deleted logger, and a second call does no harm.
    gp_logger = nullptr;
}

void CGlobal::cleanUp()
{
    unInitializeVOBLogger();
}

// Returns 0 when the version folder is ready and 1 when it is not; in that case the application
// has already been asked to shut down.
int CGlobal::setDatabase()
{
    const QString versionFolder = QString::fromLatin1(kVersionText).replace(QLatin1Char('.'), QLatin1Char('_'));
    // Empty when the folder does not exist, which the next check relies on.
    const QString canonical = g_engineTmpDir.canonicalPath();
    // A working folder that is missing or was refused must not place the
    // database anywhere else (an empty path would mean the root folder).
    const bool usable = !canonical.isEmpty() && checkWorkingFolder(g_engineTmpDir.absolutePath()).isEmpty();
    const QString base = canonical + QLatin1Char('/');
    // usable is tested first, so mkpath() never runs on a path built from an empty base, such as
    // /2_4_0_0.
    if (!usable || !QDir().mkpath(base + versionFolder)) {
        const QString message =
            QCoreApplication::translate("CGlobal", "Failed to the create the database version folder %1 in directory %2")
                .arg(versionFolder, g_engineTmpDir.absolutePath());
        log(CLogger::ERROR, __FILE__, __LINE__, message);
        printOnConsole(message, true);
        initiateShutDown();
        return 1;
    }
    // The pool opens the file at once, so the folder has to exist by now, and the pool needs its
    // file name before the database is initialized.
    CDBConnectionPool::getInstance()->setFileName(base + versionFolder + QStringLiteral("/vob.pdb"));
    CHIntent::initializeDataBase();
    if (gp_logger)
        gp_logger->registerLogFile(g_engineTmpDir.absoluteFilePath(QStringLiteral("database.log")),
                                   QStringLiteral("Database Log"));
    return 0;
}

// ==== Global logger, log files and health-log buffering ====
CLogger* CGlobal::gp_logger = nullptr;
QString CGlobal::g_gLogFilepath;

// In bytes. Only a larger file is left for a new one; a file of exactly this size is still used.
const qint64 CGlobal::m_maxLogFileSize = 9999999;

// Chooses the path of the log to write to, without creating the file: the highest numbered one, or
// the next number once that file is too large. Older logs are deleted only on such a change.
QString CGlobal::getLogFileNameAndDoCleanup(QString dir, QString appName)
{
    const QString defaultName = appName + QStringLiteral("_1.log");
    QDir folder(dir);
    if (!folder.exists())
        return folder.absoluteFilePath(defaultName);

    const QStringList names = folder.entryList(QStringList() << appName + QStringLiteral("_*.log"), QDir::Files);
    // "vob_12.log" and "vobservice_12.log" both give 12. A name that does not match is neither
    // counted nor deleted.
    static const QRegularExpression numbered(QStringLiteral("vob[service]*_(\\d+).log"));
    // Sorted by number and not by name, so 10 comes after 9 and the last entry is the newest log.
    QMap<qulonglong, QString> byNumber;
    for (const QString& name : names) {
        const QRegularExpressionMatch match = numbered.match(name);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const qulonglong number = match.captured(1).toULongLong(&ok);
        if (ok)
            byNumber.insert(number, name);
    }
    if (byNumber.isEmpty())
        return folder.absoluteFilePath(defaultName);

    const qulonglong highest = byNumber.lastKey();
    QString chosen = byNumber.last();
    if (QFileInfo(folder.filePath(chosen)).size() > m_maxLogFileSize) {
        // With logs 3, 4 and 5 where 5 is too large, 6 is chosen, 3 and 4 are deleted and 5 stays.
        chosen = QStringLiteral("%1_%2.log").arg(appName).arg(highest + 1);
        // Keep the full file just left; every older one goes.
        while (byNumber.size() > 1) {
            folder.remove(byNumber.first());
            byNumber.erase(byNumber.begin());
        }
    }
    return folder.absoluteFilePath(chosen);
}

void CGlobal::log(CLogger::LogType type, const char* sourceFile, int line, const QString& message, int category)
{
    // Before a logger is set and after it is deleted, messages are dropped silently, so log() may
    // be called at any stage.
    if (gp_logger)
        gp_logger->postLog(g_gLogFilepath, type, QByteArray(sourceFile), line,
                           message, category, 3);
}

// ==== Result codes and message ids ====
int CGlobal::getRedfishMessageID(RetCode code, QString& messageId)
{
    // The id is this prefix, the version and the converted code, so it starts with "VOB.2.4.0." or
    // "YXVOB.2.4.0.".
    const QString prefix = g_isBry10orHigher ? QStringLiteral("VOB") : QStringLiteral("YXVOB");
    messageId = prefix + QStringLiteral(".2.4.0.") + convertRetCodeToMessageID(code);
    return 0;
}

// ==== Credential masking and small text helpers ====
void CGlobal::maskUsernameAndPassword(QString& uri)
{
    // Everything from the first "://" to the last '@' of the whole text goes:
    // a password may hold '@', '/', '?' or '#', so no earlier '@' or '/' can
    // be trusted to end it. The baseline checks take "HTTPS://" as well as
    // "https://", so the scheme is matched in any letter case; '.' takes line
    // breaks too, so a broken line does not let a password through.
    static const QRegularExpression check(REGEX_URI_CHECK, QRegularExpression::CaseInsensitiveOption
                                                               | QRegularExpression::DotMatchesEverythingOption);
    if (!check.match(uri).hasMatch())
        return;
    const int start = uri.indexOf(QStringLiteral("://")) + 3;
    uri = uri.left(start) + REPLACINGSTRING + uri.mid(uri.lastIndexOf(QLatin1Char('@')) + 1);
    // Logged only after the replacement, so the credentials do not reach the log.
    log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("the masked uri is : %1").arg(uri));
}

QString CGlobal::extractWYNPathFromURI(QString uri)
{
    // Gives what follows the last slash. Without a slash lastIndexOf() is -1 and the whole text is
    // returned; a trailing slash gives an empty one.
    return uri.mid(uri.lastIndexOf(QLatin1Char('/')) + 1);
}

QString CGlobal::generateUUID()
{
    return QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
}

int CGlobal::randomByte()
{
    int value;
    do {
        // Only the low eight bits are sure not to be zero, and the number is returned whole:
        // 0x1200 is drawn again, 0x1201 is returned as it is. A caller that needs one byte has to
        // take the low one.
        value = rand();
    } while ((value & 0xff) == 0);
    return value;
}

// CYXRYXAdapter: gathering the deployment manager's logs into one archive.
#include "CYXRYXAdapter.h"

#include "CGlobal.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <sys/stat.h>

namespace {

void info(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, file, line, text);
}

// The archives a log folder keeps of every operation.
const int kArchivesKept = 6;

// A staged script runs as root only from a folder that passes the staging
// check and when it is root's own regular file that no one else may change.
bool stagedScriptUsable(const QString& directory, const QString& script)
{
    // checkStagingFolder returns the reason for a refusal, so an empty string means the folder
    // passed.
    if (!CGlobal::checkStagingFolder(directory).isEmpty())
        return false;
    // lstat looks at the link itself where stat would follow it, so a symbolic link fails the
    // regular-file test below even if its target would qualify.
    struct stat st {};
    if (::lstat(QFile::encodeName(script).constData(), &st) != 0)
        return false;
    // A root-owned script with mode 0755 passes; with 0775 the group write bit is set and it is
    // refused.
    return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

// Returns the archive name from the first line that contains one, or an empty string. A match
// containing ".." ends the search with an empty result; later lines are not tried.
QString CYXRYXAdapter::archiveNameFromOutput(const QByteArray& output)
{
    // The character class has no slash, so the captured name never includes a folder. From "Saved
    // /tmp/RYX_VOB_Logs_a1.tar.gz done" it takes "RYX_VOB_Logs_a1.tar.gz", because the lazy +?
    // stops at the first ending that fits.
    static const QRegularExpression archiveName(QStringLiteral(
        "(YXRYX_Logs_[A-Za-z0-9._-]+?zip|YXRYX_Logs_[A-Za-z0-9._-]+?tar\\.gz|"
        "RYX_VOB_Logs_[A-Za-z0-9._-]+?zip|RYX_VOB_Logs_[A-Za-z0-9._-]+?tar\\.gz)"));
    for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = archiveName.match(line);
        if (match.hasMatch())
            return match.captured(1).contains(QLatin1String("..")) ? QString() : match.captured(1);
    }
    return QString();
}

// /proc/self/exe links to the running executable, so the result does not depend on the working
// directory.
QString CYXRYXAdapter::programFolder()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

// Picks a script, runs it, finds the archive name in its output and renames that archive with the
// operation as prefix. archivePath is set only once the rename has succeeded, and it keeps
// pointing into the run folder even when the archive is also copied to the logs folder.
bool CYXRYXAdapter::gatherLogs(QString operation, bool useStagedScript, bool moveToLogsFolder, QString directory,
                               QString& archivePath, bool includeAgentLogs, bool addDebugLogDir)
{
    const QString staged = directory + QLatin1Char('/') + GATHERLOGS_SCRIPT;
    const QString appFolder = programFolder();
    const QString app = appFolder + QLatin1Char('/') + GATHERLOGS_SCRIPT;
    const bool stagedExists = QFileInfo::exists(staged) && stagedScriptUsable(directory, staged);
    const bool appExists = QFileInfo::exists(app);
    info(__FILE__, __LINE__, QStringLiteral("file exists %1\n").arg(stagedExists ? 1 : 0));
    info(__FILE__, __LINE__, QStringLiteral("app file exists %1").arg(appExists ? 1 : 0));

    QString script;
    QString runFolder;
    // A staged script that is missing, refused or not asked for leads to the program's own copy.
    // runFolder must change along with script, since the archive is looked for there afterwards.
    if (stagedExists && useStagedScript) {
        script = staged;
        runFolder = QDir(directory).absolutePath();
    } else if (appExists) {
        script = app;
        runFolder = appFolder;
    } else {
        CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                     QStringLiteral("Unable to collect logs ; gatherlogs file doesn't exist \n"));
        return false;
    }

    QStringList arguments;
    if (addDebugLogDir) {
        // canonicalFilePath() gives an empty string when the folder does not exist; the passed
        // directory is then used instead. The subfolder is appended below in either case.
        QString temp = QFileInfo(CGlobal::g_engineTmpDir.absolutePath()).canonicalFilePath();
        if (temp.isEmpty()) {
            info(__FILE__, __LINE__,
                 QStringLiteral("TEMP path is empty passing %1 as debuglogdir to gatherlog").arg(directory));
            temp = directory;
        }
        temp += QStringLiteral("/ryx");
        info(__FILE__, __LINE__, QStringLiteral("Path for ryx debug log directory: %1").arg(temp));
        arguments << QStringLiteral("--debuglogdir") << temp;
    }
    if (includeAgentLogs)
        arguments << QStringLiteral("-voblogs");
    info(__FILE__, __LINE__,
         QStringLiteral("In gatherlogs(); programName=%1 argList=%2").arg(script, arguments.join(QLatin1Char(' '))));

    QByteArray output;
    QByteArray errors;
    // The exit code is not consulted after the run. Success is judged by the archive name in the
    // output and by the file itself.
    int exitCode = -1;
    if (!CGlobal::runProcess(runFolder, script, arguments, output, errors, exitCode, 300000)) {
        CGlobal::log(CLogger::WARN, __FILE__, __LINE__, QStringLiteral("Error while running gatherlogs process"));
        return false;
    }

    const QString name = archiveNameFromOutput(output);
    if (name.isEmpty()) {
        CGlobal::log(CLogger::WARN, __FILE__, __LINE__, QStringLiteral("Error while locating logs file \n"));
        return false;
    }

    // An earlier archive of the same name gives way to this one.
    const QString prefixed = QStringLiteral("%1_%2").arg(operation, name);
    // The script is expected to leave its archive in the folder it ran in. For operation "Deploy"
    // and name "RYX_VOB_Logs_a1.zip", the file becomes "Deploy_RYX_VOB_Logs_a1.zip" in that same
    // folder.
    const QString produced = runFolder + QLatin1Char('/') + name;
    // isFile() follows links and is true for a link to a file, which is why isSymLink() is tested
    // as well.
    const QFileInfo producedInfo(produced);
    if (producedInfo.isSymLink() || !producedInfo.isFile() ||
        ::rename(QFile::encodeName(produced).constData(),
                 QFile::encodeName(runFolder + QLatin1Char('/') + prefixed).constData()) != 0) {
        CGlobal::log(CLogger::WARN, __FILE__, __LINE__,
                     QStringLiteral("The logs file %1 is missing or cannot be renamed").arg(produced));
        return false;
    }
    archivePath = QDir(runFolder).absolutePath() + QLatin1Char('/') + prefixed;
    info(__FILE__, __LINE__, QStringLiteral("Logs file name: %1").arg(archivePath));

    // From here on failures are only logged: the archive already exists under archivePath, so the
    // method still returns true.
    if (moveToLogsFolder) {
        const QString logsFolder = CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("logs"));
        if (CGlobal::copyFolder(runFolder, logsFolder, {operation + QStringLiteral("_*RYX_VOB_Logs_*.tar.gz")}, false,
                                false, true, QStringList(), 0))
            info(__FILE__, __LINE__, QStringLiteral("Gatherlogs copied to %1 directory successfully\n").arg(logsFolder));
        else
            CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Gatherlogs copy failed\n"));

        // QDir::Time sorts the newest first, which puts the oldest archive at the end. The
        // patterns do not name the operation, so the limit applies to the archives of all
        // operations together.
        QFileInfoList kept = QDir(logsFolder).entryInfoList(
            {QStringLiteral("*_*RYX_VOB_Logs_*.zip"), QStringLiteral("*_*RYX_VOB_Logs_*.tar.gz")}, QDir::Files,
            QDir::Time);
        // With nine archives the three oldest are removed. The entry leaves the list whether or
        // not the file could be deleted, so the loop always ends.
        while (kept.size() > kArchivesKept) {
            QFile::remove(kept.last().absoluteFilePath());
            kept.removeLast();
        }
    }
    return true;
}

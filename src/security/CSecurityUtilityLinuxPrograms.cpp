// Verifier plumbing: built-in resources, child programs under time limits, private files and folders.
#include "CSecurityUtilityLinux.h"

#include "CChildProcess.h"
#include "CGlobal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Q_INIT_RESOURCE must be used outside any namespace; the resources live in a
// static library, so nothing would pull them in otherwise.
static void initVerifierResources()
{
    Q_INIT_RESOURCE(vob);
}

namespace {

// The timer starts with the first call, so the values count milliseconds from then. Only the
// difference between two readings means anything.
qint64 monotonicNow()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

// One clock for the whole process, read by runChild for its finish limit.
CSecurityUtilityLinux::ClockFn g_clock = monotonicNow;

// Slice of waiting between two looks at the clock.
const int kWaitSliceMs = 50;

} // namespace

CSecurityUtilityLinux::CSecurityUtilityLinux()
{
    initVerifierResources();
}

CSecurityUtilityLinux::~CSecurityUtilityLinux() = default;

// Returns an empty array both for an unknown name and for an empty resource, so callers cannot
// tell the two apart. Registers the resources itself because it can be called without an object.
QByteArray CSecurityUtilityLinux::builtInResource(const QString& name)
{
    initVerifierResources();
    QFile file(QStringLiteral(":/") + name);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

const QList<CSecurityUtilityLinux::KnownKey>& CSecurityUtilityLinux::knownKeys()
{
    // Built on the first call and kept for the life of the process. If the resource cannot be
    // read, the table stays empty.
    static const QList<KnownKey> keys = [] {
        QList<KnownKey> table;
        const QStringList lines =
            QString::fromLatin1(builtInResource(QStringLiteral("knownkeys.txt"))).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Only lines of exactly three fields count. "a  b c" is accepted, since empty parts
            // are skipped, while "a b" is dropped silently.
            if (fields.size() == 3)
                table.append({fields.at(0), fields.at(1), fields.at(2)});
        }
        return table;
    }();
    return keys;
}

void CSecurityUtilityLinux::setClock(ClockFn now)
{
    g_clock = now ? now : monotonicNow;
}

// Callers must look at run.end before using the output: it becomes Finished only when the child
// has ended, and TimedOut when it was stopped at the limit. A program that is not found or does
// not start returns the record as it was created.
CSecurityUtilityLinux::ChildRun CSecurityUtilityLinux::runChild(const QString& folder, const QString& program,
                                                                const QStringList& arguments, bool mergeChannels,
                                                                int startLimitMs, int finishLimitMs)
{
    ChildRun run;
    // A name with a slash is used as given. A bare name is searched for only in the configured
    // path list, which the child also receives as its PATH.
    const QString resolved = program.contains(QLatin1Char('/'))
        ? program
        : QStandardPaths::findExecutable(program, CGlobal::m_childSearchPath.split(QLatin1Char(':')));
    if (resolved.isEmpty())
        return run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), CGlobal::m_childSearchPath);
    // Program output is parsed: keep it in the untranslated form.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    CChildProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    if (mergeChannels)
        process.setProcessChannelMode(QProcess::MergedChannels);
    // A child that reads its input gets end of file at once instead of waiting for someone to
    // type.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(resolved, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(startLimitMs))
        return run;
    // A negative limit means waiting for as long as the child runs.
    if (finishLimitMs < 0) {
        process.waitForFinished(-1);
    } else {
        const qint64 begin = g_clock();
        // waitForFinished also returns false when the child has already ended, so the state is
        // tested too; otherwise the loop would go on until the limit. With a limit of 120 ms the
        // clock is looked at after about 50, 100 and 150 ms, and the child is stopped at the third
        // look.
        while (!process.waitForFinished(kWaitSliceMs) && process.state() != QProcess::NotRunning) {
            if (g_clock() - begin >= finishLimitMs) {
                process.end();
                run.end = ChildRun::TimedOut;
                return run;
            }
        }
    }
    run.end = ChildRun::Finished;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    // A crashed child has no meaningful exit code and is reported as -1, still with end set to
    // Finished.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

QString CSecurityUtilityLinux::commandText(const QString& program, const QStringList& arguments)
{
    // Joined without quoting, so an argument containing a blank cannot be told from two arguments.
    // The text is not fit to be run again.
    return (QStringList(program) + arguments).join(QLatin1Char(' '));
}

QString CSecurityUtilityLinux::asArgument(const QString& name)
{
    // "-x.rpm" becomes "./-x.rpm", so that a program takes it for a file and not for an option.
    // The prefix makes it relative to the child's working folder.
    return name.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + name : name;
}

bool CSecurityUtilityLinux::writeNewFile(const QString& path, const QByteArray& content)
{
    // O_EXCL makes the call fail if anything already has this name, a link included, so existing
    // content is not overwritten. O_CLOEXEC keeps the descriptor out of child programs.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    qint64 done = 0;
    while (done < content.size()) {
        // A write may take only part of the data: if 4096 of 10000 bytes go out, the next round
        // sends the remaining 5904 from offset 4096. An interrupted call is simply repeated.
        const ssize_t wrote = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return false;
        }
        done += wrote;
    }
    return ::close(fd) == 0;
}

bool CSecurityUtilityLinux::placeResource(const QString& name, const QString& folder)
{
    const QString path = folder + QLatin1Char('/') + name;
    // The old file has to go first, because writeNewFile refuses an existing name. It is gone even
    // if the resource then turns out to be empty, which counts as failure.
    CGlobal::deleteFile(path);
    const QByteArray content = builtInResource(name);
    return !content.isEmpty() && writeNewFile(path, content);
}

void CSecurityUtilityLinux::placeWorkFile(const QString& folder, const QString& name, const QByteArray& content)
{
    const QString path = folder + QLatin1Char('/') + name;
    CGlobal::deleteFile(path);
    writeNewFile(path, content);
}

QString CSecurityUtilityLinux::makePrivateFolder(const QString& base)
{
    if (base.isEmpty() || !QDir().mkpath(base))
        return QString();
    // mkdtemp replaces the six X in this buffer with the name it chose and creates the folder for
    // the owner alone, so the buffer holds the result afterwards. An empty return means failure;
    // removing the folder is left to the caller.
    QByteArray pattern = QFile::encodeName(QDir(base).absolutePath() + QStringLiteral("/vobkeys.XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return QString();
    return QFile::decodeName(pattern);
}

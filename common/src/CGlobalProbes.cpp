// CGlobal's platform probes: processor generation, driver, operating system, boot time, system generation.
#include "CGlobal.h"
#include "CGlobalProcessPrivate.h"

#include "VOBConstants.h"

#include <QDateTime>
#include <QRegularExpression>

using namespace cglobal_process;

// ==== Platform probes ====

bool CGlobal::g_isBry10orHigher = false;
// The order and the repeated entry matter: isBry10orHigher() joins the list with ".*" into
// 1ee7.*b10a.*1ee7.*0b10, so a device counts only when one line of lspci -p shows all four ids in
// this order.
const QStringList CGlobal::m_moxPciIds = {QStringLiteral("1ee7"), QStringLiteral("b10a"), QStringLiteral("1ee7"),
                                          QStringLiteral("0b10")};

// The answer lands in g_isBry10orHigher, not in a return value. The status of a shell pipeline is
// that of its last command, so 0 means grep found a matching line.
void CGlobal::isBry10orHigher()
{
    // Cleared first so that a run without a match can't leave true from an earlier call.
    g_isBry10orHigher = false;
    const QString line = QStringLiteral("lspci -p | grep '%1' > /dev/null").arg(m_moxPciIds.join(QStringLiteral(".*")));
    if (executeSystemCommand(line, false) == 0)
        g_isBry10orHigher = true;
}

bool CGlobal::isDWEXDriverAvailable()
{
    return executeSystemCommand(QStringLiteral("esxcli software vib get -n mox >/dev/null 2>&1"), true) == 0;
}

// name is filled in even when the result is false; version is set only together with true. The
// exit status of vmware isn't consulted, only its text.
bool CGlobal::getOSDetails(QString& name, QString& version)
{
    name = QStringLiteral("VMware ESXi");
    // Captured through a pipe: no scratch file in the shared /tmp.
    ChildRun run(QString(), QStringLiteral("vmware"), {QStringLiteral("-v")}, -1);
    if (runChild(run) != RunEnd::Finished)
        return false;
    const QString text = QString::fromLocal8Bit(run.output.constData());
    if (text.isEmpty())
        return false;
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The version is the third word: "VMware ESXi 7.0.3 build-1" splits into four parts and gives
    // "7.0.3". Two words or fewer give false.
    if (parts.size() > 2) {
        version = parts.at(2);
        return true;
    }
    return false;
}

// Boot time is derived, not read: the uptime in microseconds is cut to whole seconds and taken off
// the current time. An uptime of 90500000 gives 90 seconds, so bootTime is a minute and a half
// ago.
bool CGlobal::getLastBootTime(QDateTime& bootTime)
{
    const QString uptimeFile = g_engineTmpDir.absoluteFilePath(QStringLiteral("uptime.txt"));
    const QStringList arguments = {QStringLiteral("system"), QStringLiteral("stats"), QStringLiteral("uptime"),
                                   QStringLiteral("get")};
    // This text serves the log records only. The program gets the argument list below, and no
    // shell interprets the ">&".
    const QString line = QStringLiteral("esxcli ") + arguments.join(QLatin1Char(' ')) + QStringLiteral(" >& ") + uptimeFile;
    HOST_INFO(QStringLiteral("Executing the command %1").arg(line));
    // Both output channels go to the file, as the line says, without a shell.
    const int status = decodeAndLog(spawnAndWait(QStringLiteral("esxcli"), argumentBytes(arguments),
                                                 OutputTarget::File, uptimeFile),
                                    true);
    if (status != 0) {
        HOST_ERROR(QStringLiteral("system call failed to execute %1 command").arg(line));
        return false;
    }
    QString text;
    if (!readFromFile(text, uptimeFile)) {
        HOST_ERROR(QStringLiteral("Failed to read contents from file %1").arg(uptimeFile));
        return false;
    }
    bool ok = false;
    qint64 microseconds = text.simplified().toLongLong(&ok, 10);
    if (!ok)
        microseconds = 0;
    const qint64 seconds = microseconds / 1000000;
    bootTime = QDateTime::currentDateTime().addSecs(-seconds);
    // Text that isn't a number was turned into 0 above, so it ends here as false, with bootTime
    // set to the current time.
    return seconds > 0;
}

// Returns 0 on success and 1 on every failure, the reverse of the bool probes. The first pattern
// cuts the product name out of the dmidecode text, the second searches only that capture;
// generation changes only on success.
int CGlobal::getSystemGeneration(QString& generation)
{
    QByteArray output;
    if (!runProcess(QString(), QStringLiteral("dmidecode"), {QStringLiteral("-t"), QStringLiteral("1")}, output,
                    300000))
        return 1;
    const QString text = QString::fromLocal8Bit(output.constData());
    const QRegularExpressionMatch product =
        QRegularExpression(REGEX_PRODUCT_NAME, QRegularExpression::DotMatchesEverythingOption).match(text);
    if (!product.hasMatch())
        return 1;
    const QRegularExpressionMatch word = QRegularExpression(REGEX_SYSTEM_GENERATION).match(product.captured(1));
    if (!word.hasMatch())
        return 1;
    generation = word.captured(1);
    return 0;
}

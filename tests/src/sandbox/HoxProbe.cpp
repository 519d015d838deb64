#include "HoxProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

const QString HoxProbe::kFolder = QStringLiteral("/opt/vob/bin");

namespace {

const QString kKnobs = QStringLiteral("/var/run/testbed/gatherlogs");

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void copyExecutable(const QString& from, const QString& to)
{
    QFile::remove(to);
    QFile::copy(from, to);
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

void HoxProbe::install(bool withScript)
{
    QDir().mkpath(kFolder);
    const QString probe = kFolder + QStringLiteral("/hox_probe");
    if (!QFileInfo::exists(probe))
        copyExecutable(QStringLiteral(HOX_PROBE), probe);
    if (withScript)
        placeScript(kFolder);
}

void HoxProbe::placeScript(const QString& folder)
{
    QDir().mkpath(folder);
    copyExecutable(qEnvironmentVariable("VOB_SOURCE_DIR") + QStringLiteral("/testbed/ryx/gatherlogs.sh"),
                   folder + QStringLiteral("/gatherlogs.sh"));
}

QMap<QString, QString> HoxProbe::run(const QStringList& arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(kFolder + QStringLiteral("/hox_probe"), arguments);
    p.waitForFinished(120000);
    QMap<QString, QString> out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            out.insert(line.left(eq), line.mid(eq + 1));
    }
    out.insert(QStringLiteral("status"), QString::number(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1));
    out.insert(QStringLiteral("logtext"), QString::fromUtf8(readAll(out.value(QStringLiteral("log")))));
    return out;
}

void HoxProbe::setKnob(const QString& name, const QByteArray& value)
{
    QDir().mkpath(kKnobs);
    QFile f(kKnobs + QLatin1Char('/') + name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(value);
}

QByteArray HoxProbe::knob(const QString& name)
{
    return readAll(kKnobs + QLatin1Char('/') + name);
}

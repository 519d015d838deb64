// IMPORTCONFIGFROMWYN: the self-update gate, the image mounted, its settings file found and applied.
#include "CImportConfigFromWYNCommandExecutor.h"

#include "CGlobal.h"
#include "CISOMounter.h"
#include "CNamespaceAccess.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
// Applies the agent settings that a bundle image carries. execute passes the gate, mounts the
// image that UriBaseline names, hands the mount point to applyFromImage and dismounts whatever
// that returned. applyFromImage locates the settings file, has m_reader turn it into records and
// passes these to the SET executor, whose result becomes the command's.
const char kSource[] = "src/importconfigfromwyncommandexecutor";
const QString kMedia = QStringLiteral("DVD");
} // namespace

// The adapter and the interface are kept as references and must outlive this object. setExecutor
// must not be null, because applyFromImage dereferences it.
CImportConfigFromWYNCommandExecutor::CImportConfigFromWYNCommandExecutor(
    bool serviceMode, bool quiet, CHOXAdapter& adapter, CHOXInterface& hox, QList<QSharedPointer<CHIntent>> parameters,
    QSharedPointer<CCommandExecutor> setExecutor)
    : CCommandExecutor(serviceMode, quiet, hox),
      m_interface(hox),
      m_adapter(adapter),
      m_parameters(parameters),
      m_setExecutor(setExecutor),
      // The bundle comes from outside the agent: only the names a user may
      // set count, and the value rules always say why they refuse.
      m_reader(hox, true, false)
{
}

CImportConfigFromWYNCommandExecutor::~CImportConfigFromWYNCommandExecutor() = default;

bool CImportConfigFromWYNCommandExecutor::isCommandAllowed()
{
    CNamespaceAccess& ns = CNamespaceAccess::current();
    const QString state = ns.getString(m_interface, YXTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const bool selfUpdate = ns.getBool(m_interface, YXTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    // Both conditions must hold: "installing" in any case passes with IsSelfUpdate set, while the
    // same state without the flag is refused.
    if (selfUpdate && state.compare(QLatin1String("Installing"), Qt::CaseInsensitive) == 0)
        return true;
    printUserMessage(QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed").arg(state),
                     true, true, information, 0);
    return false;
}

bool CImportConfigFromWYNCommandExecutor::readConfigFileContents(QString path, QList<QSharedPointer<CHIntent>>& records)
{
    return m_reader.readConfigFileContents(path, records);
}

bool CImportConfigFromWYNCommandExecutor::isConfigParameterNameValid(QString name, int& id)
{
    return m_reader.isConfigParameterNameValid(name, id);
}

bool CImportConfigFromWYNCommandExecutor::isConfigParameterValueValid(int id, QString value)
{
    return m_reader.isConfigParameterValueValid(id, value);
}

QString CImportConfigFromWYNCommandExecutor::configFilePath(const QString& mountPoint)
{
    QString packages = mountPoint + QStringLiteral("/packages");
    // Only the existence of /packages picks the layout: when it is there, /yx/swpackages is not
    // searched, even if /packages holds no matching folder.
    if (!QFileInfo(packages).isDir())
        packages = mountPoint + QStringLiteral("/yx/swpackages");
    QDir dir(packages);
    // The wildcard covers only what follows "1.0.1-", so "yxvob-1.0.1-7.linux.x86_64_conf" matches
    // and a folder of another version does not.
    dir.setNameFilters({QStringLiteral("yxvob-1.0.1-*.linux.x86_64_conf")});
    dir.setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    // The sorting settles which folder is first when several match. It compares text, not numbers,
    // so release 10 comes before release 9.
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    const QStringList folders = dir.entryList();
    if (folders.isEmpty())
        return QString();
    // The file itself is not looked for here; the caller checks that it exists.
    return packages + QLatin1Char('/') + folders.first() + QStringLiteral("/vob_cfg.dat");
}

int CImportConfigFromWYNCommandExecutor::applyFromImage(const QString& mountPoint)
{
    const QString path = configFilePath(mountPoint);
    QList<QSharedPointer<CHIntent>> records;
    // Covers both an image without a matching folder, where path is empty, and a folder without
    // the file.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        printUserMessage(QStringLiteral("Config file %1 does not exist in WYN").arg(path), true, true, error, 0);
        return 1;
    }
    if (!readConfigFileContents(path, records)) {
        printUserMessage(QStringLiteral("Error while reading config file %1").arg(path), true, true, error, 0);
        return 1;
    }
    return CConfigFileReader::applyThroughSet(*this, *m_setExecutor, records);
}

// Returns 1 when the gate refuses, the mounter's code when the mount fails, which is tried only
// once, and else the result of applying the settings.
int CImportConfigFromWYNCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    printUserMessage(QStringLiteral("Importing configuration settings"), true, true, information, 0);
    const QString uri = CNamespaceAccess::current().getString(m_interface, YXTOOLS_SETTINGS_NS,
                                                              QStringLiteral("UriBaseline"));
    CISOMounter mounter(m_adapter);
    QString mountPoint;
    const RetCode mounted = mounter.mountISO(uri, mountPoint, kMedia);
    // Busy media gets its own log text; the code goes back to the caller as with other mount
    // failures.
    if (mounted == 28) {
        CGlobal::log(CLogger::ERROR, kSource, __LINE__,
                     QStringLiteral("Unable to mount WYN because Mox virtual media is busy"));
        return 28;
    }
    if (mounted != 0) {
        CGlobal::log(CLogger::ERROR, kSource, __LINE__, QStringLiteral("Unable to mount WYN"));
        return mounted;
    }
    // An image without a usable settings file is a failed import, not a
    // success: nothing of the bundle's settings was applied.
    const int result = applyFromImage(mountPoint);
    CGlobal::log(CLogger::INFO, kSource, __LINE__, QStringLiteral("Dismounting ISO\n"));
    // The dismount has to wait until the settings are applied, as their file lies on the mount.
    // Its failure is only logged and leaves the result of the import unchanged.
    if (mounter.disMount(kMedia) != 0)
        CGlobal::log(CLogger::INFO, kSource, __LINE__, QStringLiteral("Dismounting ISO failed\n"));
    return result;
}

// CHOXAdapter: construction, the resource table and destruction.
#include "CHOXAdapter.h"

#include "CCryptoInterface.h"
#include "CGlobal.h"
#include "CRedfishLib.h"
#include "VOBConstants.h"

#include <QDir>

namespace {

// Sets up and takes down the REST client's state. The constructor works out the key file's path
// from the working folder, prepares the request lock and fills the table of URIs and file names
// that the other methods read; the destructor releases the parts in a fixed order. This version
// string goes only into the key file's path: the schema and registry URIs spell out their own
// version and do not follow it.
const char kAgentVersion[] = "2.4.0.0";

} // namespace

// The initialisers follow the declaration order of the members. appDir has been moved from by the
// time the body runs, so use m_appdir there.
CHOXAdapter::CHOXAdapter(QString appDir, bool applianceTaskSettings, bool bry10OrHigher)
    : m_encodedusername(QLatin1String("")),
      m_encodedpassword(QLatin1String("")),
      m_appdir(std::move(appDir)),
      m_virtualmediapathfound(false),
      m_registered(false),
      m_bry10orhigher(bry10OrHigher),
      m_redfishlibready(false),
      m_restlockfd(-1)
{
    Q_UNUSED(applianceTaskSettings); // the run's flag; the adapter does not consult it

    const QString versionFolder = QString::fromLatin1(kAgentVersion).replace(QLatin1Char('.'), QLatin1Char('_'));
    // A working folder that is missing or relative has no canonical path: the
    // key file must then not land in the root folder or the current one.
    const QString working = CGlobal::g_engineTmpDir.path();
    const QString canonical = QDir::isAbsolutePath(working) ? CGlobal::g_engineTmpDir.canonicalPath() : QString();
    // Without a canonical folder m_aeskeyfile stays empty.
    if (!canonical.isEmpty())
        m_aeskeyfile = canonical + QLatin1Char('/') + versionFolder + AESKEY_FILE;

    initYXRESTLock();

    m_yxtoolsuri = QStringLiteral("/redfish/v1/systems/1/yxvob/");
    m_ossettingsuri = QStringLiteral("/redfish/v1/systems/1/yxserversettings/");
    m_providersuri = QStringLiteral("/redfish/v1/Providers/");
    m_managersuri = QStringLiteral("/redfish/v1/Managers/");
    m_datetimeuri = QStringLiteral("/redfish/v1/Managers/1/DateTime/");
    m_registryurien = QStringLiteral("/redfish/v1/registrystore/registries/en/vobreg.v2_4_0.vobreg/");
    m_registryurijp = QStringLiteral("/redfish/v1/registrystore/registries/jp/vobreg.v2_4_0.vobreg/");
    m_yxtoolsschemaurien = QStringLiteral("/redfish/v1/schemastore/en/VOB.v2_4_0.json/");
    m_yxtoolsschemaurijp = QStringLiteral("/redfish/v1/schemastore/jp/VOB.v2_4_0.json/");
    m_settingsschemaurien = QStringLiteral("/redfish/v1/schemastore/en/VOBSettings.v2_4_0.json/");
    m_settingsschemaurijp = QStringLiteral("/redfish/v1/schemastore/jp/VOBSettings.v2_4_0.json/");
    m_tasksettingsschemaurien = QStringLiteral("/redfish/v1/schemastore/en/VOBTaskSettings.v2_4_0.json/");
    m_tasksettingsschemaurijp = QStringLiteral("/redfish/v1/schemastore/jp/VOBTaskSettings.v2_4_0.json/");
    m_systeminventoryschemaurien = QStringLiteral("/redfish/v1/schemastore/en/VOBSystemInventory.v2_4_0.json/");
    m_systeminventoryschemaurijp = QStringLiteral("/redfish/v1/schemastore/jp/VOBSystemInventory.v2_4_0.json/");
    // These names are relative to the program's directory, not the current one; the registration
    // methods resolve them against m_appdir.
    m_providerfile = QStringLiteral("../schemas/VOBProvider_Bry10.json");
    m_settingsdefaultsfile = QStringLiteral("../schemas/VOBSettings_Bry10.json");
    m_registryfileen = QStringLiteral("../schemas/VOBRegistryEN_Redfish_zipped.json.gz");
    m_registryfilejp = QStringLiteral("../schemas/VOBRegistryJP_Redfish_zipped.json.gz");
    // Each schema has one file that is uploaded under both its English and its Japanese URI,
    // whereas the registry has a file per language.
    m_yxtoolsschemafile = QStringLiteral("../schemas/VOBSchema_Redfish_zipped.json.gz");
    m_settingsschemafile = QStringLiteral("../schemas/VOBSettingsSchema_Redfish_zipped.json.gz");
    m_tasksettingsschemafile = QStringLiteral("../schemas/VOBTasksettings_Redfish_zipped.json.gz");
    m_systeminventoryschemafile = QStringLiteral("../schemas/VOBSystemInventorySchema_Redfish_zipped.json.gz");
    m_oemword = QStringLiteral("Zam");
}

// The explicit resets fix the order. Left to the members' own destruction, which runs in reverse
// order of declaration, the library object would go before the crypto object.
CHOXAdapter::~CHOXAdapter()
{
    m_cryptointerface.reset();
    uninitYXRESTLock();
    // The library object goes last; its destruction logs its session out.
    m_redfishlib.reset();
}

bool CHOXAdapter::isBry10OrHigher()
{
    return m_bry10orhigher;
}

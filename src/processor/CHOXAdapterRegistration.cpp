// CHOXAdapter: provider registration, its undo and recovery file, the schema
// and registry uploads, the Providers walk and deregistration.
#include "CHOXAdapter.h"

#include "CGlobal.h"
#include "CTaskSettingsNS.h"
#include "CYXToolsNS.h"
#include "CYXToolsSettingsNS.h"
#include "CYXToolsSystemInventoryNS.h"
#include "VOBConstants.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <stdexcept>

namespace {

// Registers the agent as a provider of the processor and removes it again. Registration posts the
// provider document, creates the namespaces with their defaults, then uploads registries and
// schemas. When a required namespace fails, the provider is deregistered and an exception thrown;
// if deregistering fails as well, a recovery file is written, which a later initializeYXVOBNS call
// acts on. Deregistration walks the Providers collection and deletes a provider only if its agent
// root has a type known to be the agent's.
void logAs(CLogger::LogType type, int line, const QString& message)
{
    CGlobal::log(type, __FILE__, line, message);
}

// Type names with or without OData's leading "#" name the same type.
QString bareType(const QString& type)
{
    return type.startsWith(QLatin1Char('#')) ? type.mid(1) : type;
}

} // namespace

// ==== Registration ====

template <typename Document>
RetCode CHOXAdapter::createNamespace(bool overwrite, const QString& ns, RetCode (CHOXAdapter::*init)(Document&))
{
    // With overwrite set there is no look at the present content, and the defaults go in
    // regardless.
    if (!overwrite) {
        // A namespace that already holds content keeps it: only a missing or
        // empty one gets the defaults.
        QSharedPointer<CHIntent> existing;
        const QString uri = namespaceUri(ns, QString(), false);
        // Content is kept only if the read worked, gave a document and that document has at least
        // one member.
        if (funcHOXGet(uri, existing, false) == 0 && !existing.isNull() && !existing->getMemberList().isEmpty()) {
            logAs(CLogger::INFO, __LINE__, QStringLiteral("%1 holds a document; its content is kept").arg(uri));
            return 0;
        }
    }
    Document document;
    // The member pointer picks the init method that belongs to Document, which lets four document
    // types share this one routine.
    return (this->*init)(document);
}

RetCode CHOXAdapter::initializeYXVOBNS(bool overwrite)
{
    // overwrite is tested first, so it forces a full registration even when m_registered is set.
    // Without it, a registered run only looks for recovery work.
    if (overwrite) {
        logAs(CLogger::INFO, __LINE__, QStringLiteral("Overwriting VOB registration"));
    } else if (m_registered) {
        initMsgCtgAndSchema();
        return 0;
    }
    logAs(CLogger::INFO, __LINE__, QStringLiteral("VOB is not registered in MOX. Registering as a provider"));
    // The messaging call does not return, so everything below runs only after the provider was
    // accepted.
    if (registerYXToolsNS() != 0)
        MoxversionAndUDCcheckMessaging();
    logAs(CLogger::INFO, __LINE__, QStringLiteral("MOX registration successful"));

    // The empty name stands for the agent's root namespace; the others are named below it.
    if (createNamespace<CYXToolsNS>(overwrite, QString(), &CHOXAdapter::initYXToolsNS) != 0) {
        logAs(CLogger::ERROR, __LINE__, QStringLiteral("Failed to PUT values to %1 page").arg(YXVOB_JSON));
        // undoRegistration always throws, so no later namespace is tried. The number ends up in
        // the recovery file, where the reader only tells 1 from the rest: 5, 4 and 2 all make it
        // upload registries and schemas.
        undoRegistration(5);
    }
    if (createNamespace<CYXToolsSettingsNS>(overwrite, QStringLiteral("settings"), &CHOXAdapter::initYXToolsSettingsNS)
        != 0) {
        logAs(CLogger::ERROR, __LINE__,
              QStringLiteral("Failed to PUT values to %1/%2 page").arg(YXVOB_JSON, YXTOOLS_SETTINGS_NS));
        undoRegistration(4);
    }
    // This namespace is optional: its failure is logged and registration goes on, with no undo.
    if (createNamespace<CYXToolsSystemInventoryNS>(overwrite, QStringLiteral("systeminventory"),
                                                   &CHOXAdapter::initYXToolsSystemInventoryNS)
        != 0)
        logAs(CLogger::INFO, __LINE__, QStringLiteral("Unable to PUT default value in yxvob/systeminventory namespace"));
    if (createNamespace<CTaskSettingsNS>(overwrite, QStringLiteral("tasksettings"),
                                         &CHOXAdapter::initYXToolsTasksettingsNS)
        != 0) {
        logAs(CLogger::ERROR, __LINE__,
              QStringLiteral("Failed to PUT values to %1/%2 page").arg(YXVOB_JSON, YXTOOLS_TASKSETTINGS_NS));
        undoRegistration(2);
    }
    // A failed registry or schema upload is only a warning; the provider and its namespaces stay
    // registered.
    if (registerMessageCatalog() != 0)
        logAs(CLogger::WARN, __LINE__, QStringLiteral("Failed to PUT values to %1 registries").arg(m_registryurien));
    if (registerSchemas() != 0)
        logAs(CLogger::WARN, __LINE__, QStringLiteral("Failed to PUT values to %1 schemas").arg(m_yxtoolsschemaurien));

    // The exceptions above skip this line, so after a first registration that failed the next call
    // starts over instead of taking the short way.
    m_registered = true;
    logAs(CLogger::INFO, __LINE__, QStringLiteral("Namespace path=%1\n").arg(m_yxtoolsuri));
    // Picks up a recovery file that an earlier failed run may have left.
    initMsgCtgAndSchema();
    return 0;
}

void CHOXAdapter::undoRegistration(int sequence)
{
    logAs(CLogger::INFO, __LINE__,
          QStringLiteral("Failed to create one of the VOB pages, trying to deregister VOB provider"));
    // Only 0 counts as undone. Result 71, no provider found, also takes the path that writes the
    // recovery file.
    if (deregisterYXToolsNS() == 0) {
        logAs(CLogger::INFO, __LINE__, QStringLiteral("VOB provider deregistered successfully"));
        throw std::runtime_error(
            "Internal error occurred while VOB provider registration, VOB provider deregistered successfully");
    }
    logAs(CLogger::ERROR, __LINE__, QStringLiteral("Failed to deregister the external provider VOB"));
    CHIntent record;
    record.amm(REGSEQ_TAG, sequence);
    QString text = record.toJsonFromHIntent();
    // initMsgCtgAndSchema builds the same path to find the file, so the two must change together.
    const QString path = QDir(m_appdir).absoluteFilePath(REGISTRY_SEQUENCE);
    if (CGlobal::writeToFile(text, path))
        logAs(CLogger::ERROR, __LINE__, QStringLiteral("Recovery file %1 is created").arg(path));
    else
        logAs(CLogger::ERROR, __LINE__, QStringLiteral("Recovery file %1 creation failed").arg(path));
    throw std::runtime_error(
        "Internal error occurred while VOB provider registration, but not able to deregister VOB provider");
}

void CHOXAdapter::initMsgCtgAndSchema()
{
    const QString path = QDir(m_appdir).absoluteFilePath(REGISTRY_SEQUENCE);
    // No file is the normal case and means there is nothing to recover.
    if (!QFileInfo::exists(path))
        return;
    logAs(CLogger::INFO, __LINE__,
          QStringLiteral("VOB recovery file %1 exists attempting to recover message catalogue and schema files")
              .arg(path));
    CHIntent record;
    // An unreadable file is left where it is, so the next call meets it again.
    if (getHIntentFromJSONFile(path, record) != 0) {
        logAs(CLogger::INFO, __LINE__, QStringLiteral("Failed to read from file %1").arg(REGISTRY_SEQUENCE));
        return;
    }
    bool ok = false;
    const int sequence = record.gi(REGSEQ_TAG, ok);
    // 1: the registries went up already.
    if (sequence != 1 && registerMessageCatalog() != 0) {
        logAs(CLogger::ERROR, __LINE__, QStringLiteral("VOB Message Catalog registration failed"));
        // Returning before the deletion below keeps the file, and the next call tries the
        // catalogue again.
        return;
    }
    if (registerSchemas() != 0)
        logAs(CLogger::WARN, __LINE__, QStringLiteral("Failed to PUT values to %1 schemas").arg(m_yxtoolsschemaurien));
    logAs(CLogger::INFO, __LINE__,
          QStringLiteral("VOB Message Catalog or schema registration is success during recovery attempt"));
    if (!CGlobal::deleteFile(path))
        logAs(CLogger::ERROR, __LINE__, QStringLiteral("Failed to delete file %1").arg(path));
}

// ==== Provider document and uploads ====

RetCode CHOXAdapter::registerYXToolsNS()
{
    const QString path = QDir(m_appdir).absoluteFilePath(m_providerfile);
    CHIntent provider;
    // An empty document would post a provider without resources.
    if (getHIntentFromJSONFile(path, provider) != 0) {
        logAs(CLogger::ERROR, __LINE__, QStringLiteral("Unable to read the provider document %1").arg(path));
        return 1;
    }
    QByteArray reply;
    // Only the result code matters to the caller; the reply body is dropped.
    return performHOXcalls(REST_POST, m_providersuri, reply, provider);
}

RetCode CHOXAdapter::uploadGZip(const QString& file, const QStringList& uris)
{
    char* data = nullptr;
    int length = 0;
    // The unpacked file is read once and sent to each URI in turn. The buffer belongs to this
    // method from here on.
    const int read = CGlobal::readFromZipFile(QDir(m_appdir).absoluteFilePath(file), &data, length);
    if (read != 0)
        return read;
    RetCode result = 0;
    for (const QString& uri : uris) {
        QByteArray reply;
        result = performHOXcallsForGZip(REST_PUT, uri, reply, data, length);
        if (result != 0) {
            logAs(CLogger::INFO, __LINE__, QStringLiteral("Failed to register schema for %1").arg(uri));
            // Leaves the loop instead of returning, so that the buffer is still freed. The URIs
            // after the failed one are not tried, and the failure's code is returned.
            break;
        }
    }
    std::free(data);
    return result;
}

RetCode CHOXAdapter::registerMessageCatalog()
{
    // The Japanese registry is sent only after the English one went up; the first failure is the
    // result.
    const RetCode result = uploadGZip(m_registryfileen, {m_registryurien});
    if (result != 0)
        return result;
    return uploadGZip(m_registryfilejp, {m_registryurijp});
}

RetCode CHOXAdapter::registerSchemas()
{
    // The entries are references to the adapter's own strings, so nothing is copied and the table
    // must not outlive this call.
    const struct
    {
        const QString& file;
        const QString& jp;
        const QString& en;
    } schemas[] = {
        {m_yxtoolsschemafile, m_yxtoolsschemaurijp, m_yxtoolsschemaurien},
        {m_settingsschemafile, m_settingsschemaurijp, m_settingsschemaurien},
        {m_tasksettingsschemafile, m_tasksettingsschemaurijp, m_tasksettingsschemaurien},
        {m_systeminventoryschemafile, m_systeminventoryschemaurijp, m_systeminventoryschemaurien},
    };
    for (const auto& schema : schemas) {
        const RetCode result = uploadGZip(schema.file, {schema.jp, schema.en});
        // Stops at the first failure; schemas uploaded before it are not taken back.
        if (result != 0)
            return result;
    }
    return 0;
}

// ==== Providers walk and deregistration ====

RetCode CHOXAdapter::findProviderLinks(const QStringList& acceptedTypes, QString& providerLink, QString& agentLink,
                                       QString& type, QString& osSettingsLink)
{
    QSharedPointer<CHIntent> collection;
    RetCode result = funcHOXGet(m_providersuri, collection, false);
    if (result != 0)
        return result;
    bool ok = false;
    const HIntentList members = collection->ghl(MEMBERS_TAG, ok);
    // A collection without a member list counts as having no providers. The result is 0 then too,
    // as after a walk without a match, so callers have to test the links for being empty.
    if (!ok)
        return 0;
    bool agentFound = false;
    bool osSettingsFound = false;
    for (const HSharedPtr& member : members) {
        if (member.isNull())
            continue;
        const QString id = member->gs(ODATA_ID, ok);
        if (!ok)
            continue;
        QSharedPointer<CHIntent> provider;
        result = funcHOXGet(id, provider, false);
        // A provider that cannot be read ends the walk with its error instead of being skipped.
        // Links found before it remain in the output arguments.
        if (result != 0)
            return result;
        HIntentList resources = provider->ghl(RESOURCES_TAG, ok);
        if (!ok)
            resources.clear();
        for (const HSharedPtr& resource : resources) {
            if (resource.isNull())
                continue;
            const QString href = resource->gs(HREF_TAG, ok);
            if (!ok)
                continue;
            if (href.endsWith(YXTOOLS_URI_END_REDFISH, Qt::CaseInsensitive)) {
                const QString found = resource->gs(TYPE_TAG, ok);
                // An empty acceptedTypes takes any type. Otherwise the entries must be without the
                // leading "#", because the found type is stripped before the comparison; the
                // caller still receives it as it was found.
                if (ok && (acceptedTypes.isEmpty() || acceptedTypes.contains(bareType(found)))) {
                    type = found;
                    agentLink = href;
                    providerLink = id;
                    agentFound = true;
                }
                // Ends the search of this provider even when its type was refused, so one provider
                // yields either an agent link or a settings link, not both.
                break;
            }
            if (href.endsWith(OS_SETTINGS_URI_END_REDFISH, Qt::CaseInsensitive)) {
                osSettingsLink = href;
                osSettingsFound = true;
                break;
            }
        }
        // The walk ends early only when both links are known. Until then a later match replaces an
        // earlier one: with two matching agent providers and no settings provider, the last one is
        // reported.
        if (agentFound && osSettingsFound)
            return 0;
    }
    return 0;
}

RetCode CHOXAdapter::getHOXLinksForYXToolsAndOSSettings(QString& providerLink, QString& agentLink, QString& type,
                                                        QString& osSettingsLink)
{
    return findProviderLinks(QStringList(), providerLink, agentLink, type, osSettingsLink);
}

QStringList CHOXAdapter::agentProviderTypes()
{
    QStringList types;
    bool ok = false;
    CHIntent provider;
    // An unreadable provider file is not fatal here, since the live root below may still supply a
    // type.
    if (getHIntentFromJSONFile(QDir(m_appdir).absoluteFilePath(m_providerfile), provider) == 0) {
        for (const HSharedPtr& resource : provider.ghl(RESOURCES_TAG, ok)) {
            if (resource.isNull()
                || !resource->gs(HREF_TAG, ok).endsWith(YXTOOLS_URI_END_REDFISH, Qt::CaseInsensitive))
                continue;
            const QString type = resource->gs(TYPE_TAG, ok);
            if (ok && !type.isEmpty())
                types << bareType(type);
            // Only the first resource that ends in the agent's root URI is considered, whether or
            // not it had a usable type.
            break;
        }
    }
    // An older version's provider serves the agent root under its own type.
    QSharedPointer<CHIntent> root;
    if (funcHOXGet(m_yxtoolsuri, root, false) == 0) {
        const QString type = root->gs(ODATA_TYPE, ok);
        // Example: "#A.1" in the file and "A.1" at the root give one entry; "A.0" at the root
        // gives two, and a provider of either type can then be removed.
        if (ok && !type.isEmpty() && !types.contains(bareType(type)))
            types << bareType(type);
    }
    return types;
}

RetCode CHOXAdapter::deregisterYXToolsNS()
{
    const QStringList types = agentProviderTypes();
    QString providerLink, agentLink, type, osSettingsLink;
    // The walk must not run with an empty list: findProviderLinks would then accept any type, and
    // a provider not known to be the agent's could be deleted below.
    if (!types.isEmpty()) {
        const RetCode result = findProviderLinks(types, providerLink, agentLink, type, osSettingsLink);
        if (result != 0)
            return result;
    }
    // Covers both ways of having no target: no type was known, so the walk was skipped, or no
    // provider matched.
    if (providerLink.isEmpty()) {
        logAs(CLogger::INFO, __LINE__, QStringLiteral("No provider of the agent was found; nothing is deleted"));
        return 71;
    }
    QByteArray reply;
    // The DELETE goes to the provider's own link, not to the agent's root, and its payload is an
    // empty document.
    return performHOXcalls(REST_DELETE, providerLink, reply, CHIntent());
}

// CHOXAdapter: namespace access: URIs, reads into the typed documents, whole and
// single-member writes, and the defaults files beside the program.
#include "CHOXAdapter.h"

#include "CGlobal.h"
#include "CMOXTaskQueueNS.h"
#include "COperatingSystemSettingsNS.h"
#include "CTaskSettingsNS.h"
#include "CXJTaskSettingsNS.h"
#include "CYXToolsNS.h"
#include "CYXToolsSettingsNS.h"
#include "CYXToolsSystemInventoryNS.h"
#include "VOBConstants.h"

#include <QDir>

namespace {

// initYXToolsNS writes this over whatever version the defaults file holds.
const char kServiceVersion[] = "2.4.0.0";

// Lower-case names of the namespaces as the URI rules take them.
const QString kOsSettings = QStringLiteral("yxserversettings");
// Used as the sub-path below kOsSettings, by the reader and by the single-member writer of the
// operating system settings.
const QString kFwSettings = QStringLiteral("firmwaredriverbaselinesettings");
// Selects the appliance's task settings and is not itself put into the address: namespaceUri
// replaces it with "tasksettings".
const QString kXJTaskSettings = QStringLiteral("xjtasksettings");
const QString kSettings = QStringLiteral("settings");
const QString kTaskSettings = QStringLiteral("tasksettings");
const QString kSystemInventory = QStringLiteral("systeminventory");
const QString kTaskQueue = QStringLiteral("updatetaskqueue");

// The caller passes its own file and line, so the log entry points to the place of the event and
// not to this helper.
void info(const char* file, int line, const QString& message)
{
    CGlobal::log(CLogger::INFO, file, line, message);
}

// A reader whose document must pass its class's rules: 0 and 19 pass through,
// every other failure becomes 1, and the caller's document changes only on 0.
template <typename Document>
RetCode validatedRead(CHOXAdapter& adapter, const QString& ns, Document& out, const QString& message)
{
    Document fetched;
    RetCode result = adapter.get(ns, fetched, QString());
    if (result == 0) {
        // A document that arrived but breaks its class's rules ends as 1, just like a failed
        // request, so the caller cannot tell the two apart. A 71 from get also becomes 1, while 19
        // is handed on as 19.
        if (fetched.isValid()) {
            out = fetched;
            return 0;
        }
        result = 1;
    } else if (result != 19) {
        result = 1;
    }
    info(__FILE__, __LINE__, message);
    return result;
}

// Replaces a member whatever type it held before.
void replaceString(CHIntent& document, const QString& member, const QString& value)
{
    document.removeMember(member);
    document.amm(member, value);
}

} // namespace

// ==== URIs and the two primitives ====

QString CHOXAdapter::namespaceUri(const QString& ns, const QString& sub, bool withTaskQueue) const
{
    // The parts are joined without a separator, so both base addresses have to end in a slash.
    // Namespace "settings" gives the agent's base followed by "settings/". The comparison with ns
    // is case-sensitive, and sub has an effect only inside this branch.
    if (ns == kOsSettings) {
        if (sub.isEmpty())
            return m_ossettingsuri;
        // The appliance's task settings live under "tasksettings" in its tree.
        if (sub.compare(kXJTaskSettings, Qt::CaseInsensitive) == 0)
            return m_ossettingsuri + kTaskSettings + QLatin1Char('/');
        return m_ossettingsuri + sub + QLatin1Char('/');
    }
    // get asks for this special address and putPatch does not, so the task queue's own address
    // applies to reads only.
    if (withTaskQueue && ns == kTaskQueue)
        return UPDATETASKQUEUE_URI;
    // The empty name stands for the agent's top document, which lies at the base address itself.
    if (ns.isEmpty())
        return m_yxtoolsuri;
    return m_yxtoolsuri + ns + QLatin1Char('/');
}

// Reads one document, with at most one repeat after registering the provider. out changes only
// when the result is 0, and it is not checked against its class's rules here; validatedRead adds
// that.
RetCode CHOXAdapter::get(QString ns, CHIntent& out, QString sub)
{
    const QString uri = namespaceUri(ns, sub, true);
    QSharedPointer<CHIntent> fetched;
    RetCode result = funcHOXGet(uri, fetched, false);
    // A 404 outside the appliance's tree, the task queue's included, means
    // the provider is missing: register it and read once more.
    if (result == 71 && ns != kOsSettings) {
        // The outcome of the registration is not looked at: the second read decides, and its code
        // is what the caller gets.
        initializeYXVOBNS(false);
        // Drops anything left by the first attempt, so a document found afterwards can only come
        // from the second.
        fetched.reset();
        result = funcHOXGet(uri, fetched, false);
    }
    if (result == 0) {
        // A read that reports success but brings no document becomes 1, which also keeps the next
        // line from dereferencing null.
        if (fetched.isNull())
            return 1;
        // Assigns the contents into the caller's object, which keeps its own class.
        out = *fetched;
    }
    return result;
}

// Common way out for the writers: op selects PUT or PATCH. A null body gives 1 without a request;
// otherwise the code of the request is returned unchanged and the reply text is dropped.
RetCode CHOXAdapter::putPatch(CHIntent* body, QString ns, QString op, QString sub)
{
    if (!body)
        return 1;
    QByteArray reply;
    return performHOXcalls(op, namespaceUri(ns, sub, false), reply, *body);
}

// The getter sets ok while the argument is evaluated, before amm runs. On a failed read the target
// has therefore already been handed the getter's failure value, so a caller must discard the
// target when this returns false.
bool CHOXAdapter::copySingleMemberFromHIntent(CHIntent& source, CHIntent& target, QString member, MemberType type)
{
    bool ok = false;
    switch (type) {
    case MEMBER_BOOL:
        target.amm(member, source.gb(member, ok));
        return ok;
    case MEMBER_INTEGER:
        target.amm(member, source.gi(member, ok));
        return ok;
    case MEMBER_NUMBER:
        target.amm(member, source.gd(member, ok));
        return ok;
    case MEMBER_STRING:
        target.amm(member, source.gs(member, ok));
        return ok;
    case MEMBER_LONGLONG:
        target.amm(member, source.gll(member, ok));
        return ok;
    case MEMBER_OBJECT:
        target.amm(member, source.gh(member, ok), true);
        return ok;
    case MEMBER_OBJECT_LIST:
        target.amm(member, source.ghl(member, ok), true);
        return ok;
    }
    // Reached only with a type outside the cases above; the target is then untouched.
    return false;
}

RetCode CHOXAdapter::getHIntentFromJSONFile(QString path, CHIntent& out)
{
    QString text;
    if (!CGlobal::readFromFile(text, path))
        return 1;
    const HSharedPtr parsed = CHIntent::toHIntentFromJson(text);
    // An empty JSON object counts as a failure like unreadable text, so a defaults file without
    // members cannot blank the caller's document. The null test has to come first.
    if (parsed.isNull() || parsed->getMemberList().isEmpty())
        return 1;
    out = *parsed;
    return 0;
}

RetCode CHOXAdapter::readDefaults(const QString& file, CHIntent& document)
{
    // Resolved against the program's folder, so the working directory of the process makes no
    // difference.
    const QString path = QDir(m_appdir).absoluteFilePath(file);
    if (getHIntentFromJSONFile(path, document) != 0) {
        info(__FILE__, __LINE__, QStringLiteral("Failed to read initial values from %1").arg(path));
        return 1;
    }
    return 0;
}

// ==== Readers ====

RetCode CHOXAdapter::getYXToolsNS(CYXToolsNS& document)
{
    return validatedRead(*this, QString(), document, QStringLiteral("Failed to get data from vob name space"));
}

RetCode CHOXAdapter::getYXToolsSettingsNS(CYXToolsSettingsNS& document)
{
    return validatedRead(*this, kSettings, document, QStringLiteral("Failed to get data from vob settings name space"));
}

RetCode CHOXAdapter::getTaskSettingsNS(CTaskSettingsNS& document)
{
    return validatedRead(*this, kTaskSettings, document,
                         QStringLiteral("Failed to get data from vob tasksettings name space"));
}

// Goes straight to get: the document is not validated, and codes such as 71 reach the caller
// unchanged.
RetCode CHOXAdapter::getYXToolsSystemInventoryNS(CYXToolsSystemInventoryNS& document)
{
    info(__FILE__, __LINE__, QStringLiteral("Reading from SystemInventory HOX"));
    return get(kSystemInventory, document, QString());
}

RetCode CHOXAdapter::getOperatingSystemSettingsNS(COperatingSystemSettingsNS& document)
{
    return get(kOsSettings, document, kFwSettings);
}

// The address becomes the appliance's base followed by "tasksettings/". A 71 from here is returned
// at once, since get registers the provider only for namespaces outside kOsSettings.
RetCode CHOXAdapter::getXJTaskSettingsNS(CXJTaskSettingsNS& document)
{
    return get(kOsSettings, document, kXJTaskSettings);
}

// Unlike validatedRead, this hands every failure code on as it came and makes no validity check.
RetCode CHOXAdapter::getMOXTaskQueueNS(CMOXTaskQueueNS& document)
{
    CMOXTaskQueueNS fetched;
    const RetCode result = get(kTaskQueue, fetched, QString());
    if (result == 0) {
        document = fetched;
        return 0;
    }
    info(__FILE__, __LINE__, QStringLiteral("Failed to get data from mox task queue name space"));
    return result;
}

// Not a pure test: get registers a missing provider and reads again, so this call can itself bring
// the namespace into being. Any failure gives false, not only a missing namespace.
bool CHOXAdapter::doesYXVOBNameSpaceExists()
{
    CYXToolsNS document;
    return get(QString(), document, QString()) == 0;
}

// ==== Whole-document writers ====

RetCode CHOXAdapter::putYXToolsNS(CYXToolsNS& document)
{
    // An invalid document is stopped before a request is made, so the stored one stays as it was.
    // This matters with PUT, which replaces the whole document.
    if (!document.isValid()) {
        info(__FILE__, __LINE__, QStringLiteral("Failed to put into yxvob name space"));
        return 1;
    }
    return putPatch(&document, QString(), REST_PUT, QString());
}

RetCode CHOXAdapter::putYXToolsSettingsNS(CYXToolsSettingsNS& document)
{
    if (!document.isValid()) {
        info(__FILE__, __LINE__, QStringLiteral("Failed to put into vob settings name space"));
        return 1;
    }
    return putPatch(&document, kSettings, REST_PUT, QString());
}

// Keeps the same rule as the two writers above, but refuses without a log entry.
RetCode CHOXAdapter::putTaskSettingsNS(CTaskSettingsNS& document)
{
    if (!document.isValid())
        return 1;
    return putPatch(&document, kTaskSettings, REST_PUT, QString());
}

RetCode CHOXAdapter::putYXToolsTasksettingsNS(CTaskSettingsNS& document)
{
    return putTaskSettingsNS(document);
}

// Sent without a validity check, matching the reader of this namespace.
RetCode CHOXAdapter::putYXToolsSystemInventoryNS(CYXToolsSystemInventoryNS& document)
{
    return putPatch(&document, kSystemInventory, REST_PUT, QString());
}

// Sent as PATCH, so the request carries changes to the stored document rather than a replacement
// for it.
RetCode CHOXAdapter::patchXJTaskSettingsNS(CXJTaskSettingsNS& document)
{
    return putPatch(&document, kOsSettings, REST_PATCH, kXJTaskSettings);
}

// ==== Single-member writers ====

RetCode CHOXAdapter::patchSingleMember(CHIntent& document, const QString& member, MemberType type, const QString& ns,
                                       const QString& sub)
{
    // A fresh body holds just the one member, so the other members of the caller's document are
    // not sent even if they were changed. When the member cannot be read as the given type, the
    // result is 1 and no request goes out.
    CHIntent body;
    if (!copySingleMemberFromHIntent(document, body, member, type))
        return 1;
    return putPatch(&body, ns, REST_PATCH, sub);
}

RetCode CHOXAdapter::patchYXToolsNS(CYXToolsNS& document, QString member, MemberType type)
{
    return patchSingleMember(document, member, type, QString(), QString());
}

RetCode CHOXAdapter::patchYXToolsSettingsNS(CYXToolsSettingsNS& document, QString member, MemberType type)
{
    return patchSingleMember(document, member, type, kSettings, QString());
}

RetCode CHOXAdapter::patchTaskSettingsNS(CTaskSettingsNS& document, QString member, MemberType type)
{
    return patchSingleMember(document, member, type, kTaskSettings, QString());
}

RetCode CHOXAdapter::patchOperatingSystemSettingsNS(COperatingSystemSettingsNS& document, QString member,
                                                    MemberType type)
{
    // The same namespace and sub-path as in getOperatingSystemSettingsNS, so the change goes to
    // the document that was read.
    return patchSingleMember(document, member, type, kOsSettings, kFwSettings);
}

// ==== Defaults writers ====

RetCode CHOXAdapter::initYXToolsNS(CYXToolsNS& document)
{
    // Has to come first: it replaces the document's contents and would undo the two members set
    // below.
    if (readDefaults(YXVOB_JSON, document) != 0)
        return 1;
    QString temp;
    CGlobal::getTempPath(temp);
    // The staging folder depends on the host, so it is computed here: the temporary path, then
    // "vob", then STAGING_DIRECTORY_NAME.
    replaceString(document, QStringLiteral("StagingDirectory"),
                  QDir(QDir(temp).filePath(QStringLiteral("vob"))).filePath(STAGING_DIRECTORY_NAME));
    replaceString(document, QStringLiteral("ServiceVersion"), QString::fromLatin1(kServiceVersion));
    // The writer validates the finished document, so defaults that break the rules end as 1 and
    // are not sent.
    return putYXToolsNS(document);
}

// The file name comes from a member of the adapter, not from a constant as in the other two
// defaults writers.
RetCode CHOXAdapter::initYXToolsSettingsNS(CYXToolsSettingsNS& document)
{
    if (readDefaults(m_settingsdefaultsfile, document) != 0)
        return 1;
    return putYXToolsSettingsNS(document);
}

RetCode CHOXAdapter::initYXToolsTasksettingsNS(CTaskSettingsNS& document)
{
    if (readDefaults(YXVOB_TASKSETTINGS_JSON, document) != 0)
        return 1;
    return putYXToolsTasksettingsNS(document);
}

// There is no defaults file for the inventory; the caller's document is sent as it stands.
RetCode CHOXAdapter::initYXToolsSystemInventoryNS(CYXToolsSystemInventoryNS& document)
{
    return putYXToolsSystemInventoryNS(document);
}

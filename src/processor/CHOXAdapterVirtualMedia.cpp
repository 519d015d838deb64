// CHOXAdapter: the processor's virtual media: the device of a media type,
// insert, eject and whether an image is inserted.
#include "CHOXAdapter.h"

#include "CGlobal.h"
#include "VOBConstants.h"

namespace {

// Finds the device that accepts a media type by following links from the managers collection, then
// reads or patches that device to query, insert or eject an image. Found paths are cached per
// media type, so the chain of GETs is not repeated for a type already found. Insert, eject and
// query share this lookup: the first two return 1 when it fails, while the query answers "not
// mounted".
void info(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, file, line, text);
}

// The collection's members as a list: a collection of one may hold its
// member as a single object.
HIntentList members(const QSharedPointer<CHIntent>& collection)
{
    collection->changeBasicToList(MEMBERS_TAG);
    bool ok = false;
    const HIntentList list = collection->ghl(MEMBERS_TAG, ok);
    return ok ? list : HIntentList();
}

// A null entry gives an empty link, which the fetch step refuses, so the chained lookups need no
// null checks of their own.
QString linkOf(const QSharedPointer<CHIntent>& entry)
{
    bool ok = false;
    const QString link = entry.isNull() ? QString() : entry->gs(ODATA_ID, ok);
    return ok ? link : QString();
}

// The device an insert or eject goes to; false, logged, when none is found.
bool deviceToChange(CHOXAdapter& adapter, const QString& mediaType, QString& path)
{
    // Callers learn only that the lookup failed; its code is not passed on.
    const RetCode lookup = adapter.getVirtualMediaPath(path, mediaType);
    info(__FILE__, __LINE__, QStringLiteral("Virtual Media path:%1").arg(path));
    if (lookup != 0) {
        info(__FILE__, __LINE__, QStringLiteral("Not able to retreive the virtual media path"));
        return false;
    }
    return true;
}

// Looked for inside the reply to an insert, ignoring case, to tell this failure from others with
// the same result code.
const char kBusyText[] = "Maximum number of connections are already established";

} // namespace

RetCode CHOXAdapter::getVirtualMediaPath(QString& path, QString mediaType)
{
    return getVirtualMediaPathRedfish(path, mediaType);
}

// The first device whose media types include the wanted one wins. The path is set only on success.
RetCode CHOXAdapter::getVirtualMediaPathRedfish(QString& path, QString mediaType)
{
    // Each media type has its own device: a cached DVD path must not answer
    // for the floppy.
    const QString cacheKey = mediaType.toUpper();
    const auto cached = m_virtualmediapaths.constFind(cacheKey);
    if (cached != m_virtualmediapaths.constEnd()) {
        path = cached.value();
        return 0;
    }

    QSharedPointer<CHIntent> managers;
    // Without the managers collection there is nothing to walk, so this failure ends the lookup,
    // unlike those further down.
    RetCode last = funcHOXGet(m_managersuri, managers, false);
    if (last != 0)
        return last;

    // GETs the resource an entry links; a failed GET is kept in last and passed over.
    auto fetch = [this, &last](const QString& link, QSharedPointer<CHIntent>& out) {
        // An absent link is not a REST error, so last keeps its earlier value.
        if (link.isEmpty())
            return false;
        last = funcHOXGet(link, out, false);
        return last == 0;
    };
    QString found;
    for (const QSharedPointer<CHIntent>& entry : members(managers)) {
        QSharedPointer<CHIntent> manager;
        QSharedPointer<CHIntent> collection;
        bool ok = false;
        // The order matters: manager is dereferenced only after its own fetch succeeded. A manager
        // without a virtual media link is skipped.
        if (!fetch(linkOf(entry), manager) || !fetch(linkOf(manager->gh(VIRTUAL_MEDIA, ok)), collection))
            continue;
        for (const QSharedPointer<CHIntent>& deviceEntry : members(collection)) {
            QSharedPointer<CHIntent> device;
            // The match ignores case, in line with the upper-case cache key: "dvd" and "DVD" find
            // the same device and share one entry.
            if (fetch(linkOf(deviceEntry), device) && device->gsl(MEDIA_TYPES, ok).contains(mediaType, Qt::CaseInsensitive)) {
                found = linkOf(device);
                break;
            }
        }
        // The inner break leaves the device loop only; this one stops the walk over the managers.
        if (!found.isEmpty())
            break;
    }
    // The code of the most recent GET is returned if that GET failed. If it succeeded and no
    // device matched, the result is 1, even when an earlier GET had failed.
    if (found.isEmpty())
        return last != 0 ? last : 1;
    // Only a found path is cached, so a failed lookup is tried again on the next call.
    m_virtualmediapaths.insert(cacheKey, found);
    m_virtualmediapath = found;
    m_virtualmediapathfound = true;
    path = found;
    return 0;
}

// Returns 1 for inserted and 0 otherwise. A failed lookup or GET also gives 0, so 0 does not prove
// that the drive is empty.
int CHOXAdapter::isMediaMounted(QString mediaType)
{
    QString path;
    const RetCode lookup = getVirtualMediaPath(path, mediaType);
    info(__FILE__, __LINE__, QStringLiteral("Virtual Media path:%1").arg(path));
    if (lookup != 0) {
        info(__FILE__, __LINE__, QStringLiteral("Unable to get Virtual Media path"));
        return 0;
    }
    QSharedPointer<CHIntent> device;
    const RetCode result = funcHOXGet(path, device, false);
    if (result != 0) {
        info(__FILE__, __LINE__, QStringLiteral("GET REST call error code = %1 for %2").arg(result).arg(path));
        return 0;
    }
    bool ok = false;
    const bool inserted = device->gb(MEDIA_INSERTED, ok);
    info(__FILE__, __LINE__,
         QStringLiteral("Mox Virtual media is mounted :%1").arg(inserted ? QStringLiteral("YES") : QStringLiteral("NO")));
    return inserted ? 1 : 0;
}

RetCode CHOXAdapter::mountISOViaMOX(QString imageUrl, QString mediaType)
{
    QString path;
    if (!deviceToChange(*this, mediaType, path))
        return 1;
    CHIntent body;
    body.amm(QStringLiteral("Image"), imageUrl);
    // Only a DVD gets the boot option. Its body becomes {"Image": url, "Oem": {word:
    // {"BootOnNextServerReset": false}}}, with m_oemword as the inner key; for a floppy the body
    // is the image alone.
    if (mediaType.compare(QLatin1String("DVD"), Qt::CaseInsensitive) == 0) {
        HSharedPtr boot(new CHIntent());
        boot->amm(QStringLiteral("BootOnNextServerReset"), false);
        HSharedPtr oem(new CHIntent());
        oem->amm(m_oemword, boot, false);
        body.amm(QStringLiteral("Oem"), oem, false);
    }
    QByteArray reply;
    const RetCode result = performHOXcalls(REST_PATCH, path, reply, body);
    // Code 20 alone is not specific enough. Only together with the busy text does it become 28; a
    // 20 with another reply is returned unchanged.
    if (result == 20 && QString::fromUtf8(reply).contains(QLatin1String(kBusyText), Qt::CaseInsensitive))
        return 28;
    return result;
}

RetCode CHOXAdapter::disMountISO(QString mediaType)
{
    QString path;
    if (!deviceToChange(*this, mediaType, path))
        return 1;
    // Parsed from JSON text so that Image is sent as a real null and not as an empty string.
    const QSharedPointer<CHIntent> body = CHIntent::toHIntentFromJson(QStringLiteral("{\"Image\": null}"));
    QByteArray reply;
    const RetCode result = performHOXcalls(REST_PATCH, path, reply, *body);
    info(__FILE__, __LINE__, QStringLiteral("ret:%1").arg(result));
    return result;
}

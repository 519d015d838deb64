// CHOXAdapter: the run's processor credentials, held scrambled in memory.
#include "CHOXAdapter.h"

#include "CGlobal.h"
#include "CRedfishLib.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps the run's credentials scrambled in two members and passes the clear text on to the Redfish
// library object. setMoxCredentials and getMoxCredentials go through this pair of helpers, which
// free the buffers they get from CGlobal. An empty input and a failed conversion both give an
// empty string, so a caller cannot tell them apart.
QString scramble(const QString& clear)
{
    if (clear.isEmpty())
        return QString(QLatin1String(""));
    QByteArray utf8 = clear.toUtf8();
    char* encoded = CGlobal::encodeCredentialData(utf8.constData());
    utf8.fill('\0');
    if (encoded == nullptr)
        return QString(QLatin1String(""));
    const QString out = QString::fromLatin1(encoded);
    free(encoded);
    return out;
}

QString unscramble(const QString& held)
{
    if (held.isEmpty())
        return QString(QLatin1String(""));
    char* decoded = CGlobal::decodeCredentialData(held.toLatin1().constData());
    if (decoded == nullptr)
        return QString(QLatin1String(""));
    const QString out = QString::fromUtf8(decoded);
    // The clear text is wiped before the buffer goes back to the heap; strlen has to run while it
    // is still intact.
    memset(decoded, 0, strlen(decoded));
    free(decoded);
    return out;
}

} // namespace

void CHOXAdapter::setMoxCredentials(QString user, QString password)
{
    m_encodedusername = scramble(user);
    m_encodedpassword = scramble(password);
    // An existing library object is given the new credentials and kept; only without one is a new
    // object made.
    if (m_redfishlib)
        m_redfishlib->setMoxCredentials(user, password);
    else
        m_redfishlib.reset(new CRedfishLib(user, password, m_bry10orhigher));
    m_redfishlibready = true;
}

void CHOXAdapter::getMoxCredentials(QString& user, QString& password)
{
    user = unscramble(m_encodedusername);
    password = unscramble(m_encodedpassword);
}

// CHOXAdapter: the stored credentials: the "localmox" row of the agent's
// database (password encrypted) and the AES key file (key wrapped with the
// row's pass phrase). Both lie in the root-only working folder; their
// protection is the file permissions.
#include "CHOXAdapter.h"

#include "CCryptoInterfaceLinux.h"
#include "CGlobal.h"
#include "CRedfishLib.h"
#include "CVOBMoxDetails.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Keeps one set of credentials in two places that must match: a database row with the user name,
// encrypted password and pass phrase, and a file with the AES key wrapped by that pass phrase.
// Saving, reading and removing take a file lock first and then call helpers that do no locking
// themselves. A save with new keys writes a fresh key file, updates the row, then renames the file
// over the live one, undoing the earlier steps when a later one fails. The crypto object holds the
// keys between steps, and its presence tells a read that this process has loaded them already.
const QString kClass = QStringLiteral("CVOBMoxDetails");
const QString kRowKey = QStringLiteral("moxname");
const QString kRowName = QStringLiteral("localmox");

void debug(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::DEBUG, file, line, text);
}

void error(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::ERROR, file, line, text);
}

// The lookup's ok flag is dropped, so callers judge only by whether the pointer is null.
QSharedPointer<CHIntent> findRow()
{
    bool ok = false;
    return CHIntent::findOne(kClass, ok, kRowKey, kRowName);
}

// The row must not be null. A member that cannot be read comes back as a null string, which
// callers pass on unchecked.
QString textMember(const QSharedPointer<CHIntent>& row, const char* name)
{
    bool ok = false;
    const QString value = row->gs(QString::fromLatin1(name), ok);
    return ok ? value : QString();
}

// Serialises saves, loads and removals of all agent processes: a load must not
// read a row and a key file from two different saves.
class StoreLock
{
public:
    // The operation is LOCK_SH or LOCK_EX, and the constructor blocks until the lock is granted. A
    // failure on the way leaves m_fd at -1, so callers must ask held() before touching the store.
    explicit StoreLock(int operation)
    {
        const QString dir = CGlobal::g_engineTmpDir.path();
        // A relative path would depend on the current directory, and two processes could then lock
        // different files.
        if (dir.isEmpty() || QDir::isRelativePath(dir))
            return;
        const QByteArray path = QFile::encodeName(QDir(dir).absoluteFilePath(QStringLiteral("vobcredentials.lock")));
        // O_CLOEXEC matters because a flock lasts as long as a duplicate of the descriptor is
        // open: a program started by exec would otherwise keep the store locked. O_NOFOLLOW makes
        // the open fail when the last path component is a symbolic link.
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return;
        int rc;
        do {
            // A signal can interrupt the wait with EINTR, which is no refusal, so the call is
            // repeated.
            rc = ::flock(m_fd, operation);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    // Closing the descriptor gives up the lock. The lock file itself stays, so that waiting and
    // later processes lock the same inode.
    ~StoreLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time and end the lock while the other object
    // still reports it as held.
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool lockHeld(const StoreLock& lock)
{
    if (!lock.held())
        error(__FILE__, __LINE__, QStringLiteral("Unable to lock the credentials store"));
    return lock.held();
}

// Fresh key files that a save killed between its write and its rename left
// behind, each a wrapped key. Only with the store locked exclusively: no live
// save is then between the two.
void removeKeyLeftovers(const QString& keyFile)
{
    if (keyFile.isEmpty())
        return;
    const int removed = CGlobal::removeFreshFileLeftovers(keyFile);
    if (removed > 0)
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                     QStringLiteral("Removed %1 key file(s) left by an interrupted save").arg(removed));
}

} // namespace

// Shared by all adapters of the process. While it is null, every step runs for real.
CHOXAdapter::StoreFaultFn CHOXAdapter::s_storeFault = nullptr;

void CHOXAdapter::setStoreFault(StoreFaultFn fault)
{
    s_storeFault = fault;
}

// A hook that returns true makes the step count as failed, and the real call behind it is skipped:
// with StepUpdateRow the || ends early and the row is not written.
#define STORE_FAULT(step) (s_storeFault != nullptr && s_storeFault(step))

// Creates the row or changes it in place. Empty strings and provider type 0 mean "leave as
// stored", so a call with just a pass phrase keeps the user name and password, and no field can be
// cleared this way.
int CHOXAdapter::updateMoxCredentialsToDB(QString passPhrase, QString userName, QString password, int providerType)
{
    QSharedPointer<CHIntent> row = findRow();
    const bool found = !row.isNull();
    if (found) {
        debug(__FILE__, __LINE__, QStringLiteral("DB contain Mox credentails, updating the entry"));
    } else {
        debug(__FILE__, __LINE__, QStringLiteral("DB does not contain Mox credentails, creating a new entry"));
        row.reset(new CVOBMoxDetails());
    }
    if (!passPhrase.isEmpty())
        row->amm(QStringLiteral("passphrase"), passPhrase);
    if (!userName.isEmpty())
        row->amm(QStringLiteral("username"), userName);
    if (!password.isEmpty())
        row->amm(QStringLiteral("password"), password);
    if (providerType != 0)
        row->amm(QStringLiteral("providertype"), qlonglong(providerType));
    // A non-zero result from update or save counts as success and is turned into the 0 that
    // callers here expect.
    const int stored = found ? row->update(true) : row->save(-1, QString());
    return stored != 0 ? 0 : 1;
}

// Replaces the crypto object and writes a fresh key file, but leaves the row and the live key file
// alone. On success the caller owns the fresh file and must rename or delete it. On failure the
// new crypto object stays in place, which is why saveMoxCredentials resets it.
int CHOXAdapter::prepareFreshKeys(QString& freshKeyFile, QString& passPhrase)
{
    m_cryptointerface.reset(new CCryptoInterfaceLinux());
    debug(__FILE__, __LINE__, QStringLiteral("Generate pass phrase using generateKey"));
    // The pass phrase has to exist before the AES key is exported, because that export wraps the
    // key with it.
    int result = m_cryptointerface->generateKey(CCryptoInterface::PASS_PHRASE);
    if (result != 0)
        return result;
    debug(__FILE__, __LINE__, QStringLiteral("Generate AES key"));
    result = STORE_FAULT(StepGenerateKeys) ? 1 : m_cryptointerface->generateKey(CCryptoInterface::AES_KEY);
    if (result != 0)
        return result;
    debug(__FILE__, __LINE__, QStringLiteral("Export the AES key using passphrase"));
    QString wrapped;
    result = m_cryptointerface->exportKey(CCryptoInterface::AES_KEY, wrapped, true);
    if (result != 0)
        return result;
    debug(__FILE__, __LINE__, QStringLiteral("Store AES key in file"));
    freshKeyFile = STORE_FAULT(StepWriteKeyFile) ? QString() : CGlobal::writeFreshFile(m_aeskeyfile, wrapped);
    if (freshKeyFile.isEmpty()) {
        error(__FILE__, __LINE__, QStringLiteral("Failed to write AES key to file"));
        return 1;
    }
    debug(__FILE__, __LINE__, QStringLiteral("Export the passphrase"));
    result = m_cryptointerface->exportKey(CCryptoInterface::PASS_PHRASE, passPhrase, false);
    if (result != 0) {
        // Without its pass phrase the file just written could not be unwrapped, so it must not
        // stay behind.
        QFile::remove(freshKeyFile);
        return result;
    }
    return 0;
}

// The row and the file cannot change in one atomic step, so the row goes first and is put back if
// the rename fails. Either failure also deletes the fresh file.
int CHOXAdapter::commitFreshKeys(const QString& freshKeyFile, const QString& passPhrase, const QString& user,
                                 const QString& cipher)
{
    // The row before the update, to put back should the key file not follow.
    const QSharedPointer<CHIntent> before = findRow();
    debug(__FILE__, __LINE__, QStringLiteral("Store passphrase in DB"));
    debug(__FILE__, __LINE__, QStringLiteral("Store provider type %1 in DB").arg(0));
    if (STORE_FAULT(StepUpdateRow) || updateMoxCredentialsToDB(passPhrase, user, cipher, 0) != 0) {
        error(__FILE__, __LINE__, QStringLiteral("Failed to update Mox credentials to DB"));
        QFile::remove(freshKeyFile);
        return 1;
    }
    // The rename swaps the file in one step: the live name refers to the whole old key or the
    // whole new one.
    if (STORE_FAULT(StepReplaceKeyFile) ||
        ::rename(QFile::encodeName(freshKeyFile).constData(), QFile::encodeName(m_aeskeyfile).constData()) != 0) {
        error(__FILE__, __LINE__, QStringLiteral("Failed to write AES key to file"));
        QFile::remove(freshKeyFile);
        // A null pointer means there was no row before, so the one just created is removed.
        // Otherwise the old values are written back; if not, the row would hold a pass phrase that
        // does not fit the old key file.
        if (before.isNull())
            removeMoxCredentialsFromDB();
        else
            before->update(true);
        return 1;
    }
    return 0;
}

// Stores keys without credentials: the empty user and cipher make the row update write the pass
// phrase alone.
int CHOXAdapter::initializeKeys()
{
    QString fresh, passPhrase;
    const int result = prepareFreshKeys(fresh, passPhrase);
    if (result != 0)
        return result;
    return commitFreshKeys(fresh, passPhrase, QString(), QString());
}

// Returns 1 when there is no row, which saveMoxCredentials takes as the sign to make fresh keys.
int CHOXAdapter::loadKeysAndCredentials(bool withCredentials)
{
    m_cryptointerface.reset(new CCryptoInterfaceLinux());
    const QSharedPointer<CHIntent> row = findRow();
    if (row.isNull())
        return 1;
    // Must precede the AES key import, which needs the pass phrase to unwrap the key.
    m_cryptointerface->importKey(CCryptoInterface::PASS_PHRASE, textMember(row, "passphrase"), false);
    QString wrapped;
    if (!CGlobal::readFromFile(wrapped, m_aeskeyfile))
        return 0;
    m_cryptointerface->importKey(CCryptoInterface::AES_KEY, wrapped, true);
    if (!withCredentials)
        return 0;
    const QString user = textMember(row, "username");
    QString password;
    // A password that cannot be decrypted is no failure of the load: the user name is set with an
    // empty password and the result is still 0.
    if (m_cryptointerface->decrypt(textMember(row, "password"), password) != 0) {
        error(__FILE__, __LINE__, QStringLiteral("Unable to decrypt mox credentials"));
        password.clear();
    }
    setMoxCredentials(user, password);
    return 0;
}

// Stored keys are reused only when the key file exists, this process holds no crypto object yet
// and the row is found. In the other cases a new pass phrase and AES key are made.
int CHOXAdapter::saveMoxCredentials(QString user, QString password)
{
    StoreLock lock(LOCK_EX);
    if (!lockHeld(lock))
        return 1;
    removeKeyLeftovers(m_aeskeyfile);
    const bool keyFile = !m_aeskeyfile.isEmpty() && QFileInfo::exists(m_aeskeyfile);
    bool fresh = true;
    if (keyFile && !m_cryptointerface) {
        const int loaded = loadKeysAndCredentials(false);
        if (loaded == 0)
            fresh = false;
        else if (loaded != 1)
            return loaded;
    }
    QString freshKeyFile, passPhrase;
    if (fresh) {
        const int result = prepareFreshKeys(freshKeyFile, passPhrase);
        if (result != 0) {
            // A half-prepared object left here would make the next readMoxCredentials believe the
            // keys were loaded.
            m_cryptointerface.reset();
            return result;
        }
    }
    QString cipher;
    // Encrypting comes before any change to the row or the live key file, so a failure here leaves
    // the stored credentials as they were.
    const int encrypted = m_cryptointerface->encrypt(password, cipher);
    if (encrypted != 0) {
        if (fresh) {
            QFile::remove(freshKeyFile);
            m_cryptointerface.reset();
        }
        return encrypted;
    }
    if (fresh) {
        // Pass phrase, user and password reach the row in one update before
        // the new key file replaces the old one.
        if (commitFreshKeys(freshKeyFile, passPhrase, user, cipher) != 0) {
            // Keys that never reached the store are not kept: the next read loads it again.
            m_cryptointerface.reset();
            return 1;
        }
    } else if (updateMoxCredentialsToDB(QString(), user, cipher, 0) != 0) {
        error(__FILE__, __LINE__, QStringLiteral("Failed to update Mox credentials to DB"));
        return 1;
    }
    // The values in memory change only after the store has accepted them.
    setMoxCredentials(user, password);
    return 0;
}

// The shared lock lets several readers in at once but keeps them out during a save. Without a key
// file the result is 0, since having no stored credentials is not an error.
int CHOXAdapter::readMoxCredentials()
{
    StoreLock lock(LOCK_SH);
    if (!lockHeld(lock))
        return 1;
    if (!m_aeskeyfile.isEmpty() && QFileInfo::exists(m_aeskeyfile)) {
        if (m_cryptointerface)
            return 1; // loaded once already in this process
        return loadKeysAndCredentials(true);
    }
    if (!m_encodedusername.isEmpty() || !m_encodedpassword.isEmpty()) {
        // The store was removed by another process: forget what it gave us.
        m_encodedusername = QString(QLatin1String(""));
        m_encodedpassword = QString(QLatin1String(""));
        // If this stayed set, a key file saved again later would be answered with "loaded already"
        // and its credentials never read.
        m_cryptointerface.reset();
        m_redfishlib.reset();
        m_redfishlibready = false;
    }
    return 0;
}

// Touches the row only; commitFreshKeys also uses it to undo a new row. A missing row gives 1, the
// same as a failed removal.
int CHOXAdapter::removeMoxCredentialsFromDB()
{
    const QSharedPointer<CHIntent> row = findRow();
    if (row.isNull()) {
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("DB does not contain Mox credentails, doing nothing"));
        return 1;
    }
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("DB contain Mox credentails, removing it"));
    return row->remove() ? 0 : 1;
}

// The row goes first, and the key file is deleted only after that succeeded, so a row that could
// not be removed keeps the key it needs.
int CHOXAdapter::removeMoxCredentials()
{
    StoreLock lock(LOCK_EX);
    if (!lockHeld(lock))
        return 1;
    // Whether or not a row is stored: what a killed save left is never the live key.
    removeKeyLeftovers(m_aeskeyfile);
    const int result = removeMoxCredentialsFromDB();
    if (result != 0)
        return result;
    CGlobal::deleteFile(m_aeskeyfile);
    return 0;
}

// Cleans up without touching the row or the live key file, and returns 0 whether or not there was
// something to remove.
int CHOXAdapter::removeStoreLeftovers()
{
    StoreLock lock(LOCK_EX);
    if (!lockHeld(lock))
        return 1;
    removeKeyLeftovers(m_aeskeyfile);
    return 0;
}

// CYXRYXAdapter: the deployment manager's input file, its text per run kind and its encryption.
#include "CYXRYXAdapter.h"

#include "CCryptoInterfaceLinux.h"
#include "CGlobal.h"
#include "CRyxRestAccess.h"
#include "VOBConstants.h"

#include <memory>
#include <new>

namespace {

void info(int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, __FILE__, line, text);
}

void error(int line, const QString& text)
{
    CGlobal::log(CLogger::ERROR, __FILE__, line, text);
}

bool option(const HSharedPtr& options, const char* name)
{
    // A missing options object reads as the switch being off, so the run goes ahead without that
    // option instead of failing.
    if (!options)
        return false;
    bool ok = false;
    const bool value = options->gb(QLatin1String(name), ok);
    // The value counts only when ok is true as well; whatever gb returns with ok false is treated
    // as off.
    return ok && value;
}

// A value that would end its line early (or end the text) and so add lines
// of its own to the file.
bool breaksLine(const QString& value)
{
    return value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) || value.contains(QChar(0));
}

} // namespace

// Builds the text piece by piece and returns it even when a value was refused. The refusal is only
// recorded in m_refusedInputKey, which createEncryptedInputFile reads before it writes, so both
// calls must be made on the same object and in this order.
QString CYXRYXAdapter::prepareInputFileContents(QString runKind)
{
    logEntry(__FILE__, __LINE__, "prepareInputFileContents");
    // Without this reset, a refusal from an earlier call would still block the file for the
    // current one.
    m_refusedInputKey.clear();
    QString text;
    // Only the first offending key is kept: if DEBUGLOGDIR and SOURCEPATH both hold a line break,
    // the messages name DEBUGLOGDIR.
    auto refuseIfBroken = [this](const char* key, const QString& value) {
        if (m_refusedInputKey.isEmpty() && breaksLine(value))
            m_refusedInputKey = QLatin1String(key);
    };
    if (debranded) {
        QString debugDir = CGlobal::g_tmpDir.canonicalPath();
        info(__LINE__, QStringLiteral("Path for ryx debug log directory: %1").arg(debugDir));
        // canonicalPath() returns an empty string for a folder that does not exist, which is when
        // the staging directory takes its place.
        if (debugDir.isEmpty()) {
            info(__LINE__, QStringLiteral("TEMP path is empty passing %1 as debuglogdir").arg(stagingDirectory));
            debugDir = stagingDirectory;
        }
        refuseIfBroken("DEBUGLOGDIR", debugDir);
        text += QStringLiteral("DEBUGLOGDIR=") + debugDir + QLatin1Char('\n');
    }
    // No newline follows isoMapDrive. From here on each added piece starts with its own newline,
    // so an option can be added or left out without leaving a blank line or joining two settings.
    text += YXRYX_SILENT + QLatin1Char('\n') + YXRYX_USE_LOC + isoMapDrive;
    refuseIfBroken("SOURCEPATH", isoMapDrive);
    const bool directDeploy = CRyxRestAccess::getBool(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"));
    const bool deploy = runKind == QLatin1String("Deploy");
    const bool verifyRun = runKind == QLatin1String("Verify");
    // The comparison is exact and case-sensitive, so "Verify", and even "deploy", gives a dry run.
    // A dry run always omits components with failed dependencies; a real deployment does so only
    // when DirectDeploy is set.
    if (!deploy) {
        text += QStringLiteral("\nDRYRUN=YES\n") + YXRYX_COMBINED_REP
                + QStringLiteral("\nONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=") + stagingDirectory;
        refuseIfBroken("REPORTDIR", stagingDirectory);
    } else if (directDeploy) {
        text += QStringLiteral("\nONFAILEDDEPENDENCY=OMITCOMPONENT");
    }
    const HSharedPtr options =
        CRyxRestAccess::getHIntent(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("InstallationOptions"));
    const bool firmwareOnly = option(options, "FirmwareOnly");
    const bool softwareOnly = option(options, "SoftwareOnly");
    // With both switches set, a Verify run gets none of the three lines, because the two later
    // branches each need exactly one switch. The same switches in any other run add the force-all
    // line.
    if (firmwareOnly && softwareOnly && !verifyRun)
        text += QLatin1Char('\n') + YXRYX_FORCE_ALL;
    else if (firmwareOnly && !softwareOnly)
        text += QStringLiteral("\nROMONLY=YES");
    else if (softwareOnly && !firmwareOnly)
        text += QStringLiteral("\nSOFTWAREONLY=YES");
    // Only Verify leaves these two out; other dry runs still carry them, as a deployment does.
    if (!verifyRun) {
        if (option(options, "Rewrite"))
            text += QLatin1Char('\n') + YXRYX_REWRITE;
        if (option(options, "Downgrade"))
            text += QLatin1Char('\n') + YXRYX_DOWNGRADE;
    }
    // The only time the text is logged: no credentials are in it yet.
    info(__LINE__, QStringLiteral("RYX input file content is %1").arg(text));
    // This block has to stay below the log call above, which writes the whole text. The section is
    // added only when user and password are both present; with one of them empty the text ends at
    // the options.
    if (isCredentialsVersion(yxryxVersion)) {
        QString user;
        QString password;
        CRyxRestAccess::getMoxCredentials(adapter, user, password);
        if (!user.isEmpty() && !password.isEmpty()) {
            // Credentials get the same line-break check as the paths, and only the key name is
            // recorded, so the later error message does not show the value.
            refuseIfBroken("MOX_USERNAME", user);
            refuseIfBroken("MOX_PASSWORD", password);
            text += QStringLiteral("\n\n") + RYX_INPUTFILE_SECTION_TARGETS + QLatin1Char('\n')
                    + RYX_INPUTFILE_HOST + QLatin1Char('\n') + RYX_INPUTFILE_USECURRENTCREDENTIAL + QLatin1Char('\n')
                    + RYX_INPUTFILE_OPTION_MOX_USERNAME + QLatin1Char('=') + user + QLatin1Char('\n')
                    + RYX_INPUTFILE_OPTION_MOX_PASSWORD + QLatin1Char('=') + password + QLatin1Char('\n')
                    + RYX_INPUTFILE_SECTION_END;
            info(__LINE__, QStringLiteral("Additional information required by RYX to run in Mox High Security Mode is added"));
        }
        // This overwrites the local copy only. The returned text can still hold the password in
        // clear, so callers must not log it.
        password.fill(QChar(0));
    }
    if (!m_refusedInputKey.isEmpty())
        error(__LINE__, QStringLiteral("The value of %1 holds a line break or NUL; no input file is written")
                            .arg(m_refusedInputKey));
    return text;
}

// Generates a key, encrypts the text, writes the file and only then exports the key into keyText.
// Returns 0 on success, 1 for a refused text, a failed allocation or a failed write, and otherwise
// the code of the crypto call that failed.
RetCode CYXRYXAdapter::createEncryptedInputFile(QString text, QString path, QString& keyText)
{
    // A refused value, or a text that a line break or NUL would cut into
    // other lines than the ones written: nothing is written.
    if (!m_refusedInputKey.isEmpty() || text.contains(QLatin1Char('\r')) || text.contains(QChar(0))) {
        // An empty m_refusedInputKey here means the passed text itself held the character. A line
        // feed is not tested in the whole text because it separates the settings; inside a single
        // value it was already caught by refuseIfBroken.
        error(__LINE__, QStringLiteral("The RYX input file is not created: %1 holds a line break or NUL")
                            .arg(m_refusedInputKey.isEmpty() ? QStringLiteral("the input text") : m_refusedInputKey));
        return 1;
    }
    // The nothrow form returns null instead of throwing, which is what gives the check below its
    // purpose. The unique_ptr releases the object on every return path.
    std::unique_ptr<CCryptoInterface> crypto(new (std::nothrow) CCryptoInterfaceLinux(16));
    if (!crypto) {
        error(__LINE__, QStringLiteral("Memory Allocation Failed"));
        return 1;
    }
    // The key stays inside this object: encrypt uses it and exportKey later hands it out, so all
    // three calls need the same instance.
    RetCode result = crypto->generateKey(CCryptoInterface::AES_KEY);
    if (result != 0)
        return result;
    QString cipherText;
    result = crypto->encrypt(text, cipherText);
    if (result != 0) {
        error(__LINE__, QStringLiteral("Failed to encrypt RYX input file"));
        return result;
    }
    if (!CGlobal::writeToFile(cipherText, path)) {
        error(__LINE__, QStringLiteral("Failed to create the encrypted RYX input file"));
        return 1;
    }
    result = crypto->exportKey(CCryptoInterface::AES_KEY, keyText, false);
    if (result != 0) {
        error(__LINE__, QStringLiteral("Failed to export the key used to encrypt RYX input file"));
        return result;
    }
    return 0;
}

// CRedfishLib: the processor's firmware version and security state over the
// host channel, and the host's TPM state.
#include "CRedfishLib.h"

#include "CGlobal.h"
#include "CMoxFirmwareVersion.h"
#include "MoxCommands.h"
#include "yxsrv_System.h"

// Asks the processor for its firmware version and security state, and the host for its TPM state,
// and turns each answer into 0 or 1. These checks use neither the Redfish client nor its login.
// The version text is parsed into a CMoxFirmwareVersion, from which the overload below takes its
// two numbers.
int CRedfishLib::getMoxFirmwareVersion(CMoxFirmwareVersion& version)
{
    const ustl::better_string<char> text = Mox::GetFirmwareVersionString(nullptr);
    if (text.empty())
        return 1;
    if (!CMoxFirmwareVersion::parse(QString::fromLatin1(text.data(), static_cast<int>(text.size())), version)) {
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Unable to get firmwareversion"));
        return 1;
    }
    return 0;
}

// On failure both outputs keep the values the caller gave them.
int CRedfishLib::getMoxFirmwareVersion(int& generation, float& version)
{
    CMoxFirmwareVersion read;
    const int result = getMoxFirmwareVersion(read);
    if (result == 0) {
        generation = read.generation;
        version = read.version;
    }
    return result;
}

// An unknown number leaves state untouched and the result depends on whether it is empty, so state
// has to come in empty for 1 to mean unknown. The number 4 gives "High Security" and 0.
int CRedfishLib::getMoxSecurityState(QString& state)
{
    const int number = Mox::GetSecurityState(nullptr);
    static const struct {
        int number;
        const char* text;
        const char* line;
    } states[] = {{3, "Production", "Mox is in Production mode"},
                  {4, "High Security", "Mox is in High Security mode"},
                  {5, "FIPS", "Mox is in FIPS mode"},
                  {6, "CNSA", "Mox is in CNSA mode"}};
    bool known = false;
    for (const auto& s : states) {
        if (s.number == number) {
            state = QString::fromLatin1(s.text);
            CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QString::fromLatin1(s.line));
            known = true;
        }
    }
    if (!known)
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Security State in Mox is unknown"));
    return state.isEmpty() ? 1 : 0;
}

int CRedfishLib::getTPMState()
{
    // The sense is turned round: true becomes 0, the success value of these checks.
    return yxsrv::System::IsTPMEnabled() ? 0 : 1;
}

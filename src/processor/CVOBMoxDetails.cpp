// The stored credentials record and its registration, the first of the process.
#include "CVOBMoxDetails.h"

#include "CRegisterHelper.h"

CVOBMoxDetails::CVOBMoxDetails()
    : CHIntentInheritor(QStringLiteral("CVOBMoxDetails"))
{
    amm(QStringLiteral("moxname"), QStringLiteral("localmox"));
    amm(QStringLiteral("passphrase"), QString(""));
    amm(QStringLiteral("username"), QString(""));
    amm(QStringLiteral("password"), QString(""));
    amm(QStringLiteral("providertype"), qlonglong(0));
    enableActiveRecord();
}

CVOBMoxDetails::CVOBMoxDetails(const CVOBMoxDetails& other) = default;

CVOBMoxDetails::~CVOBMoxDetails() = default;

CHIntent* CVOBMoxDetails::clone() const
{
    return new CVOBMoxDetails(*this);
}

CHIntent* CVOBMoxDetails::instance() const
{
    return new CVOBMoxDetails();
}

// Built during static initialisation: this first registration creates the
// class registry, registers the document value types and makes UTF-8 the
// locale codec before main runs. Every program that links the agent's core
// gets this object (see src/CMakeLists.txt).
static CRegisterHelper<CVOBMoxDetails> g_registerVOBMoxDetails(QStringLiteral("CVOBMoxDetails"));

// Named by the link options of vobcore, so that this object is always linked.
extern "C" void vobLinkCredentialsRecord() {}

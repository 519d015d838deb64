// The system inventory document: its class name and its Redfish identity.
#include "CYXToolsSystemInventoryNS.h"

#include "CGlobal.h"

CYXToolsSystemInventoryNS::CYXToolsSystemInventoryNS() : CHIntentInheritor(QStringLiteral("CYXToolsSystemInventoryNS"))
{
    // The agent only runs on processors that serve the Redfish tree.
    if (CGlobal::g_isBry10orHigher) {
        amm(QStringLiteral("@odata.id"), QStringLiteral("/redfish/v1/Systems/1/yxvob/systeminventory/"));
        amm(QStringLiteral("@odata.context"), QStringLiteral("/redfish/v1/$metadata#vob.vob/"));
    }
}

CYXToolsSystemInventoryNS::~CYXToolsSystemInventoryNS() = default;

CYXToolsSystemInventoryNS* CYXToolsSystemInventoryNS::clone() const { return new CYXToolsSystemInventoryNS(*this); }
CYXToolsSystemInventoryNS* CYXToolsSystemInventoryNS::instance() const { return new CYXToolsSystemInventoryNS(); }


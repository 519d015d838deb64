// CYXToolsSystemInventoryNS: the "SystemInventory" namespace document.
#ifndef CYXTOOLSSYSTEMINVENTORYNS_H
#define CYXTOOLSSYSTEMINVENTORYNS_H

#include "CHIntentInheritor.h"

// The "SystemInventory" namespace; a new document carries its Redfish
// identity, so that a whole inventory written back keeps it.
class CYXToolsSystemInventoryNS : public CHIntentInheritor
{
public:
    CYXToolsSystemInventoryNS();
    CYXToolsSystemInventoryNS(const CYXToolsSystemInventoryNS& source) = default;
    using CHIntent::operator=;
    ~CYXToolsSystemInventoryNS() override;

    CYXToolsSystemInventoryNS* clone() const override;
    CYXToolsSystemInventoryNS* instance() const override;
};

#endif

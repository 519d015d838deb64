// CXJTaskSettingsNS: the appliance's task-settings namespace document.
#ifndef CXJTASKSETTINGSNS_H
#define CXJTASKSETTINGSNS_H

#include "CHIntentInheritor.h"

// The appliance's task-settings namespace "xjtasksettings".
class CXJTaskSettingsNS : public CHIntentInheritor
{
public:
    CXJTaskSettingsNS();
    CXJTaskSettingsNS(const CXJTaskSettingsNS& source) = default;
    using CHIntent::operator=;
    ~CXJTaskSettingsNS() override;

    CXJTaskSettingsNS* clone() const override;
    CXJTaskSettingsNS* instance() const override;

    // Every entry is checked and each failure logged; true when the list
    // was read and no entry failed.
    bool isValid() const;
};

#endif

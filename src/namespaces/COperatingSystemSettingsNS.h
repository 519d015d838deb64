// COperatingSystemSettingsNS: the appliance's operating-system settings document.
#ifndef COPERATINGSYSTEMSETTINGSNS_H
#define COPERATINGSYSTEMSETTINGSNS_H

#include "CHIntentInheritor.h"

// The operating-system settings namespace "YxServerSettings", written by the appliance.
class COperatingSystemSettingsNS : public CHIntentInheritor
{
public:
    COperatingSystemSettingsNS();
    COperatingSystemSettingsNS(const COperatingSystemSettingsNS& source) = default;
    using CHIntent::operator=;
    ~COperatingSystemSettingsNS() override;

    COperatingSystemSettingsNS* clone() const override;
    COperatingSystemSettingsNS* instance() const override;
};

#endif

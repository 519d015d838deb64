// The operating-system settings document: its class name.
#include "COperatingSystemSettingsNS.h"

// Supplies what the settings document needs from its own class: the class name given to the base,
// a clone that copies and an instance that starts new.
COperatingSystemSettingsNS::COperatingSystemSettingsNS()
    : CHIntentInheritor(QStringLiteral("COperatingSystemSettingsNS"))
{}

COperatingSystemSettingsNS::~COperatingSystemSettingsNS() = default;

COperatingSystemSettingsNS* COperatingSystemSettingsNS::clone() const { return new COperatingSystemSettingsNS(*this); }
COperatingSystemSettingsNS* COperatingSystemSettingsNS::instance() const { return new COperatingSystemSettingsNS(); }


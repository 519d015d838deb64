// The agent task settings document: its class name.
#include "CTaskSettingsNS.h"

CTaskSettingsNS::CTaskSettingsNS() : CHIntentInheritor(QStringLiteral("CTaskSettingsNS"))
{}

CTaskSettingsNS::~CTaskSettingsNS() = default;

CTaskSettingsNS* CTaskSettingsNS::clone() const { return new CTaskSettingsNS(*this); }
CTaskSettingsNS* CTaskSettingsNS::instance() const { return new CTaskSettingsNS(); }

bool CTaskSettingsNS::isValid() const { return true; }

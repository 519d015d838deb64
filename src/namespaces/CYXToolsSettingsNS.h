// CYXToolsSettingsNS: the agent's "Settings" namespace document.
#ifndef CYXTOOLSSETTINGSNS_H
#define CYXTOOLSSETTINGSNS_H

#include "CHIntentInheritor.h"

#include <QStringList>

// The agent's "Settings" namespace.
class CYXToolsSettingsNS : public CHIntentInheritor
{
public:
    CYXToolsSettingsNS();
    CYXToolsSettingsNS(const CYXToolsSettingsNS& source) = default;
    using CHIntent::operator=;
    ~CYXToolsSettingsNS() override;

    CYXToolsSettingsNS* clone() const override;
    CYXToolsSettingsNS* instance() const override;

    // Every rule is checked and each failure logged; true when all held.
    bool isValid() const;
    // The request states "RequestStatus" may hold.
    static const QStringList& requestStates();
};

#endif

// CTaskSettingsNS: the agent's task-settings namespace document.
#ifndef CTASKSETTINGSNS_H
#define CTASKSETTINGSNS_H

#include "CHIntentInheritor.h"

// The agent's task-settings namespace "tasksettings".
class CTaskSettingsNS : public CHIntentInheritor
{
public:
    CTaskSettingsNS();
    CTaskSettingsNS(const CTaskSettingsNS& source) = default;
    using CHIntent::operator=;
    ~CTaskSettingsNS() override;

    CTaskSettingsNS* clone() const override;
    CTaskSettingsNS* instance() const override;

    // The agent's own task settings carry no rules.
    bool isValid() const;
};

#endif

// CYXToolsNS: the agent's own namespace document "YXVOB".
#ifndef CYXTOOLSNS_H
#define CYXTOOLSNS_H

#include "CHIntentInheritor.h"

// The agent's own namespace "YXVOB".
class CYXToolsNS : public CHIntentInheritor
{
public:
    CYXToolsNS();
    CYXToolsNS(const CYXToolsNS& source) = default;
    using CHIntent::operator=;
    ~CYXToolsNS() override;

    CYXToolsNS* clone() const override;
    CYXToolsNS* instance() const override;

    // Every rule is checked and each failure logged; true when all held.
    bool isValid() const;
};

#endif

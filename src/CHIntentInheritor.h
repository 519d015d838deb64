#ifndef CHINTENTINHERITOR_H
#define CHINTENTINHERITOR_H

#include "CHIntent.h"

// Base of the agent's typed documents: each class names itself and builds
// its own copies and fresh instances.
class CHIntentInheritor : public CHIntent
{
public:
    using CHIntent::CHIntent;
    using CHIntent::operator=;
    ~CHIntentInheritor() override = default;

    CHIntent* clone() const override = 0;
    CHIntent* instance() const override = 0;

protected:
    CHIntentInheritor(const CHIntentInheritor&) = default;
};

#endif

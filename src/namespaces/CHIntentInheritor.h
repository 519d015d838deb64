// CHIntentInheritor: the base of every typed document.
#ifndef CHINTENTINHERITOR_H
#define CHINTENTINHERITOR_H

#include "CHIntent.h"

// Base of every typed document: a document whose type can be told by its
// class, and which copies and instantiates as that class.
class CHIntentInheritor : public CHIntent
{
public:
    explicit CHIntentInheritor(QString className) : CHIntent(className) {}
    CHIntentInheritor(const CHIntentInheritor& source) = default;
    using CHIntent::operator=;
    ~CHIntentInheritor() override = default;

    CHIntent* clone() const override = 0;
    CHIntent* instance() const override = 0;
};

#endif

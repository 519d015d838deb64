// CMOXTaskQueueNS: the processor's update task queue as a document.
#ifndef CMOXTASKQUEUENS_H
#define CMOXTASKQUEUENS_H

#include "CHIntentInheritor.h"

// The processor's update task queue "updatetaskqueue".
class CMOXTaskQueueNS : public CHIntentInheritor
{
public:
    CMOXTaskQueueNS();
    CMOXTaskQueueNS(const CMOXTaskQueueNS& source) = default;
    using CHIntent::operator=;
    ~CMOXTaskQueueNS() override;

    CMOXTaskQueueNS* clone() const override;
    CMOXTaskQueueNS* instance() const override;
};

#endif

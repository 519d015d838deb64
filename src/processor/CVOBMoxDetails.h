// CVOBMoxDetails: the stored processor credentials record.
#ifndef CVOBMOXDETAILS_H
#define CVOBMOXDETAILS_H

#include "CHIntentInheritor.h"

// The stored credentials of the REST login to the management processor: the
// one class the agent keeps in its own database, one row named "localmox".
class CVOBMoxDetails : public CHIntentInheritor
{
public:
    CVOBMoxDetails();
    CVOBMoxDetails(const CVOBMoxDetails& other);
    ~CVOBMoxDetails() override;

    CHIntent* clone() const override;
    CHIntent* instance() const override;
};

#endif

// CYXToolsDeployResultNS: the "DeployResults" namespace document.
#ifndef CYXTOOLSDEPLOYRESULTNS_H
#define CYXTOOLSDEPLOYRESULTNS_H

#include "CHIntentInheritor.h"

// The "DeployResults" namespace, which the agent neither reads nor writes.
class CYXToolsDeployResultNS : public CHIntentInheritor
{
public:
    CYXToolsDeployResultNS();
    CYXToolsDeployResultNS(const CYXToolsDeployResultNS& source) = default;
    using CHIntent::operator=;
    ~CYXToolsDeployResultNS() override;

    CYXToolsDeployResultNS* clone() const override;
    CYXToolsDeployResultNS* instance() const override;

    void convertToHOXFormat();
};

#endif

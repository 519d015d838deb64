// The deploy results document: its class name.
#include "CYXToolsDeployResultNS.h"

// Gives the deploy results document its class name, copies and new instances of its own class, and
// a format conversion that leaves the document unchanged.
CYXToolsDeployResultNS::CYXToolsDeployResultNS() : CHIntentInheritor(QStringLiteral("CYXToolsDeployResultNS"))
{}

CYXToolsDeployResultNS::~CYXToolsDeployResultNS() = default;

CYXToolsDeployResultNS* CYXToolsDeployResultNS::clone() const { return new CYXToolsDeployResultNS(*this); }
CYXToolsDeployResultNS* CYXToolsDeployResultNS::instance() const { return new CYXToolsDeployResultNS(); }

void CYXToolsDeployResultNS::convertToHOXFormat() {}

// The update task queue document: its class name.
#include "CMOXTaskQueueNS.h"

CMOXTaskQueueNS::CMOXTaskQueueNS() : CHIntentInheritor(QStringLiteral("CMOXTaskQueueNS"))
{}

CMOXTaskQueueNS::~CMOXTaskQueueNS() = default;

CMOXTaskQueueNS* CMOXTaskQueueNS::clone() const { return new CMOXTaskQueueNS(*this); }
CMOXTaskQueueNS* CMOXTaskQueueNS::instance() const { return new CMOXTaskQueueNS(); }


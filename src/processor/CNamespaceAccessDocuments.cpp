// The default namespace access for whole documents and the task-queue question.
#include "CNamespaceAccess.h"

#include "CHOXInterface.h"

// Forwards reads and writes of whole documents, and the task-queue question, to the CHOXInterface
// that the caller passes in.
CYXToolsNS CNamespaceAccess::getYXToolsNS(CHOXInterface& hox)
{
    return hox.getYXToolsNS();
}

// Returned by value: the caller edits its own object, and setYXToolsSettingsNS hands the changes
// back.
CYXToolsSettingsNS CNamespaceAccess::getYXToolsSettingsNS(CHOXInterface& hox)
{
    return hox.getYXToolsSettingsNS();
}

RetCode CNamespaceAccess::setYXToolsNS(CHOXInterface& hox, const CYXToolsNS& document)
{
    return hox.setYXToolsNS(document);
}

RetCode CNamespaceAccess::setYXToolsSettingsNS(CHOXInterface& hox, const CYXToolsSettingsNS& document)
{
    return hox.setYXToolsSettingsNS(document);
}

int CNamespaceAccess::getYXToolsSystemInventoryNS(CHOXInterface& hox, CYXToolsSystemInventoryNS& out)
{
    return hox.getYXToolsSystemInventoryNS(out);
}

bool CNamespaceAccess::isMoxTaskQueueNonEmpty(CHOXInterface& hox)
{
    return hox.isMoxTaskQueueNonEmpty();
}

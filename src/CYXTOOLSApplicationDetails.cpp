// The application object's REST session release.
#include "CYXTOOLSApplication.h"

void CYXTOOLSApplication::callDeleteSession()
{
    m_hoxAdapter.deleteSession();
}

// Process-wide state that the program's entry point and application object set.
#include "CGlobal.h"

QDir CGlobal::g_vobBinDir;
bool CGlobal::g_writeToBlob = false;

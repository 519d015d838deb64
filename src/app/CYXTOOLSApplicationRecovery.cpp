// Which runs exclude each other: those that change the deployment state.
#include "CYXTOOLSApplication.h"

#include "CCommandLineParser.h"

bool CYXTOOLSApplication::changesDeploymentState(const QStringList& arguments)
{
    bool installer = false;
    const QString commandText = commandArguments(arguments, installer).join(QLatin1Char(' '));
    switch (CCommandLineParser::commandIdOf(commandText)) {
    case 3:  // STAGE
    case 4:  // DEPLOY
    case 5:  // DEPLOYREBOOT
    case 11: // CLEARSTAGING: the folder an installer may run from
    case 16: // DEPLOYFINISH
    case 17: // VERIFY
    case 23: // IMPORTCONFIGFROMWYN: the bundle image, through the drive and mount point a stage uses
        return true;
    default:
        return false;
    }
}

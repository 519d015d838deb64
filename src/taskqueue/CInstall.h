// CInstall: the component installer and its component log.
#ifndef CINSTALL_H
#define CINSTALL_H

#include "CEsxcliOutputParser.h"

#include <QProcess>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Install status of a component.
enum commonExitStatus : int {
    COMP_INSTALL_FAILED = -1,
    COMP_INSTALL_SUCCESS = 0,
    COMP_INSTALL_REBOOT_REQUIRED = 1,
    COMP_INSTALL_UP_TO_DATE = 2,
};

// Exit code of a firmware component program; any other value is a failure.
enum eCompExitStatus : int {
    COMP_EXIT_SUCCESS = 0,
    COMP_EXIT_REBOOT_REQUIRED = 1,
    COMP_EXIT_UP_TO_DATE = 2,
};

// Exit code of a software package installation; any other value is a failure.
enum eCompExitStatusSwRpm : int {
    SWRPM_EXIT_SUCCESS = 0,
    SWRPM_EXIT_REBOOT_REQUIRED = 2,
};

// Installs one downloaded component on the ESXi host: a firmware executable
// (".vmexe") or an offline bundle, found inside the component's zip archive,
// and keeps the component log the firmware executables write into.
class CInstall
{
public:
    CInstall();
    virtual ~CInstall();
    CInstall(const CInstall&) = delete;
    CInstall& operator=(const CInstall&) = delete;

    // 93 when the component cannot be installed at all; else 0 after a bundle,
    // or the firmware executable's exit status. selfUpdate and processId are
    // neither read nor written.
    int deployVMwareComponent(QString location, QString name, QStringList parameters, bool selfUpdate,
                              QString& log, QString& messageKey, qint64& processId);
    // Unpacks location/name (up to three levels) and gives the firmware
    // executable or offline bundle found; both untouched on failure.
    bool getOfflineBundleZip(QString& name, QString& location);

    static int configureComponentLog(QString source);
    static QString getCompUpdateLog();
    static int generateComponentLogFile(QString name, QString text);

    static void mapESXiReturnCode(int code, commonExitStatus& status);
    static QString mapReturnCode(eCompExitStatus code, commonExitStatus& status);
    static QString mapReturnCodeSWRPM(eCompExitStatusSwRpm code, commonExitStatus& status);
    static QString getReturnCode(QSharedPointer<QProcess> process, commonExitStatus& status, bool softwarePackage);
    static int getFWRPMEntryPoint(QString package, QString& entryName, QString& entryPath);

    // The name every file or folder made from a component name starts with:
    // the name without a trailing ".zip" (letter case kept).
    static QString zipStem(const QString& name);

private:
    // getOfflineBundleZip, also giving the extraction folders it made, oldest first.
    bool findInstallable(QString& name, QString& location, QStringList& createdFolders);
    // The two roads after the component was found; each gives the result and
    // sets code and key (both kept on a failure before a run).
    int installFirmware(const QString& component, const QString& executable, const QString& folder,
                        QStringList arguments, int& code, QString& key);
    int installBundle(const QString& component, const QString& bundle, const QString& folder,
                      const QStringList& taskArguments, int& code, QString& key, QString& consoleText);
    // Runs program with the arguments (never through a shell) and waits for
    // it without a time limit; both output streams go through one descriptor
    // into outputFile (created or emptied), or are discarded when it is empty.
    // False when it could not be started; exitStatus is -1 when a signal ended it.
    static bool runChild(const QString& program, const QStringList& arguments, const QString& workingFolder,
                         const QString& outputFile, int& exitStatus);

    CEsxcliOutputParser* m_parser;
};

#endif

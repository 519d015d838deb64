// The application object's construction, destruction, arguments and start-up flags.
#include "CYXTOOLSApplication.h"

#include "CGlobal.h"

#include <QDir>

// Sets up the application object with its adapter and interface, publishes the program directory
// through CGlobal, and offers the raw arguments and one environment flag to the start-up code.
CYXTOOLSApplication* pYXToolsApplication = nullptr;

CYXTOOLSApplication::CYXTOOLSApplication(int& argc, char** argv, bool applianceTaskSettings, bool isBry10OrHigher)
    : QCoreApplication(argc, argv),
      m_hoxAdapter(QCoreApplication::applicationDirPath(), applianceTaskSettings, isBry10OrHigher),
      m_hoxInterface(m_hoxAdapter, applianceTaskSettings),
      m_applianceTaskSettings(applianceTaskSettings),
      m_isBry10OrHigher(isBry10OrHigher),
      m_argc(argc),
      m_argv(argv)
{
    // applicationDirPath needs a living QCoreApplication, which the base constructor has provided
    // by now.
    CGlobal::g_vobBinDir = QDir(QCoreApplication::applicationDirPath());
}

// The members go in reverse order: the interface before the adapter it uses.
CYXTOOLSApplication::~CYXTOOLSApplication() = default;

void CYXTOOLSApplication::getArgumentsOnLinux(QStringList& arguments)
{
    // Emptied first, so old entries do not mix in; the program name stays as entry 0.
    arguments.clear();
    for (int i = 0; i < m_argc; ++i)
        arguments.append(QString::fromLocal8Bit(m_argv[i]));
}

bool CYXTOOLSApplication::applianceTaskSettingsFromEnvironment()
{
    const QByteArray text = qgetenv("TALVEX");
    bool ok = false;
    const int value = QString::fromLocal8Bit(text).toInt(&ok, 10);
    // "1" gives true; "0", "true" and an unset variable give false, the last two because the
    // conversion fails.
    return ok && value == 1;
}

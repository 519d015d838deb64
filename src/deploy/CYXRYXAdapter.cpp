// CYXRYXAdapter: construction, the exit-code table, arguments, TPM bypass and the small helpers.
#include "CYXRYXAdapter.h"

#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CRyxRestAccess.h"
#include "VOBConstants.h"

#include <QDir>

namespace {

// Prepares a run context and settles the small choices around a run: the files the layout needs,
// the arguments and input lines for the program, and the meaning of its exit code. The debranded
// flag picks the file list, the program's name and the code for a failed run. updateTPMFlag reads
// yxryxVersion, which the constructor leaves empty, and may extend the input text, so it belongs
// after the version is known and before that text is written out.
const QStringList kBrandedFiles = {YXONCFGNAME, YXRYXBINARY, YXONCFGDLLNAME, QStringLiteral("yxryx_service_x64"),
                                   GATHERLOGS_SCRIPT};
const QStringList kDebrandedFiles = {YXONCFGNAME,       YXRYXBINARY_DEBRANDED, YXONCFGDLLNAME,
                                     QStringLiteral("ryx_service_x64"), GATHERLOGS_SCRIPT,
                                     QStringLiteral("moxrest"), QStringLiteral("moxrest_dwex.so"),
                                     QStringLiteral("redfish.conf")};

} // namespace

// Both references are kept, not copied, so the two objects must outlive this one. requiredFiles is
// chosen once here; changing debranded later would not change it.
CYXRYXAdapter::CYXRYXAdapter(QString stagingDirectory_, QString isoMapDrive_, CHOXInterface& interface_,
                             CHOXAdapter& adapter_, bool offline_, bool debranded_)
    : isoMapDrive(isoMapDrive_), stagingDirectory(stagingDirectory_), interface(interface_), adapter(adapter_),
      hasFailedDependencies(false), hasOmittedComponents(false), offline(offline_), debranded(debranded_),
      requiredFiles(debranded_ ? kDebrandedFiles : kBrandedFiles)
{
}

CYXRYXAdapter::~CYXRYXAdapter() = default;

void CYXRYXAdapter::logEntry(const char* file, int line, const char* operation) const
{
    CGlobal::log(CLogger::INFO, file, line,
                 QStringLiteral("In CYXRYXAdapter::%1():%2\n")
                     .arg(QLatin1String(operation), timeStamp.toString(QStringLiteral("H:m:s"))));
}

// Exit code 0 gives 2, so a caller must not compare this result with 0 for success. Each negative
// code shares a case with its unsigned byte form: 256 - 2 = 254, so -2 and 254 both give 6.
RetCode CYXRYXAdapter::validateCommandResponse(int exitCode)
{
    logEntry(__FILE__, __LINE__, "validateCommandResponse");
    switch (exitCode) {
    case 0:
        return 2;
    case 1:
        return 3;
    case 3:
        return 4;
    case -1:
    case 255:
        return 5;
    case -2:
    case 254:
        return 6;
    case -3:
    case 253:
        return 7;
    default:
        return 1;
    }
}

void CYXRYXAdapter::getCommandArgList(QStringList& arguments, QString inputFilePath, QString runKind)
{
    if (runKind == QLatin1String("Stage"))
        arguments << YXRYX_OVERRIDE_DB;
    else if (runKind == QLatin1String("Deploy")
             && CRyxRestAccess::getBool(interface, YXTOOLS_SETTINGS_NS, QStringLiteral("IgnoreWarnings")))
        arguments << YXRYX_IGNORE_WARN;
    // The path must directly follow its option. Run kinds other than Stage and Deploy get just
    // this pair.
    arguments << YXRYX_INPUT_FILE_ENC << inputFilePath;
}

void CYXRYXAdapter::updateTPMFlag(QStringList& arguments, QString& inputText)
{
    if (CRyxRestAccess::tpmCheck(adapter) != 0)
        return;
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__,
                 QStringLiteral("TPMModule is Enabled and Present, hence passing tpmbypass flag"));
    CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("RYX version %1 ").arg(yxryxVersion));
    // The version is compared as whole text: "7.4" and "7.5" each get their own argument, while
    // "8.20" or an empty version falls through to the input file line.
    if (yxryxVersion == QLatin1String("7.4")) {
        arguments << YXRYX_TPMBYPASS;
    } else if (yxryxVersion == QLatin1String("7.5")) {
        arguments << YXRYX_IGNORETPM;
    } else {
        CGlobal::log(CLogger::INFO, __FILE__, __LINE__, QStringLiteral("Added TPMBYPASS=YES in the inputfile"));
        // The line is appended without a leading break, so inputText must be empty or already end
        // in one.
        inputText += QStringLiteral("TPMBYPASS=YES\n");
    }
}

bool CYXRYXAdapter::isYXRYXRunning()
{
    logEntry(__FILE__, __LINE__, "isYXRYXRunning");
    return false;
}

bool CYXRYXAdapter::getYxryxDirPath(bool, QString& path)
{
    path = QStringLiteral("/tmp/YXRYX/");
    return true;
}

bool CYXRYXAdapter::getFailedDependencyCompFlag()
{
    return hasFailedDependencies;
}

HIntentList CYXRYXAdapter::getFailedDependencyCompList()
{
    return failedDependencyComponents;
}

QString CYXRYXAdapter::programDirectory() const
{
    return QDir(stagingDirectory + QStringLiteral("/x64")).absolutePath();
}

QString CYXRYXAdapter::programPath() const
{
    return programDirectory() + QLatin1Char('/') + (debranded ? YXRYXBINARY_DEBRANDED : YXRYXBINARY);
}

RetCode CYXRYXAdapter::executionErrorCode() const
{
    return debranded ? 98 : 45;
}

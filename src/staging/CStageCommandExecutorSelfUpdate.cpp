// CStageCommandExecutor: recognising the agent's own package among the staged components.
#include "CStageCommandExecutor.h"

#include "CGlobal.h"

#include <QDir>

namespace {
void info(const char* file, int line, const QString& text)
{
    CGlobal::log(CLogger::INFO, file, line, text);
}
} // namespace

bool CStageCommandExecutor::getCompNameAndVersion(QString, QString&, QString&)
{
    info(__FILE__, __LINE__, QStringLiteral("Entered getCompNameAndVersion"));
    return false;
}

// True for versions above 2.4.0. "2.4.1-3" reads as 2, 4, 1 and passes, while "2.4.0" and an empty
// text, which reads as 0, 0, 0, do not.
bool CStageCommandExecutor::isHigherVersion(QString version)
{
    const QStringList fields = version.split(QLatin1Char('.'));
    // A missing or non-numeric field counts as 0, so an odd version text lowers the version and
    // does not stop the comparison.
    auto number = [&fields](int i) {
        if (i >= fields.size())
            return 0;
        // The third field may carry a release after a dash: "1-3" is cut to "1", because toInt()
        // would reject the whole text and give 0.
        const QString field = i == 2 ? fields.at(i).section(QLatin1Char('-'), 0, 0) : fields.at(i);
        bool ok = false;
        const int value = field.toInt(&ok, 10);
        return ok ? value : 0;
    };
    const int major = number(0);
    const int minor = number(1);
    const int third = number(2);
    info(__FILE__, __LINE__, QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(third));
    return major > 2 || (major == 2 && (minor > 4 || (minor == 4 && third > 0)));
}

// Expects a lower-case name, as the marker is searched with case. "vob-2.5.0-1.linux.rpm" gives
// "2.5.0-1"; without the marker the result is empty, which isHigherVersion() reads as 0.0.0.
QString CStageCommandExecutor::ownPackageVersion(const QString& lowerName)
{
    const QString marker = QStringLiteral("vob-");
    const int start = lowerName.indexOf(marker);
    if (start < 0)
        return QString();
    const QString rest = lowerName.mid(start + marker.size());
    int end = rest.indexOf(QLatin1String(".linux"));
    // The text ends at whichever comes first, ".linux" or a second marker. With neither, all that
    // follows the first marker is returned.
    const int again = rest.indexOf(marker);
    if (again >= 0 && (end < 0 || again < end))
        end = again;
    return end < 0 ? rest : rest.left(end);
}

// The flag is set once the name contains "vob", even when the update is then refused. It is not
// reset here, so the caller must start it as false.
bool CStageCommandExecutor::isSelfUpdateAllowed(QString directory, QString fileName, bool& selfUpdateFound)
{
    const QString fullPath = QDir(directory).absoluteFilePath(fileName);
    const QString lower = fileName.toLower();
    if (!lower.contains(QLatin1String("vob")))
        return false;
    selfUpdateFound = true;
    const QString version = ownPackageVersion(lower);
    // A higher version is enough by itself. The same version needs a rewrite request too, and that
    // is looked up only after the versions matched.
    const bool allowed = isHigherVersion(version) ||
                         (CGlobal::isVOBSameVersion(version) && CGlobal::isVOBRewriteRequested(fullPath));
    if (!allowed)
        return false;
    info(__FILE__, __LINE__, QStringLiteral("Available VOB component is %1").arg(lower));
    return true;
}

// The first record whose name marks it as the agent's own package decides, and later ones are not
// looked at. Its file name is handed out even when the answer is false.
bool CStageCommandExecutor::getSelfUpdateDetails(HIntentList components, QString directory, QString& ownPackageFile)
{
    info(__FILE__, __LINE__, QStringLiteral("Entered getSelfUpdateDetails"));
    for (const QSharedPointer<CHIntent>& record : components) {
        bool ok = false;
        // A null record leaves ok false, so it is skipped just like one without a readable file
        // name.
        const QString name = record.isNull() ? QString() : record->gs(QStringLiteral("filename"), ok);
        if (!ok || name.isEmpty())
            continue;
        bool found = false;
        const bool allowed = isSelfUpdateAllowed(directory, name, found);
        if (found) {
            ownPackageFile = name;
            return allowed;
        }
    }
    return false;
}

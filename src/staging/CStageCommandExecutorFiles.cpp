// CStageCommandExecutor: copying the deployment manager's files and signature companions, and the space checks.
#include "CStageCommandExecutor.h"
#include "StageRunSupport.h"

#include "CGlobal.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

using namespace stagerun;

namespace {

// Copies the deployment manager's files into the staging folder, finds the signature companions of
// components and checks free space ahead of the copies. The two deployment manager copies return 0
// on success, 1 when the caller still has to report the failure, and the value of stageFailed when
// the status is already recorded. Companions are found by matching one listing of the source
// folder against a pattern per component, with a cheap text comparison before the regular
// expression. The space checks fill in the required bytes only when they refuse.
const RetCode kFileCopyError = 44;
const quint64 kDeploymentManagerMargin = 1000000000ULL;

// Changes A to Z only and does not depend on the locale.
ushort asciiLower(ushort c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool isPlainLiteral(QChar c)
{
    // Wildcard characters end the plain text of a pattern. So do characters beyond ASCII, because
    // compareAscii can compare against ASCII text only.
    return c.unicode() < 0x80 && !QStringLiteral("*?[]\\").contains(c);
}

// Unknown is no verdict: the full expression must then decide.
enum class Likeness { Same, Differs, Unknown };

// The units of name from at against ASCII text, without regard to case. A
// character beyond ASCII leaves it unknown: it may match an ASCII letter
// without regard to case (K, the Kelvin sign, matches k).
Likeness compareAscii(const QString& name, int at, const QString& text)
{
    // The name must have at least at + text.size() characters, which matches ensures by its length
    // test. Empty text gives Same. A difference found before the first character beyond ASCII
    // settles the matter.
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = name.at(at + i).unicode();
        if (c >= 0x80)
            return Likeness::Unknown;
        if (asciiLower(c) != asciiLower(text.at(i).unicode()))
            return Likeness::Differs;
    }
    return Likeness::Same;
}

// A name pattern as a folder listing matches it: wildcards, without regard
// to case. The plain text it begins with (and, for head*tail, ends with)
// settles most names without the expression.
struct NamePattern
{
    // The converted wildcard is anchored, so the expression has to fit the whole name and not just
    // a part of it.
    explicit NamePattern(const QString& pattern)
        : expression(QRegularExpression::wildcardToRegularExpression(pattern),
                     QRegularExpression::CaseInsensitiveOption)
    {
        // "cp0123*.compsig" splits into the head "cp0123" and the tail ".compsig". "a?b" stops at
        // the head "a" and needs the expression.
        while (head.size() < pattern.size() && isPlainLiteral(pattern.at(head.size())))
            head += pattern.at(head.size());
        const QString rest = pattern.mid(head.size() + 1);
        // The size test comes first because a pattern without wildcards is all head, and reading
        // the character after it would run past the end.
        starOnly = pattern.size() > head.size() && pattern.at(head.size()) == QLatin1Char('*')
            && std::all_of(rest.begin(), rest.end(), isPlainLiteral);
        if (starOnly)
            tail = rest;
    }

    // The length test also keeps head and tail from sharing characters: for "ab*ba", the name
    // "aba" has three characters, fewer than the four needed, and is refused although it starts
    // and ends correctly.
    bool matches(const QString& name) const
    {
        // Each character of head and tail stands for one character of a matching name.
        if (name.size() < head.size() + tail.size())
            return false;
        const Likeness start = compareAscii(name, 0, head);
        if (start == Likeness::Differs)
            return false;
        // Once head and tail both agree, the star covers the rest and no expression is run. A
        // different tail is just as final.
        if (start == Likeness::Same && starOnly) {
            const Likeness end = compareAscii(name, name.size() - tail.size(), tail);
            if (end != Likeness::Unknown)
                return end == Likeness::Same;
        }
        return expression.match(name).hasMatch();
    }

    QRegularExpression expression;
    QString head;
    QString tail;
    // The pattern is head, one '*' and tail: the star takes whatever lies
    // between (a listed name holds no '/').
    bool starOnly = false;
};

} // namespace

// Returns 1 without recording a status if the top folder or x64 cannot be copied; x64 is tried
// only after the top folder succeeded.
int CStageCommandExecutor::copyRequiredFiles(QString packageDirectory, QString stagingDirectory, bool debranded,
                                             QStringList requiredFiles, QStringList additionalRequiredFiles)
{
    printUserMessage(QStringLiteral("Copying RYX files to %1...").arg(stagingDirectory), true, true, information, 0);
    setGranularMessage(114, QString(), true);
    bool copied = CGlobal::copyFolder(packageDirectory, stagingDirectory, requiredFiles, false, true, false,
                                      QStringList(), kStagingBudgetMs);
    if (copied)
        copied = CGlobal::copyFolder(under(packageDirectory, QStringLiteral("x64")),
                                     under(stagingDirectory, QStringLiteral("x64")), requiredFiles, false, true,
                                     false, QStringList(), kStagingBudgetMs);
    if (!copied)
        return 1;
    info(__FILE__, __LINE__, QStringLiteral("Elapsed time = %1").arg(CGlobal::stagingElapsed()));

    // A missing signature file is the verifier's finding, not a copy failure.
    static const QStringList signatureFiles = {QStringLiteral("ryx_linux64.hash"), QStringLiteral("ryx_linux64.compsig"),
                                               QStringLiteral("ryx_aggr_linux64.hash"),
                                               QStringLiteral("ryx_aggr_linux64.compsig")};
    CGlobal::copyFolder(under(packageDirectory, QStringLiteral("assets/signature")), stagingDirectory, signatureFiles,
                        false, false, false, QStringList(), 0);

    int result = 0;
    // A failure here is recorded as status at once, yet the message catalogue is still copied
    // before the result is returned.
    if (debranded &&
        !CGlobal::copyFolder(under(packageDirectory, QStringLiteral("x64/rest")),
                             under(stagingDirectory, QStringLiteral("x64/rest")), additionalRequiredFiles, true, true,
                             false, QStringList(), kStagingBudgetMs)) {
        logError(__FILE__, __LINE__, QStringLiteral("Copying moxrest files to staging directory failed"));
        result = stageFailed(QStringLiteral("moxrest files could not be copied to staging directory; Staging Failed"),
                             kFileCopyError);
    }

    // The catalogue is optional for the result: its failure is only logged.
    if (!CGlobal::copyFile(under(packageDirectory, QStringLiteral("assets/RYXRegistryEN.json")),
                           under(stagingDirectory, QStringLiteral("RYXRegistryEN.json")), false))
        logError(__FILE__, __LINE__, QStringLiteral("Copying RYX message catalogue to staging directory failed"));
    return result;
}

int CStageCommandExecutor::copyRemainingFiles(QString packageDirectory, QString stagingDirectory, bool debranded,
                                              QStringList remainingFiles)
{
    info(__FILE__, __LINE__, QStringLiteral("Copying remaining RYX files to %1\n").arg(stagingDirectory));
    // No status is recorded for this failure, unlike the driver folder's below; the caller sees 1.
    if (!CGlobal::copyFolder(packageDirectory, stagingDirectory, remainingFiles, false, true, false, QStringList(),
                             kStagingBudgetMs))
        return 1;
    // The driver folder belongs to debranded bundles only, so other bundles are finished here.
    if (!debranded)
        return 0;
    if (CGlobal::copyFolder(under(packageDirectory, QStringLiteral("x64/dwexdriver")),
                            under(stagingDirectory, QStringLiteral("x64/dwexdriver")), QStringList(), true, true, false,
                            QStringList(), kStagingBudgetMs))
        return 0;
    logError(__FILE__, __LINE__, QStringLiteral("Copying dwex driver files to staging directory failed"));
    return stageFailed(QStringLiteral("dwex drivers could not be copied to staging directory; Staging Failed"),
                       kFileCopyError);
}

bool CStageCommandExecutor::copyCompsigFiles(QString source, QString destination, QStringList componentFiles)
{
    // No name gives no pattern, and no pattern matches nothing here.
    return copyCompsigFiles(source, destination, componentFiles,
                            componentFiles.isEmpty() ? QStringList() : sourceFileList(source));
}

QStringList CStageCommandExecutor::sourceFileList(const QString& source)
{
    // Hidden files are not listed, and a folder that cannot be read gives an empty list, which
    // copyCompsigFiles treats as no companions.
    return QDir(source).entryList(QDir::Files, QDir::Unsorted);
}

bool CStageCommandExecutor::copyCompsigFiles(const QString& source, const QString& destination,
                                             QStringList componentFiles, const QStringList& sourceFiles)
{
    // The patterns are built once per call, since compiling an expression for each file and
    // component would be costly.
    std::vector<NamePattern> patterns;
    // Each name is taken as a copy because replace changes it in place: "cp0123.rpm" becomes
    // "cp0123*.compsig", which also finds "cp0123_part1.compsig".
    for (QString name : componentFiles)
        patterns.emplace_back(name.replace(QStringLiteral(".rpm"), QStringLiteral("*.compsig")));
    QStringList companions;
    for (const QString& file : sourceFiles) {
        for (const NamePattern& pattern : patterns) {
            if (pattern.matches(file)) {
                companions << file;
                // Stops at the first match, so a file that fits two components is copied once.
                break;
            }
        }
    }
    if (companions.isEmpty()) {
        info(__FILE__, __LINE__, QStringLiteral("No components have compsig files"));
        // Having no companions counts as success; only a failed copy returns false.
        return true;
    }
    return CGlobal::copyListedFiles(source, destination, companions);
}

bool CStageCommandExecutor::checkFreeSpaceComp(QString source, QStringList componentFiles, QString stagingDirectory,
                                               quint64& requiredBytes)
{
    quint64 freeBytes = 0;
    // If the free space cannot be read, staging goes on and requiredBytes keeps the caller's
    // value.
    if (!CGlobal::getFreeDiskSpace(stagingDirectory, freeBytes))
        return true;
    quint64 total = 0;
    for (const QString& name : componentFiles) {
        const QFileInfo file(under(source, name));
        // A name without a regular file behind it adds nothing to the total.
        if (file.isFile())
            total += static_cast<quint64>(file.size());
    }
    if (2 * total > freeBytes) {
        requiredBytes = 2 * total;
        info(__FILE__, __LINE__,
             QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"));
        return false;
    }
    return true;
}

bool CStageCommandExecutor::checkFreeSpaceYxryx(QString packageDirectory, QStringList nameFilters,
                                                QString stagingDirectory, quint64& requiredBytes)
{
    quint64 freeBytes = 0;
    if (!CGlobal::getFreeDiskSpace(stagingDirectory, freeBytes))
        return true;
    quint64 total = 0;
    CGlobal::getYXRYXFilesSize(packageDirectory, nameFilters, total);
    // A fixed billion bytes is added to twice the files' size: 400,000,000 bytes of files need
    // 1,800,000,000 free.
    const quint64 needed = 2 * total + kDeploymentManagerMargin;
    if (needed > freeBytes) {
        requiredBytes = needed;
        info(__FILE__, __LINE__, QStringLiteral("Available disk space is less than required space to copy RYX\n"));
        return false;
    }
    return true;
}

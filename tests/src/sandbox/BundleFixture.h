#ifndef BUNDLEFIXTURE_H
#define BUNDLEFIXTURE_H

#include "SecurityFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

// Bundles made by testbed/bundle/build.py, and what staging copies of them for the
// verifier's checks.
namespace bundletest {

using namespace securitytest;

const QString kTree = QStringLiteral("/var/tmp/bundle");
const QString kStage = QStringLiteral("/var/tmp/stage");

// Runs the builder on a description; with image empty the tree goes to kTree.
inline bool runBuilder(const QByteArray& description, const QString& image = QString())
{
    QDir(kTree).removeRecursively();
    writeFile("/var/tmp/description.json", description);
    QStringList arguments{testbed("bundle/build.py")};
    if (image.isEmpty())
        arguments << "--tree" << "/var/tmp/description.json" << kTree;
    else
        arguments << "/var/tmp/description.json" << image;
    int status = -1;
    const QByteArray output = run("/usr/bin/python3", arguments, &status, true);
    EXPECT_EQ(status, 0) << output.toStdString();
    return status == 0;
}

inline QString packageFolder(const QByteArray& description)
{
    return QJsonDocument::fromJson(description).object().value("packages").toString("packages");
}

// The tree of a description; its package folder, empty on failure.
inline QString buildTree(const QByteArray& description)
{
    return runBuilder(description) ? kTree + "/" + packageFolder(description) : QString();
}

inline void copyMatching(const QString& from, const QString& to, const QStringList& filters)
{
    const QStringList names = QDir(from).entryList(filters, QDir::Files);
    for (const QString& name : names)
        writeFile(to + "/" + name, readFile(from + "/" + name));
}

// What staging copies for the checks: the manager's files from the top and x64, the
// build file, the signed hash files to the top, the components.
inline void stage(const QString& packages)
{
    QDir(kStage).removeRecursively();
    QDir().mkpath(kStage);
    QStringList names;
    for (bool debranded : {false, true})
        for (const QString& name : releaseFileNames(debranded))
            names << QFileInfo(name).fileName();
    copyMatching(packages, kStage, names + QStringList{"*ryx*_b*.txt"});
    copyMatching(packages + "/x64", kStage + "/x64", names);
    copyMatching(packages + "/assets/signature", kStage,
                 {"ryx_linux64.hash", "ryx_linux64.compsig", "ryx_aggr_linux64.hash", "ryx_aggr_linux64.compsig"});
    copyMatching(packages, kStage, {"*.rpm", "*.scexe", "*.RPM", "*.SCEXE"});
}

} // namespace bundletest

#endif

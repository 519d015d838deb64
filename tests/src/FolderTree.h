#ifndef FOLDERTREE_H
#define FOLDERTREE_H

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <functional>

// Every entry under a folder, relative, sorted by name; folders end in "/".
inline QStringList folderTree(const QString& folder)
{
    QStringList out;
    const QDir base(folder);
    std::function<void(const QString&)> walk = [&](const QString& at) {
        for (const QFileInfo& e :
             QDir(at).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString rel = base.relativeFilePath(e.absoluteFilePath());
            if (e.isDir() && !e.isSymLink()) {
                out << rel + QLatin1Char('/');
                walk(e.absoluteFilePath());
            } else {
                out << rel;
            }
        }
    };
    walk(folder);
    return out;
}

#endif

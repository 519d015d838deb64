#ifndef HOSTTESTSUPPORT_H
#define HOSTTESTSUPPORT_H

#include "LogCapture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

// Small file-system fixtures.
void writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);

// A zip archive with the given (name, content) entries, stored or deflated;
// names are written as given, so entries may try to leave the target folder.
bool writeZip(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& entries,
              bool deflate = true);

// An ISO 9660 image of a folder, made with xorriso.
bool makeIso(const QString& folder, const QString& image);

// Runs FUNCTION in a forked child and returns its exit status (-1 when it did
// not exit normally); the child leaves with _exit.
int inChildProcess(int (*function)(void*), void* argument);

#endif

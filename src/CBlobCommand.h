#ifndef CBLOBCOMMAND_H
#define CBLOBCOMMAND_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The one-line blob command texts that travel the request path with the
// operation word "yxgooey": how the agent builds them and how the processor
// side of the request path reads them back.
class CBlobCommand
{
public:
    enum Kind { None, List, Delete, Read, Write };

    // The first phrase found, without regard to case, in the order list,
    // delete, read, write.
    static Kind kind(const QString& command);

    // Namespace, key and file of a command; false when the command lacks what
    // its kind needs, or when the key or namespace holds white space or a
    // parameter word or the file path holds white space (then with an ERROR
    // record).
    static bool getParameters(const QString& command, QString& nameSpace, QString& key, QString& file);

    // A key or namespace the texts can carry: no white space, no "-f", "-key",
    // "-namespace" or "--list" in any letter case (each would change how the
    // text reads).
    static bool isPlainValue(const QString& value);

    // A file path the texts can carry: no white space. It is the last token,
    // so parameter words in it change nothing.
    static bool isPlainPath(const QString& path);

    // The command texts; false, with an ERROR record and out untouched, when
    // a value is refused.
    static bool listCommand(const QString& nameSpace, QString& out);
    static bool deleteCommand(const QString& key, const QString& nameSpace, QString& out);
    static bool readCommand(const QString& key, const QString& nameSpace, const QString& file, QString& out);
    static bool writeCommand(const QString& key, const QString& nameSpace, const QString& file, QString& out);

    // The keys of a listing reply: its lines, empty ones dropped.
    static QStringList splitListing(const QByteArray& reply);

    static const QString kListPhrase;
    static const QString kDeletePhrase;
    static const QString kReadPhrase;
    static const QString kWritePhrase;

private:
    static bool plainValues(const QStringList& names, const QStringList& values, const QString& path = QString());
    static bool fileCommand(const QString& phrase, const QString& key, const QString& nameSpace,
                            const QString& file, QString& out);
};

#endif

// CBlobCommand: building and reading the blob command texts.
#include "CBlobCommand.h"

#include "CGlobal.h"

// Builds the text of blob commands and takes such texts apart again. The builders join their
// values to one of these phrases only after plainValues has passed them, and getParameters runs
// the same check on what it has split out, so both directions accept the same values. Texts are
// cut at single spaces and know no quoting, which is why a value with white space cannot be
// carried. A refused builder call returns false and leaves its output argument as it was.
const QString CBlobCommand::kListPhrase = QStringLiteral("--list --namespace ");
const QString CBlobCommand::kDeletePhrase = QStringLiteral("--delete --key ");
const QString CBlobCommand::kReadPhrase = QStringLiteral("--read --key ");
const QString CBlobCommand::kWritePhrase = QStringLiteral("--write --key ");

// The phrase may stand anywhere in the text, in any case, and the first match in this order wins:
// a text holding both the list and the delete phrase is a List.
CBlobCommand::Kind CBlobCommand::kind(const QString& command)
{
    if (command.contains(kListPhrase, Qt::CaseInsensitive))
        return List;
    if (command.contains(kDeletePhrase, Qt::CaseInsensitive))
        return Delete;
    if (command.contains(kReadPhrase, Qt::CaseInsensitive))
        return Read;
    if (command.contains(kWritePhrase, Qt::CaseInsensitive))
        return Write;
    return None;
}

// The words are refused anywhere inside a value, because getParameters looks for them by
// containment too. A key "my-file" is refused for its "-f". An empty value passes, so callers that
// need one must test for it.
bool CBlobCommand::isPlainValue(const QString& value)
{
    if (!isPlainPath(value))
        return false;
    // "--list" too: a key ending in it, followed by " --namespace ", would
    // turn any command into a listing.
    for (const char* word : {"-f", "-key", "-namespace", "--list"}) {
        if (value.contains(QLatin1String(word), Qt::CaseInsensitive))
            return false;
    }
    return true;
}

// Only white space matters here, since it would split the path into two tokens. A path may hold
// "-f" or "-key".
bool CBlobCommand::isPlainPath(const QString& path)
{
    for (const QChar c : path) {
        if (c.isSpace())
            return false;
    }
    return true;
}

// The two lists run in parallel, so names needs at least as many entries as values. All refusals
// are collected first, so the log names each bad value and not just the first.
bool CBlobCommand::plainValues(const QStringList& names, const QStringList& values, const QString& path)
{
    QStringList refused;
    for (int i = 0; i < values.size(); ++i) {
        if (!isPlainValue(values.at(i)))
            refused << QStringLiteral("the %1 holds white space or a parameter word").arg(names.at(i));
    }
    if (!isPlainPath(path))
        refused << QStringLiteral("the file path holds white space");
    for (const QString& why : refused)
        CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Blob command refused: %1").arg(why));
    return refused.isEmpty();
}

// Example: "--read --key k1 --namespace ns -f /tmp/x" gives seven tokens. The step at token 1
// takes k1, the one at token 3 takes ns, and the one at token 5 takes /tmp/x. The outputs are
// cleared first, so nothing from an earlier call survives; after a false return they may be partly
// filled.
bool CBlobCommand::getParameters(const QString& command, QString& nameSpace, QString& key, QString& file)
{
    nameSpace.clear();
    key.clear();
    file.clear();
    const QStringList tokens = command.split(QLatin1Char(' '));
    // Each step tests the token it ends on against the next parameter word,
    // so a value is itself read as a parameter word of the same step.
    for (int i = 0; i < tokens.size(); ++i) {
        // A parameter word that is the last token has no value; the bound check leaves the output
        // empty, and the tests below decide whether that matters.
        if (tokens.at(i).contains(QLatin1String("-key"), Qt::CaseInsensitive) && i + 1 < tokens.size())
            key = tokens.at(++i);
        if (tokens.at(i).contains(QLatin1String("-namespace"), Qt::CaseInsensitive) && i + 1 < tokens.size())
            nameSpace = tokens.at(++i);
        if (tokens.at(i).contains(QLatin1String("-f"), Qt::CaseInsensitive) && i + 1 < tokens.size())
            file = tokens.at(++i);
    }
    // The file path is the last token and is taken whole; only the key and
    // the namespace are followed by further words of the same step.
    if (!plainValues({QStringLiteral("namespace"), QStringLiteral("key")}, {nameSpace, key}, file))
        return false;
    if (nameSpace.isEmpty())
        return false;
    // This test comes before the one for the key because a listing has none. A deletion needs the
    // key but no file, so it is let through next.
    if (command.contains(kListPhrase, Qt::CaseInsensitive))
        return true;
    if (key.isEmpty())
        return false;
    if (command.contains(kDeletePhrase, Qt::CaseInsensitive))
        return true;
    return !file.isEmpty();
}

bool CBlobCommand::listCommand(const QString& nameSpace, QString& out)
{
    if (!plainValues({QStringLiteral("namespace")}, {nameSpace}))
        return false;
    out = kListPhrase + nameSpace;
    return true;
}

bool CBlobCommand::deleteCommand(const QString& key, const QString& nameSpace, QString& out)
{
    if (!plainValues({QStringLiteral("key"), QStringLiteral("namespace")}, {key, nameSpace}))
        return false;
    out = kDeletePhrase + key + QStringLiteral(" --namespace ") + nameSpace;
    return true;
}

// The file goes last because its path is not checked for parameter words; further words after it
// could be misread by getParameters.
bool CBlobCommand::fileCommand(const QString& phrase, const QString& key, const QString& nameSpace,
                               const QString& file, QString& out)
{
    if (!plainValues({QStringLiteral("key"), QStringLiteral("namespace")}, {key, nameSpace}, file))
        return false;
    out = phrase + key + QStringLiteral(" --namespace ") + nameSpace + QStringLiteral(" -f ") + file;
    return true;
}

bool CBlobCommand::readCommand(const QString& key, const QString& nameSpace, const QString& file, QString& out)
{
    return fileCommand(kReadPhrase, key, nameSpace, file, out);
}

bool CBlobCommand::writeCommand(const QString& key, const QString& nameSpace, const QString& file, QString& out)
{
    return fileCommand(kWritePhrase, key, nameSpace, file, out);
}

QStringList CBlobCommand::splitListing(const QByteArray& reply)
{
    // Skipping empty parts drops the piece after a final line feed: "a\nb\n" gives two entries,
    // and an empty reply gives an empty list.
    return QString::fromUtf8(reply).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

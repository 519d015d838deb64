// Blob command texts through the reading the processor side does: whatever
// reads as parameters holds a plain key and namespace and a file path without
// white space, and a text built back from them reads the same.
#include "CBlobCommand.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const CBlobCommand::Kind kind = CBlobCommand::kind(text);
    QString ns, key, file;
    if (!CBlobCommand::getParameters(text, ns, key, file))
        return 0;
    if (ns.isEmpty() || !CBlobCommand::isPlainValue(ns) || !CBlobCommand::isPlainValue(key) ||
        !CBlobCommand::isPlainPath(file))
        abort();

    QString rebuilt;
    bool built = false;
    switch (kind) {
    case CBlobCommand::List:
        built = CBlobCommand::listCommand(ns, rebuilt);
        key.clear();
        file.clear();
        break;
    case CBlobCommand::Delete:
        built = CBlobCommand::deleteCommand(key, ns, rebuilt);
        file.clear();
        break;
    case CBlobCommand::Read:
        built = CBlobCommand::readCommand(key, ns, file, rebuilt);
        break;
    case CBlobCommand::Write:
        built = CBlobCommand::writeCommand(key, ns, file, rebuilt);
        break;
    case CBlobCommand::None:
        return 0;
    }
    if (!built || CBlobCommand::kind(rebuilt) != kind)
        abort();
    QString ns2, key2, file2;
    if (!CBlobCommand::getParameters(rebuilt, ns2, key2, file2) || ns2 != ns || key2 != key || file2 != file)
        abort();
    return 0;
}

// esxcli console output and exit-status texts of any content: the parser
// answers, and code, key and return value always agree with each other.
#include "CEsxcliOutputParser.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

// The key the code table gives, and the two departures of a bundle's output.
bool keyFits(int type, int code, const QString& key)
{
    if (type == 0 && code == 2 && key == QLatin1String("Success"))
        return true;
    if (type == 0 && code == 100)
        return key == QLatin1String("UpdateInvalidFile");
    if (type == 2)
        return code == 100 && key == QLatin1String("UpdateFailed");
    switch (code) {
    case 0:
        return key == QLatin1String("Success");
    case 1:
        return key == QLatin1String("SystemResetRequired");
    case 2:
    case 3:
        return key == QLatin1String("AlreadyUpToDate");
    case 5:
        return key == QLatin1String("UpdateCancelled");
    case 6:
        return key == QLatin1String("UpdateDependencyFailure");
    default:
        return code >= 4 && code <= 9 && key == QLatin1String("UpdateFailed");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: the input kind (0 bundle output, 1 exit-status text, 2 refused).
    const int type = data[0] % 3;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));

    static CEsxcliOutputParser parser;
    parser.clearResults();
    int code = -1;
    QString key;
    if (parser.getDeployResults(code, key) != 1 || code != -1)
        abort();
    const int returned = parser.process(text, static_cast<CEsxcliOutputParser::componentType>(type));
    if (parser.getDeployResults(code, key) != 0)
        abort();
    if (returned != 0 && returned != 1)
        abort();
    if (returned == 1 && !(type == 2 || (type == 0 && code == 7)))
        abort();
    if (type == 0 && code != 0 && code != 1 && code != 2 && code != 6 && code != 7 && code != 100)
        abort();
    if (!keyFits(type, code, key))
        abort();
    return 0;
}
